#include "morwick-sim/cli.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <limits>
#include <string_view>
#include <tuple>

#include "morwick-sim/chapters.h"
#include "morwick-sim/chrome_trace.h"
#include "morwick-sim/compare.h"
#include "morwick-sim/demo_scenario.h"
#include "morwick-sim/energy.h"
#include "morwick-sim/energy_report.h"
#include "morwick-sim/explore.h"
#include "morwick-sim/input_file.h"
#include "morwick-sim/numbers.h"
#include "morwick-sim/output_file.h"
#include "morwick-sim/power_profile.h"
#include "morwick-sim/program_tokens.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "morwick-sim/suggest.h"
#include "morwick-sim/systematic.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/utf8.h"
#include "morwick-sim/version.h"
#include "sim/power/power_manager.h"
#include "sim/trace.h"

namespace morwick::tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDefect = 1;
constexpr int kExitUsage = 2;

// What --help says after the options: how the tool is used, what its exit status means and
// where to read more.
constexpr std::string_view kHelpFooter = R"(Examples:
  morwick-sim                                   the built-in demonstration, as a timeline
  morwick-sim run scenarios/day.scn --energy    a day, and the battery it leaves
  morwick-sim run day.scn --report day.html     the day as one page with lanes and battery
  morwick-sim compare scenarios/day.scn         the program's options ranked by battery life
  morwick-sim explore scenarios/*.scn --seeds 20   every scenario under 20 schedules
  morwick-sim run day.scn --seed 7 --check --trace day.jsonl   replay one, keep its trace

Exit status:
  0  the run (or every run) kept the system's promises and found no defect
  1  a defect of the program, or a promise broken
  2  a usage or input error, or an output that could not be written in full

Documentation: README.md and docs/ in the source tree (docs/scenario-language.md,
docs/running-scenarios.md, docs/reading-the-timeline.md, docs/energy.md), installed in
share/doc/morwick. Each command has its own help: morwick-sim COMMAND --help.)";

// " (did you mean the command "explore"?)" for a scenario name that is no file but is close to
// one of the tool's commands.
std::string CommandHint(const std::string& path) {
  std::error_code error;
  if (path.find('/') != std::string::npos || std::filesystem::exists(path, error)) return "";
  const std::string hint = DidYouMean(path, {"run", "explore", "compare"});
  return hint.empty()
             ? ""
             : " (did you mean the command" + hint.substr(std::string(" (did you mean").size());
}

// "\"NAME\"", with its control characters escaped.
std::string Quoted(std::string_view text) {
  return "\"" + EscapeControls(text) + "\"";
}

void Complain(std::string_view message) {
  std::cerr << "morwick-sim: " << message << "\n";
}

void Warn(std::string_view message) {
  std::cerr << "morwick-sim: warning: " << EscapeControls(message) << "\n";
}

bool EqualIgnoringCase(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

// What the user should hear of a scenario before it runs, whatever is printed: that it holds
// no step, and registry values the power manager would read but for a slip in the name.
void WarnBeforeRun(const Scenario& scenario, const std::string& name) {
  if (scenario.steps.empty()) {
    Warn(name + " holds no step: the handset only starts and the run ends at once");
  }
  std::vector<std::string_view> known;
  std::vector<std::string> names;
  for (std::u16string_view value : sim::TimeoutValueNames()) names.push_back(sim::Utf8(value));
  known.assign(names.begin(), names.end());
  const auto check = [&](const RegistryValue& value) {
    if (value.root != HKEY_LOCAL_MACHINE || !EqualIgnoringCase(value.key, sim::TimeoutsKey())) {
      return;
    }
    for (std::u16string_view read : sim::TimeoutValueNames()) {
      if (EqualIgnoringCase(value.valueName, read)) return;
    }
    const std::string given = sim::Utf8(value.valueName);
    const std::string hint = DidYouMean(given, known);
    if (hint.empty()) return;
    Warn(name + ":" + std::to_string(value.pos.line) + ": the power manager reads no value \"" +
         given + "\" under " + sim::Utf8(sim::TimeoutsKey()) + hint);
  };
  for (const RegistryValue& value : scenario.setup.registry) check(value);
  for (const Step& step : scenario.steps) {
    if (const auto* value = StepAs<RegistryValue>(step.action)) check(*value);
  }
}

// Steps the handset did not take or held back, and tokens the program ignores: on standard
// error, so that --quiet, or a timeline scrolled past, hides none of them.
void WarnAfterRun(const Scenario& scenario, const sim::Handset& handset) {
  for (const Step& step : scenario.steps) {
    const auto* run = StepAs<step::Run>(step.action);
    if (run == nullptr || !StartsTheProgram(*run)) continue;
    for (const auto& ignored : IgnoredProgramTokens(sim::Utf8(run->commandLine))) {
      Warn(sim::Utf8(run->path) + " started at " + FormatTime(step.timeMs) + " ignores \"" +
           ignored.token + "\" on its command line, a token it does not know" + ignored.hint);
    }
  }
  for (const auto& note : handset.StepNotes()) {
    Warn(std::string("at ") + FormatTime(note.t) +
         (note.held ? " step held back: " : " step not taken: ") + note.step +
         (note.reason.empty() ? "" : " (" + note.reason + ")"));
  }
}

// Writes a whole output, then closes it; a loss is reported with the output's name.
bool Finish(OutputFile& output, std::string_view text, std::string_view what) {
  output.Write(text);
  if (output.Close()) return true;
  Complain("cannot write " + std::string(what) + " to " + output.name() + ": " + output.error() +
           " (the output is incomplete)");
  return false;
}

// What is wrong with writing the file `path` that `option` names, beside the inputs and
// standard output (where `printed` goes): an input it would overwrite, or standard output
// itself under another name. Nothing when `path` is empty or apart from them.
std::optional<std::string> OutputClash(const std::string& option, const std::string& path,
                                       const std::string& printed,
                                       const std::vector<NamedPath>& inputs) {
  if (path.empty()) return std::nullopt;
  if (auto clash = FindOutputClash({{option, path}}, inputs)) return clash;
  // "-" too: what the command prints goes there.
  if (NamesStandardOutput(path)) {
    return option + " " + EscapeControls(path) + " and " + printed +
           " would both go to standard output, one into the other: give " + option + " a file";
  }
  return std::nullopt;
}

// The long and short names of the options `where` takes, "--help" among them.
std::vector<std::string> OptionNames(const CLI::App& where) {
  std::vector<std::string> names{"--help"};
  for (const CLI::Option* option : where.get_options()) {
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    for (const std::string& name : option->get_snames()) names.push_back("-" + name);
  }
  return names;
}

// "explore does not take --seed, an option of run (did you mean "--seeds"?)": an option the
// command does not take, with the command it belongs to and the command's own names near it.
std::string NotTaken(const std::string& command, const std::string& option,
                     const std::vector<std::pair<std::string, const CLI::App*>>& commands) {
  const CLI::App* own = nullptr;
  std::string owner;
  for (const auto& [name, where] : commands) {
    if (name == command) {
      own = where;
    } else if (owner.empty() && where->get_option_no_throw(option) != nullptr) {
      owner = name;
    }
  }
  std::vector<std::string> names = own ? OptionNames(*own) : std::vector<std::string>{};
  const std::vector<std::string_view> known(names.begin(), names.end());
  std::string out = command + " does not take " + option;
  if (!owner.empty()) out += ", an option of " + owner;
  const std::string hint = DidYouMean(option, known);
  return out + (hint.empty() ? " (see morwick-sim " + command + " --help)" : hint);
}

// What to say of words CLI11 did not expect: the first option the command does not take, and a
// first word that is no file but close to a command's name (`exlpore --generate 5`). Empty
// when the words are not options.
std::string ExplainUnexpected(
    int argc, char** argv, const std::vector<std::pair<std::string, const CLI::App*>>& commands) {
  std::string command = "run";
  std::string firstWord;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (arg.starts_with("-")) continue;
    bool isCommand = false;
    for (const auto& entry : commands) isCommand |= entry.first == arg;
    if (isCommand) {
      command = std::string(arg);
      break;
    }
    if (firstWord.empty()) firstWord = std::string(arg);
  }
  const CLI::App* own = nullptr;
  for (const auto& [name, where] : commands) {
    if (name == command) own = where;
  }
  std::string out;
  if (const std::string hint = CommandHint(firstWord); command == "run" && !hint.empty()) {
    out = Quoted(firstWord) + " is no scenario file" + hint + "; ";
  }
  for (int i = 1; i < argc && own != nullptr; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    if (!arg.starts_with("-") || arg == "-") continue;
    const std::string name(arg.substr(0, arg.find('=')));
    if (own->get_option_no_throw(name) != nullptr || name == "--help" || name == "-h" ||
        name == "--version") {
      continue;
    }
    return out + NotTaken(command, EscapeControls(name), commands);
  }
  return out.empty() ? out : out.substr(0, out.size() - 2);
}

// Whether `word` is given only after the first `command` among the arguments.
bool WordsFollow(int argc, char** argv, std::string_view command, std::string_view word) {
  bool seen = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == command && !seen) {
      seen = true;
    } else if (arg == word) {
      return seen;
    }
  }
  return false;
}

struct RunArgs {
  std::string scenario;
  bool scenarioGiven = false;  // an empty name given is an error, not the demonstration
  std::string trace;
  std::string chromeTrace;
  std::optional<std::uint64_t> seed;
  double faults = 0;
  bool contractFaults = false;
  bool quiet = false;
  bool check = false;
  bool energy = false;
  std::string powerProfile;
  std::string report;
  std::string strategy = "random";  // how a seed makes the schedule: random switches or PCT
  std::uint64_t depth = 3;          // PCT's depth
};

int Run(const RunArgs& args) {
  // What the run would write where, checked before anything is read or run.
  std::vector<NamedPath> outputs;
  if (!args.quiet) outputs.push_back({"the timeline", "-"});
  if (!args.trace.empty()) outputs.push_back({"--trace", args.trace});
  if (!args.chromeTrace.empty()) outputs.push_back({"--chrome-trace", args.chromeTrace});
  if (!args.report.empty()) outputs.push_back({"--report", args.report});
  if (auto clash = FindOutputClash(outputs, {})) {
    Complain(*clash);
    return kExitUsage;
  }
  // The estimate follows the timeline on standard output; after a trace there it would make
  // that trace no longer JSON.
  if (args.energy) {
    for (const NamedPath& output : outputs) {
      if (output.what.starts_with("--") && NamesStandardOutput(output.path)) {
        Complain(output.what + " " + EscapeControls(output.path) +
                 " and the energy estimate would both go to standard output, one into the "
                 "other: give " +
                 output.what + " a file");
        return kExitUsage;
      }
    }
  }

  std::string text;
  Scenario scenario;
  std::vector<NamedPath> inputs;
  if (!args.scenarioGiven) {
    text = std::string(DemoScenarioText());
    try {
      scenario =
          ParseScenario(text, "demo.scn", [](const std::filesystem::path& path) -> std::string {
            throw std::runtime_error("the built-in scenario reads no host file: " + path.string());
          });
    } catch (const ScenarioError& error) {
      std::cerr << error.what() << "\n";
      return kExitUsage;
    }
  } else {
    std::string error;
    std::optional<LoadedScenario> loaded = LoadScenarioFile(args.scenario, error);
    if (!loaded) {
      std::cerr << error << CommandHint(args.scenario) << "\n";
      return kExitUsage;
    }
    text = std::move(loaded->text);
    scenario = std::move(loaded->scenario);
    inputs.push_back({"the scenario file", args.scenario});
    for (const auto& host : scenario.hostFiles) inputs.push_back({"the host file", host.string()});
  }
  if (!args.powerProfile.empty()) inputs.push_back({"the power profile", args.powerProfile});
  WarnBeforeRun(scenario, args.scenarioGiven ? EscapeControls(args.scenario) : "demo.scn");
  if (auto clash = FindOutputClash(outputs, inputs)) {
    Complain(*clash);
    return kExitUsage;
  }
  if (args.contractFaults && args.faults == 0) {
    Complain("--contract-faults needs --faults RATE above 0");
    return kExitUsage;
  }
  if (args.faults > 0 && !args.seed && !scenario.setup.seed) {
    Complain("--faults needs a seed (--seed N or a `seed` line)");
    return kExitUsage;
  }
  if (!args.powerProfile.empty() && !args.energy && args.report.empty() &&
      args.chromeTrace.empty()) {
    Complain("--power-profile needs --energy, --report or --chrome-trace");
    return kExitUsage;
  }
  std::optional<PowerProfile> profile;
  // The chrome trace draws the current and the charge left too.
  if (args.energy || !args.report.empty() || !args.chromeTrace.empty()) {
    try {
      profile = LoadPowerProfile(args.powerProfile);
    } catch (const ProfileError& error) {
      std::cerr << EscapeControls(error.what()) << "\n";
      return kExitUsage;
    }
  }

  // Every output is opened before the run: a path that cannot be written is found at once, not
  // after a long run.
  std::unique_ptr<OutputFile> traceFile, chromeFile, reportFile, timelineFile;
  for (auto [path, file, what] : {std::tuple{&args.trace, &traceFile, "--trace"},
                                  std::tuple{&args.chromeTrace, &chromeFile, "--chrome-trace"},
                                  std::tuple{&args.report, &reportFile, "--report"}}) {
    if (path->empty()) continue;
    std::string error;
    *file = OutputFile::Open(*path, error);
    if (!*file) {
      Complain(std::string("cannot open ") + what + " " + EscapeControls(*path) + ": " + error);
      return kExitUsage;
    }
  }
  if (!args.quiet) timelineFile = OutputFile::StandardOutput();

  RunOptions options;
  options.seed = args.seed;
  options.faultRate = args.faults;
  options.pctDepth = args.strategy == "pct" ? static_cast<std::uint32_t>(args.depth) : 0;
  options.contractFaults = args.contractFaults;
  // The trace is written as JSON Lines while the run goes on; a run whose trace nothing reads
  // afterwards keeps none of it, so that its memory stays flat however long it runs.
  if (traceFile) {
    options.streamTrace = [file = traceFile.get()](std::string_view bytes) {
      return file->Write(bytes);
    };
  }
  options.keepTrace = timelineFile || chromeFile || args.check || args.energy || reportFile;
  // A check that is all that reads the trace checks it in chapters, keeping what it needs and
  // not every line; a run that breaks a promise is run again whole to say where.
  const bool inChapters = args.check && !timelineFile && !traceFile && !chromeFile && !profile;
  std::optional<PromiseReport> checked;
  RunOutcome outcome;
  if (inChapters) {
    CheckedRun run = RunCheckedInChapters(scenario, text, options);
    outcome = std::move(run.outcome);
    checked = std::move(run.report);
  } else {
    outcome = RunScenario(scenario, text, options);
  }
  const auto& lines = outcome.handset->trace().Lines();
  WarnAfterRun(scenario, *outcome.handset);
  // The promises broken, said on standard error and, after the timeline's summary, as its
  // last word: a run replayed from explore must not end on "defects: 0".
  std::string brokenText;
  if (args.check) {
    PromiseReport report =
        checked ? std::move(*checked) : CheckPromises(*outcome.handset, scenario);
    for (const auto& failure : report.failures) {
      if (failure.promise == "no-defect") continue;  // said with the defects
      std::string said = "promise " + failure.promise + " broken";
      if (failure.line) {
        said += " at trace line " + std::to_string(*failure.line + 1) + " (" +
                FormatTime(lines[*failure.line].t) + ")";
      }
      brokenText += EscapeControls(said + ": " + failure.detail) + "\n";
    }
  }
  bool lost = false;
  if (timelineFile) {
    lost |= !Finish(*timelineFile, RenderTimeline(lines) + brokenText, "the timeline");
  }
  if (traceFile) lost |= !Finish(*traceFile, "", "the trace");
  std::optional<EnergyEstimate> with;
  if (profile) with = EstimateEnergy(lines, *profile, reportFile != nullptr, chromeFile != nullptr);
  if (chromeFile) {
    // Written event by event as it is made; a failed write is reported as the others are.
    WriteChromeTrace(
        lines, [file = chromeFile.get()](std::string_view bytes) { return file->Write(bytes); },
        &*with, CapacityOf(*profile));
    lost |= !Finish(*chromeFile, "", "the chrome trace");
  }
  if (args.energy || reportFile) {
    // The same scenario and seed on a handset that never starts the program.
    RunOutcome bare = RunScenario(WithoutProgram(scenario), text, options);
    EnergyEstimate without =
        EstimateEnergy(bare.handset->trace().Lines(), *profile, reportFile != nullptr);
    if (args.energy) {
      lost |= !Finish(*OutputFile::StandardOutput(),
                      FormatEnergyComparison(*with, without, *profile), "the energy estimate");
    }
    if (reportFile) {
      std::string title = args.scenarioGiven ? args.scenario : "demo.scn";
      lost |= !Finish(
          *reportFile,
          RenderEnergyReport(title, lines, bare.handset->trace().Lines(), *with, without, *profile),
          "the report");
    }
  }
  int defects = outcome.handset->DefectCount();
  if (defects > 0) {
    for (const auto& defect : outcome.handset->Defects()) {
      std::cerr << "morwick-sim: defect at " << FormatTime(defect.t) << ": "
                << EscapeControls(defect.what) << "\n";
    }
  }
  const bool broken = !brokenText.empty();
  if (broken) {
    std::string_view rest = brokenText;
    while (!rest.empty()) {
      const std::size_t end = rest.find('\n');
      std::cerr << "morwick-sim: " << rest.substr(0, end) << "\n";
      rest.remove_prefix(end + 1);
    }
  }
  if (lost) return kExitUsage;
  return defects > 0 || broken ? kExitDefect : kExitOk;
}

int ParseAndRun(int argc, char** argv, bool checkOnly) {
  CLI::App app{
      "morwick-sim: runs scenarios on the simulated handset and shows what the program did"};
  app.set_version_flag("--version", std::string(morwick_sim::Version()));
  app.footer(std::string(kHelpFooter));
  app.require_subcommand(0, 1);
  app.fallthrough();

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  RunArgs runArgs;
  std::vector<CLI::Option*> scenarioOptions;
  // The options of a run that take a value, as given before `run` (the first) and after it:
  // both fill one field, so each may be given on one side only.
  std::vector<std::vector<CLI::Option*>> valueOptions;
  auto addRunOptions = [&runArgs, &scenarioOptions, &valueOptions](CLI::App& where) {
    std::vector<CLI::Option*>& values = valueOptions.emplace_back();
    scenarioOptions.push_back(where
                                  .add_option("SCENARIO", runArgs.scenario,
                                              "Scenario file (default: the built-in demonstration)")
                                  ->type_name("FILE"));
    values.push_back(scenarioOptions.back());
    const auto notEmpty = [](const std::string& path) {
      return path.empty() ? std::string("the file name is empty") : std::string();
    };
    values.push_back(
        where
            .add_option("--trace", runArgs.trace,
                        "Write the trace as JSON Lines to FILE (- for standard output)")
            ->type_name("FILE")
            ->check(notEmpty));
    values.push_back(where
                         .add_option("--chrome-trace", runArgs.chromeTrace,
                                     "Write the run in the Trace Event Format to FILE")
                         ->type_name("FILE")
                         ->check(notEmpty));
    values.push_back(
        AddWholeNumberOption(where, "--seed", runArgs.seed, 0, kMax, "Run with a seeded schedule"));
    values.push_back(AddRateOption(where, "--faults", runArgs.faults,
                                   "With a seed: handset faults at rates up to RATE (0 to 1)"));
    where.add_flag("--contract-faults", runArgs.contractFaults,
                   "With --faults: also fail calls that only their contract lets fail");
    values.push_back(where
                         .add_option("--strategy", runArgs.strategy,
                                     "With a seed: how it makes the schedule, random switches "
                                     "(random, the default) or PCT (pct)")
                         ->type_name("STRATEGY")
                         ->check(CLI::IsMember({"random", "pct"})));
    values.push_back(AddWholeNumberOption(where, "--depth", runArgs.depth, 1, 20,
                                          "With --strategy pct: its depth (default 3)"));
    where.add_flag("--quiet", runArgs.quiet, "Print no timeline");
    where.add_flag("--energy", runArgs.energy,
                   "After the run, estimate the battery charge used, with and without the "
                   "program");
    values.push_back(
        where
            .add_option("--power-profile", runArgs.powerProfile,
                        "Currents and battery capacity for the estimate (JSON; default: built-in "
                        "illustrative values)")
            ->type_name("FILE")
            ->check(notEmpty));
    values.push_back(where
                         .add_option("--report", runArgs.report,
                                     "Write the run's lanes and battery curve as one HTML page "
                                     "to FILE")
                         ->type_name("FILE")
                         ->check(notEmpty));
    where.add_flag("--check", runArgs.check,
                   "Check the system's promises after the run, as explore does (exit 1 when one "
                   "is broken)");
  };
  addRunOptions(app);
  CLI::App* run = app.add_subcommand("run", "Run one scenario (the default)");
  addRunOptions(*run);

  ExploreArgs exploreArgs;
  std::string exploreStrategy = "random";
  std::uint64_t exploreDepth = 3;
  CLI::App* explore =
      app.add_subcommand("explore", "Run scenarios under many seeds and check the promises");
  explore->add_option("SCENARIO", exploreArgs.scenarios, "Scenario files")->type_name("FILE");
  const CLI::Option* seedsOption = AddWholeNumberOption(*explore, "--seeds", exploreArgs.seeds, 1,
                                                        kMax, "Seeds per scenario (default 100)");
  AddWholeNumberOption(*explore, "--first-seed", exploreArgs.firstSeed, 0, kMax,
                       "First seed (default 1); the last seed must not pass 2^64-1");
  AddRateOption(*explore, "--faults", exploreArgs.faults,
                "Handset fault rate ceiling per class, 0 to 1 (default 0)");
  explore->add_flag("--contract-faults", exploreArgs.contractFaults,
                    "With --faults: also fail calls that only their contract lets fail");
  explore
      ->add_option("--strategy", exploreStrategy,
                   "How each seed makes the schedule: random switches (random, the default) or "
                   "PCT, random priorities with depth - 1 change points (pct)")
      ->type_name("STRATEGY")
      ->check(CLI::IsMember({"random", "pct"}));
  const CLI::Option* exploreDepthOption = AddWholeNumberOption(
      *explore, "--depth", exploreDepth, 1, 20, "With --strategy pct: its depth (default 3)");
  AddWholeNumberOption(*explore, "--jobs", exploreArgs.jobs, 0, kMax,
                       "Parallel runs, at most the machine's cores (0, the default: one per core)");
  explore->add_flag("--energy", exploreArgs.energy,
                    "Estimate the battery life and charge used with and without the program: "
                    "the mean run of each scenario's seeds and the spread");
  // An empty name would be taken for no file at all: no summary, the built-in profile.
  const auto notEmptyName = [](const std::string& path) {
    return path.empty() ? std::string("the file name is empty") : std::string();
  };
  explore
      ->add_option("--power-profile", exploreArgs.powerProfile,
                   "Currents and battery capacity for the estimate (JSON)")
      ->type_name("FILE")
      ->check(notEmptyName);
  AddWholeNumberOption(*explore, "--generate", exploreArgs.generate, 0, kMax,
                       "Also run N scenarios written from the seeds; a failing one is shrunk");
  std::string shardText;
  explore->add_option("--shard", shardText, "Run only the K-th of N equal parts of the runs")
      ->type_name("K/N");
  explore->add_option("--summary", exploreArgs.summary, "Write the verdicts as JSON to FILE")
      ->type_name("FILE")
      ->check(notEmptyName);
  std::uint64_t shrinkTries = exploreArgs.shrinkTries;
  AddWholeNumberOption(
      *explore, "--shrink-tries", shrinkTries, 0, 1000000,
      "Candidates a shrink of a failed generated run may try (default 3000; 0: none)");
  explore
      ->add_option("--failures-dir", exploreArgs.failuresDir,
                   "Where failed generated scenarios and their shrunk forms go (default "
                   "explore-failures)")
      ->type_name("DIR");

  bool systematic = false;
  SystematicArgs systematicArgs;
  explore->add_flag("--systematic", systematic,
                    "Enumerate schedules and faults within a bound of departures from the "
                    "default schedule, instead of seeds");
  std::uint64_t bound = systematicArgs.bound;
  const CLI::Option* boundOption = AddWholeNumberOption(
      *explore, "--bound", bound, 0, 6,
      "With --systematic: departures from the default schedule (switches, ties, faults; "
      "default 2)");
  const CLI::Option* budgetOption =
      AddWholeNumberOption(*explore, "--budget", systematicArgs.budgetRuns, 1, kMax,
                           "With --systematic: runs per scenario at most (default 20000)");
  const CLI::Option* timeBudgetOption =
      AddWholeNumberOption(*explore, "--time-budget", systematicArgs.budgetSeconds, 1, kMax,
                           "With --systematic: seconds per scenario at most (default: no limit)");
  std::string cutText = "threads";
  const CLI::Option* cutOption =
      explore
          ->add_option("--cut", cutText,
                       "With --systematic: cut runs at a state seen before, compared by each "
                       "thread's calls (threads, the default), by the whole trace (trace), or "
                       "never (none)")
          ->type_name("KEY")
          ->check(CLI::IsMember({"threads", "trace", "none"}));
  CompareArgs compareArgs;
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Run a scenario under each set of the program's options and without the program, ranked "
      "by battery life, with what each set costs the user");
  compare->add_option("SCENARIO", compareArgs.scenario, "Scenario file")
      ->type_name("FILE")
      ->required();
  compare
      ->add_option("--options", compareArgs.sets,
                   "Also compare this set of options (\"/klsuspend /notify\"); may be given "
                   "more than once")
      ->type_name("SET")
      ->allow_extra_args(false);
  compare->add_flag("--only", compareArgs.onlyGiven,
                    "Compare only the sets given with --options (and the run without the "
                    "program)");
  AddWholeNumberOption(*compare, "--seed", compareArgs.seed, 0, kMax,
                       "Run every set with this seeded schedule");
  compare
      ->add_option("--power-profile", compareArgs.powerProfile,
                   "Currents and battery capacity (JSON; default: built-in illustrative values)")
      ->type_name("FILE")
      ->check(notEmptyName);
  compare
      ->add_option("--report", compareArgs.report,
                   "Write the scenario's report page, with the table, to FILE")
      ->type_name("FILE")
      ->check(notEmptyName);

  std::vector<std::string> mergeInputs;
  std::string mergeOutput;
  CLI::App* merge = app.add_subcommand(
      "explore-merge", "Add up the JSON summaries of the shards of one exploration");
  merge->add_option("SUMMARY", mergeInputs, "Summary files written by explore --summary")
      ->type_name("FILE")
      ->required();
  merge->add_option("--output", mergeOutput, "Write the total as JSON to FILE")
      ->type_name("FILE")
      ->check(notEmptyName);

  // `--seed= a.scn`: CLI11 takes an empty value after "=" for no value at all and the next word
  // for it, so that the scenario would silently become the seed. An option that takes a value
  // and is given an empty one after "=" is refused, naming it.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    const std::size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals != arg.size() - 1) continue;
    const std::string name(arg.substr(0, equals));
    for (const CLI::App* where : {&app, run, explore, merge, compare}) {
      const CLI::Option* option = where->get_option_no_throw(name);
      if (option == nullptr || option->get_expected_min() == 0) continue;
      std::string why(name);
      why.append(" has an empty value after \"=\": give it as ")
          .append(name)
          .append("=VALUE or ")
          .append(name)
          .append(" VALUE");
      Complain(EscapeControls(why));
      std::cerr << "Run with --help for more information.\n";
      return kExitUsage;
    }
  }
  for (CLI::App* command : {run, explore, compare, merge}) {
    command->footer(std::string(kHelpFooter));
  }
  const std::vector<std::pair<std::string, const CLI::App*>> commands{
      {"run", run}, {"explore", explore}, {"compare", compare}, {"explore-merge", merge}};
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ExtrasError& error) {
    const std::string explained = ExplainUnexpected(argc, argv, commands);
    Complain(explained.empty() ? EscapeControls(error.what()) : explained);
    std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
  } catch (const CLI::ParseError& error) {
    // Printed here rather than by CLI11, so that what the user typed reaches the terminal with
    // its control characters escaped.
    Complain(EscapeControls(error.what()));
    std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
  }
  for (const CLI::Option* option : scenarioOptions) runArgs.scenarioGiven |= option->count() > 0;
  // `morwick-sim a.scn run b.scn` or `--trace x run --trace y`: the later one would silently
  // replace the earlier, which would never be run or written.
  for (std::size_t i = 0; i < valueOptions.front().size(); ++i) {
    const CLI::Option* before = valueOptions[0][i];
    const CLI::Option* after = valueOptions[1][i];
    if (before->count() > 0 && after->count() > 0) {
      const bool scenario = before == scenarioOptions.front();
      // `run a.scn b.scn` hands the second name on to the words before "run": both follow it.
      const bool bothAfter = scenario && WordsFollow(argc, argv, "run", before->results().front());
      Complain((!scenario ? before->get_name() + " given before \"run\" and after it: give it once"
                : bothAfter
                    ? std::string("two scenarios given, ") + Quoted(after->results().front()) +
                          " and " + Quoted(before->results().front()) +
                          ": run takes one scenario (explore takes many)"
                    : std::string("two scenarios given, ") + Quoted(before->results().front()) +
                          " before \"run\" and " + Quoted(after->results().front()) +
                          " after it: give one"));
      return kExitUsage;
    }
  }
  // `morwick-sim --seed 5 explore ...`, or `explore ... --seed 5`, which CLI11 hands on to the
  // tool's own options: those are run's, which explore never reads; taken silently, the user
  // would think them used.
  if (*merge || *explore || *compare) {
    const std::string command = *merge ? "explore-merge" : *explore ? "explore" : "compare";
    for (const CLI::Option* option : app.get_options()) {
      if (option->count() == 0) continue;
      std::string why;
      if (option == scenarioOptions.front()) {
        why.append(Quoted(option->results().front()))
            .append(" before \"")
            .append(command)
            .append("\" is a scenario for run: give ")
            .append(command)
            .append(" its files after the command");
      } else {
        why = NotTaken(command, option->get_name(), commands);
      }
      Complain(why);
      return kExitUsage;
    }
  }
  if (*compare) {
    if (compareArgs.onlyGiven && compareArgs.sets.empty()) {
      Complain("--only needs at least one --options SET");
      return kExitUsage;
    }
    return Compare(compareArgs);
  }
  if (*merge) {
    std::vector<NamedPath> summaries;
    summaries.reserve(mergeInputs.size());
    for (const auto& path : mergeInputs) summaries.push_back({"the summary", path});
    if (auto clash = OutputClash("--output", mergeOutput, "the total", summaries)) {
      Complain(*clash);
      return kExitUsage;
    }
    if (checkOnly) return kExitOk;
    return ExploreMerge(mergeInputs, mergeOutput);
  }
  if (*explore) {
    std::vector<NamedPath> inputs;
    for (const auto& path : exploreArgs.scenarios) inputs.push_back({"the scenario file", path});
    if (!exploreArgs.powerProfile.empty()) {
      inputs.push_back({"the power profile", exploreArgs.powerProfile});
    }
    if (auto clash =
            OutputClash("--summary", exploreArgs.summary, "the exploration's report", inputs)) {
      Complain(*clash);
      return kExitUsage;
    }
    exploreArgs.shrinkTries = static_cast<std::size_t>(shrinkTries);
    exploreArgs.seedsGiven = seedsOption->count() > 0;
    if (!shardText.empty() && !ParseShard(shardText, exploreArgs.shard, exploreArgs.shards)) {
      Complain("--shard must be K/N with 1 <= K <= N, found \"" + EscapeControls(shardText) + "\"");
      return kExitUsage;
    }
    if (exploreStrategy == "pct") {
      exploreArgs.pctDepth = static_cast<std::uint32_t>(exploreDepth);
    } else if (exploreDepthOption->count() > 0) {
      Complain("--depth needs --strategy pct");
      return kExitUsage;
    }
    if (systematic && exploreArgs.pctDepth > 0) {
      Complain("--systematic draws nothing from seeds: --strategy pct does not go with it");
      return kExitUsage;
    }
    if (systematic) {
      const char* clash = exploreArgs.generate > 0       ? "--generate"
                          : exploreArgs.seedsGiven       ? "--seeds"
                          : exploreArgs.shards > 1       ? "--shard"
                          : !exploreArgs.summary.empty() ? "--summary"
                          : exploreArgs.energy           ? "--energy"
                          : exploreArgs.faults > 0       ? "--faults"
                                                         : nullptr;
      if (clash) {
        Complain(std::string("--systematic draws nothing from seeds: ") + clash +
                 " does not go with it");
        return kExitUsage;
      }
      if (exploreArgs.scenarios.empty()) {
        Complain("explore --systematic needs scenario files");
        return kExitUsage;
      }
      systematicArgs.scenarios = exploreArgs.scenarios;
      systematicArgs.bound = static_cast<std::uint32_t>(bound);
      systematicArgs.cut = cutText != "none";
      systematicArgs.contractFaults = exploreArgs.contractFaults;
      systematicArgs.key = cutText == "trace" ? StateKey::kTrace : StateKey::kThreads;
      systematicArgs.jobs = exploreArgs.jobs;
      systematicArgs.failuresDir = exploreArgs.failuresDir;
      systematicArgs.shrinkTries = exploreArgs.shrinkTries;
      return ExploreSystematic(systematicArgs);
    }
    for (const CLI::Option* option : {boundOption, budgetOption, timeBudgetOption, cutOption}) {
      if (option->count() > 0) {
        Complain(option->get_name() + " needs --systematic");
        return kExitUsage;
      }
    }
    if (exploreArgs.scenarios.empty() && exploreArgs.generate == 0) {
      Complain("explore needs scenario files or --generate N");
      return kExitUsage;
    }
    if (auto error = CheckExploreArgs(exploreArgs)) {
      Complain(*error);
      return kExitUsage;
    }
    if (checkOnly) return kExitOk;
    return Explore(exploreArgs);
  }
  if (runArgs.strategy == "pct" && !runArgs.seed) {
    Complain("--strategy pct needs --seed");
    return kExitUsage;
  }
  if (checkOnly) return kExitOk;
  return Run(runArgs);
}

}  // namespace

int Main(int argc, char** argv) {
  ReserveStandardDescriptors();
  InstallInterruptHandling();
  // A word without a slash was found on the PATH and runs again as it is.
  if (argc > 0 && argv[0] != nullptr) morwick_sim::SetInvokedAs(argv[0]);
  int status = RunGuarded([&] { return ParseAndRun(argc, argv, false); });
  // Whatever went to standard output (the timeline, the summary, the help) must have got
  // there: a full disk or a closed pipe is a lost output.
  std::string error;
  if (!FlushStandardOutput(error)) {
    Complain("cannot write standard output: " + error);
    return kExitUsage;
  }
  return status;
}

int CheckCommandLine(int argc, char** argv) {
  return RunGuarded([&] { return ParseAndRun(argc, argv, true); });
}

namespace {

[[noreturn]] void Terminate() {
  const char* what = "the run could not go on";
  if (std::exception_ptr current = std::current_exception()) {
    what = "an unknown exception";
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      what = "out of memory";
    } catch (const std::exception& error) {
      what = error.what();
    } catch (...) {
    }
  }
  const std::string message = "morwick-sim: internal error: " + EscapeControls(what) + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  std::_Exit(kExitUsage);
}

}  // namespace

void InstallTerminateHandler() {
  std::set_terminate(Terminate);
}

int RunGuarded(const std::function<int()>& body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    Complain("out of memory: the run needs more memory than the tool could get");
  } catch (const std::exception& error) {
    Complain("internal error: " + EscapeControls(error.what()));
  } catch (...) {
    Complain("internal error: an unknown exception");
  }
  return kExitUsage;
}

}  // namespace morwick::tool
