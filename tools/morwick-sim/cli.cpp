#include "morwick-sim/cli.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>

#include "morwick-sim/chrome_trace.h"
#include "morwick-sim/demo_scenario.h"
#include "morwick-sim/explore.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/version.h"

namespace morwick::tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDefect = 1;
constexpr int kExitUsage = 2;

bool ReadFile(const std::string& path, std::string& text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  text = buffer.str();
  return true;
}

bool WriteOutput(const std::string& path, const std::string& text) {
  if (path == "-") {
    std::fwrite(text.data(), 1, text.size(), stdout);
    return true;
  }
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

struct RunArgs {
  std::string scenario;
  std::string trace;
  std::string chromeTrace;
  std::optional<std::uint64_t> seed;
  double faults = 0;
  bool quiet = false;
  bool check = false;
};

int Run(const RunArgs& args) {
  std::string text;
  std::string fileName = args.scenario.empty() ? "demo.scn" : args.scenario;
  Scenario scenario;
  try {
    if (args.scenario.empty()) {
      text = std::string(DemoScenarioText());
      scenario =
          ParseScenario(text, fileName, [](const std::filesystem::path& path) -> std::string {
            throw std::runtime_error("the built-in scenario reads no host file: " + path.string());
          });
    } else {
      if (!ReadFile(args.scenario, text)) {
        std::cerr << args.scenario << ":1:1: cannot read the scenario file\n";
        return kExitUsage;
      }
      scenario = ParseScenario(text, fileName, std::filesystem::path(args.scenario).parent_path());
    }
  } catch (const ScenarioError& error) {
    std::cerr << error.what() << "\n";
    return kExitUsage;
  }
  if (args.faults > 0 && !args.seed && !scenario.setup.seed) {
    std::cerr << "morwick-sim: --faults needs a seed (--seed N or a `seed` line)\n";
    return kExitUsage;
  }
  RunOptions options;
  options.seed = args.seed;
  options.faultRate = args.faults;
  // A trace file is written while the run goes on; what nothing reads afterwards is not kept.
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> traceFile(nullptr, &std::fclose);
  if (!args.trace.empty() && args.trace != "-") {
    traceFile.reset(std::fopen(args.trace.c_str(), "wb"));
    if (!traceFile) {
      std::cerr << "morwick-sim: cannot write " << args.trace << "\n";
      return kExitUsage;
    }
    options.streamTrace = [file = traceFile.get()](std::string_view text) {
      return std::fwrite(text.data(), 1, text.size(), file) == text.size();
    };
  }
  options.keepTrace = !args.quiet || args.check || !args.chromeTrace.empty() || args.trace == "-";
  RunOutcome outcome = RunScenario(scenario, text, options);
  const auto& lines = outcome.handset->trace().Lines();
  if (!args.quiet) std::cout << RenderTimeline(lines) << std::flush;
  bool traceWritten = true;
  if (traceFile) {
    traceWritten = !outcome.handset->trace().Failed();
    traceWritten = std::fclose(traceFile.release()) == 0 && traceWritten;
  } else if (!args.trace.empty()) {
    traceWritten = WriteOutput(args.trace, outcome.handset->trace().ToJsonLines());
  }
  if (!traceWritten) {
    std::cerr << "morwick-sim: cannot write " << args.trace << "\n";
    return kExitUsage;
  }
  if (!args.chromeTrace.empty() && !WriteOutput(args.chromeTrace, RenderChromeTrace(lines))) {
    std::cerr << "morwick-sim: cannot write " << args.chromeTrace << "\n";
    return kExitUsage;
  }
  int defects = outcome.handset->DefectCount();
  if (defects > 0) {
    for (const auto& defect : outcome.handset->Defects())
      std::cerr << "morwick-sim: defect at " << defect.t << " ms: " << defect.what << "\n";
  }
  bool broken = false;
  if (args.check) {
    PromiseReport report = CheckPromises(*outcome.handset, scenario);
    for (const auto& failure : report.failures) {
      if (failure.promise == "no-defect") continue;  // said above
      broken = true;
      std::cerr << "morwick-sim: promise " << failure.promise << " broken";
      if (failure.line) {
        std::cerr << " at trace line " << (*failure.line + 1) << " (" << lines[*failure.line].t
                  << " ms)";
      }
      std::cerr << ": " << failure.detail << "\n";
    }
  }
  return defects > 0 || broken ? kExitDefect : kExitOk;
}

}  // namespace

int Main(int argc, char** argv) {
  CLI::App app{
      "morwick-sim: runs scenarios on the simulated handset and shows what the program did"};
  app.set_version_flag("--version", std::string(morwick_sim::Version()));
  app.require_subcommand(0, 1);
  app.fallthrough();

  RunArgs runArgs;
  auto addRunOptions = [&runArgs](CLI::App& where) {
    where.add_option("SCENARIO", runArgs.scenario,
                     "Scenario file (default: the built-in demonstration)");
    where.add_option("--trace", runArgs.trace,
                     "Write the trace as JSON Lines to FILE (- for standard output)");
    where.add_option("--chrome-trace", runArgs.chromeTrace,
                     "Write the run in the Trace Event Format to FILE");
    where.add_option("--seed", runArgs.seed, "Run with a seeded schedule");
    where
        .add_option("--faults", runArgs.faults,
                    "With a seed: fail the program's calls at rates up to RATE")
        ->check(CLI::Range(0.0, 1.0));
    where.add_flag("--quiet", runArgs.quiet, "Print no timeline");
    where.add_flag("--check", runArgs.check,
                   "Check the system's promises after the run, as explore does (exit 1 when one "
                   "is broken)");
  };
  addRunOptions(app);
  CLI::App* run = app.add_subcommand("run", "Run one scenario (the default)");
  addRunOptions(*run);

  ExploreArgs exploreArgs;
  CLI::App* explore =
      app.add_subcommand("explore", "Run scenarios under many seeds and check the promises");
  explore->add_option("SCENARIO", exploreArgs.scenarios, "Scenario files")->required();
  explore->add_option("--seeds", exploreArgs.seeds, "Seeds per scenario (default 100)");
  explore->add_option("--first-seed", exploreArgs.firstSeed, "First seed (default 1)");
  explore
      ->add_option("--faults", exploreArgs.faults, "Fault rate ceiling per call class (default 0)")
      ->check(CLI::Range(0.0, 1.0));
  explore->add_option("--jobs", exploreArgs.jobs, "Parallel runs (default: all cores)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    int code = app.exit(error);
    return code == 0 ? kExitOk : kExitUsage;
  }
  if (*explore) return Explore(exploreArgs);
  return Run(runArgs);
}

}  // namespace morwick::tool
