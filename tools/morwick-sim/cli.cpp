/*
 * Turns a command line into one of the tool's jobs (a single run, an exploration, a comparison or
 * a merge of summaries) and its result into an exit status. Main calls ParseAndRun inside
 * RunGuarded; ParseAndRun declares the options with CLI11, refuses combinations that would be
 * silently ignored, and hands filled argument structs to Run, Explore, ExploreSystematic, Compare
 * or ExploreMerge. Run does the single run itself: it checks its outputs against each other and
 * the inputs, opens them, simulates, writes, and only then judges. Standard output is flushed
 * last, so a loss there can still change the status.
 */
#include "morwick-sim/cli.h"

#include <CLI/CLI.hpp>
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
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "morwick-sim/suggest.h"
#include "morwick-sim/systematic.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/utf8.h"
#include "morwick-sim/version.h"

namespace morwick::tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDefect = 1;
// Wider than its name: besides a bad command line it is returned when an output is lost or an
// exception ends the job, so that status 1 is left for a defect or a broken promise.
constexpr int kExitUsage = 2;

// " (did you mean the command "explore"?)" for a scenario name that is no file but is close to
// one of the tool's commands.
std::string CommandHint(const std::string& path) {
  // The error_code overload keeps exists() from throwing on a name the file system rejects; such a
  // name then counts as no file and may still get a hint.
  std::error_code error;
  if (path.find('/') != std::string::npos || std::filesystem::exists(path, error)) return "";
  // The hint is expected to begin with " (did you mean", 14 characters, which are cut off and
  // replaced by the longer wording below; a change to the opening text of DidYouMean must be made
  // here too.
  const std::string hint = DidYouMean(path, {"run", "explore", "compare"});
  return hint.empty()
             ? ""
             : " (did you mean the command" + hint.substr(std::string(" (did you mean").size());
}

// "\"NAME\"", with its control characters escaped.
std::string Quoted(std::string_view text) {
  return "\"" + EscapeControls(text) + "\"";
}

// Prints the message unchanged: control characters in it reach the terminal unless the caller has
// put that text through EscapeControls first.
void Complain(std::string_view message) {
  std::cerr << "morwick-sim: " << message << "\n";
}

// Writes a whole output, then closes it; a loss is reported with the output's name.
bool Finish(OutputFile& output, std::string_view text, std::string_view what) {
  // The result of this write is not looked at, because the verdict is taken from Close() below. An
  // output that was streamed earlier is finished with an empty text, which leaves just the closing
  // and the report of a loss.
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
  // An empty path means the option was not given, which holds because the options checked here
  // refuse an empty name while parsing.
  if (path.empty()) return std::nullopt;
  if (auto clash = FindOutputClash({{option, path}}, inputs)) return clash;
  // "-" too: what the command prints goes there.
  if (NamesStandardOutput(path)) {
    return option + " " + EscapeControls(path) + " and " + printed +
           " would both go to standard output, one into the other: give " + option + " a file";
  }
  return std::nullopt;
}

// What the command line asked of a single run. An empty file name means that output or profile was
// not asked for; the parser refuses an empty name given by the user, so the two cannot be
// confused.
struct RunArgs {
  std::string scenario;
  bool scenarioGiven = false;  // an empty name given is an error, not the demonstration
  std::string trace;
  std::string chromeTrace;
  // Optional because 0 is a valid seed: no value leaves the choice to the scenario's own `seed`
  // line, if it has one.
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

// Does one run from start to exit status. Everything that can be refused is refused before the
// simulation starts; after it, each output is attempted even when an earlier one failed, and the
// status is decided at the end.
int Run(const RunArgs& args) {
  // What the run would write where, checked before anything is read or run.
  std::vector<NamedPath> outputs;
  // The timeline takes part under the name "-", so that `--trace -` without --quiet is compared
  // with it like any other pair of outputs.
  if (!args.quiet) outputs.push_back({"the timeline", "-"});
  if (!args.trace.empty()) outputs.push_back({"--trace", args.trace});
  if (!args.chromeTrace.empty()) outputs.push_back({"--chrome-trace", args.chromeTrace});
  if (!args.report.empty()) outputs.push_back({"--report", args.report});
  // No inputs are known yet, so this compares the outputs only with each other. The second call,
  // after the scenario is loaded, adds the files that are read.
  if (auto clash = FindOutputClash(outputs, {})) {
    Complain(*clash);
    return kExitUsage;
  }
  // The estimate follows the timeline on standard output; after a trace there it would make
  // that trace no longer JSON.
  if (args.energy) {
    for (const NamedPath& output : outputs) {
      // The test for "--" passes over the timeline entry, which is text and may share standard
      // output with the estimate. With `--quiet --trace - --energy` the trace is the sole entry in
      // the list, so the check above has no pair to compare and this loop refuses it.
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
  // Decided by the flag and not by an empty name, so `morwick-sim ""` goes to LoadScenarioFile and
  // does not quietly run the demonstration.
  if (!args.scenarioGiven) {
    text = std::string(DemoScenarioText());
    try {
      scenario =
          ParseScenario(text, "demo.scn", [](const std::filesystem::path& path) -> std::string {
            // ParseScenario is given this function to fetch host files; throwing here keeps the
            // demonstration independent of the machine it runs on.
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
    // The host files are named inside the scenario, so they are known only after it is parsed.
    // That is why the inputs are checked here and not at the top, yet still before any output is
    // opened.
    for (const auto& host : scenario.hostFiles) inputs.push_back({"the host file", host.string()});
  }
  if (!args.powerProfile.empty()) inputs.push_back({"the power profile", args.powerProfile});
  if (auto clash = FindOutputClash(outputs, inputs)) {
    Complain(*clash);
    return kExitUsage;
  }
  if (args.contractFaults && args.faults == 0) {
    Complain("--contract-faults needs --faults RATE above 0");
    return kExitUsage;
  }
  // The seed may come from either place, so this has to wait until the scenario is loaded; the
  // parser could not decide it from the options alone.
  if (args.faults > 0 && !args.seed && !scenario.setup.seed) {
    Complain("--faults needs a seed (--seed N or a `seed` line)");
    return kExitUsage;
  }
  // A profile that nothing would read is refused, so the user does not believe it shaped the
  // result.
  if (!args.powerProfile.empty() && !args.energy && args.report.empty() &&
      args.chromeTrace.empty()) {
    Complain("--power-profile needs --energy, --report or --chrome-trace");
    return kExitUsage;
  }
  // Has a value exactly when --energy, --report or --chrome-trace is given. The estimate `with` is
  // made under the same condition, and the code below dereferences both on the strength of it; a
  // new user of either must be added to the condition that follows.
  std::optional<PowerProfile> profile;
  // The chrome trace draws the current and the charge left too.
  if (args.energy || !args.report.empty() || !args.chromeTrace.empty()) {
    try {
      // An empty name selects the built-in values, so this is called whether or not
      // --power-profile was given.
      profile = LoadPowerProfile(args.powerProfile);
    } catch (const ProfileError& error) {
      std::cerr << EscapeControls(error.what()) << "\n";
      return kExitUsage;
    }
  }

  // Every output is opened before the run: a path that cannot be written is found at once, not
  // after a long run.
  std::unique_ptr<OutputFile> traceFile, chromeFile, reportFile, timelineFile;
  // Each tuple holds pointers to the argument and to the variable that will own the file. An
  // output that was not asked for stays null, and from here on the code tests these pointers
  // instead of the arguments.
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
  // Depth 0 stands for the random-switch schedule; the parser admits 1 to 20, so a PCT run can
  // never be mistaken for it and the cast loses nothing.
  options.pctDepth = args.strategy == "pct" ? static_cast<std::uint32_t>(args.depth) : 0;
  options.contractFaults = args.contractFaults;
  // The trace is written as JSON Lines while the run goes on; a run whose trace nothing reads
  // afterwards keeps none of it, so that its memory stays flat however long it runs.
  if (traceFile) {
    // The lambda borrows the file without owning it; traceFile is a local of this function and
    // stays alive through the run. The result of Write is passed back, so the run can learn that
    // bytes were lost.
    options.streamTrace = [file = traceFile.get()](std::string_view bytes) {
      return file->Write(bytes);
    };
  }
  // Lists every reader of the stored trace. With `--quiet --trace FILE` and nothing else it is
  // false, since the lines go straight to the file; anything new that reads the lines after the
  // run has to be added here.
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
  // A reference into the handset owned by `outcome`, so `outcome` must neither be moved from nor
  // replaced while the lines are in use, which is until the last failure is printed.
  const auto& lines = outcome.handset->trace().Lines();
  // Collected with |= and not returned at once, so a full disk under one output does not keep the
  // others from being written and closed.
  bool lost = false;
  if (timelineFile) lost |= !Finish(*timelineFile, RenderTimeline(lines), "the timeline");
  if (traceFile) lost |= !Finish(*traceFile, "", "the trace");
  std::optional<EnergyEstimate> with;
  // The last two arguments ask for extra data only when the report page or the chrome trace is
  // going to use it; a plain --energy run passes false for both.
  if (profile) with = EstimateEnergy(lines, *profile, reportFile != nullptr, chromeFile != nullptr);
  if (chromeFile) {
    // Written event by event as it is made; a failed write is reported as the others are.
    WriteChromeTrace(
        lines, [file = chromeFile.get()](std::string_view bytes) { return file->Write(bytes); },
        &*with, CapacityOf(*profile));
    // The result of WriteChromeTrace is not used: closing the file here is what reveals a failed
    // write, and Finish reports it under the output's name.
    lost |= !Finish(*chromeFile, "", "the chrome trace");
  }
  if (args.energy || reportFile) {
    // The same scenario and seed on a handset that never starts the program.
    RunOutcome bare = RunScenario(WithoutProgram(scenario), text, options);
    EnergyEstimate without =
        EstimateEnergy(bare.handset->trace().Lines(), *profile, reportFile != nullptr);
    if (args.energy) {
      // Runs after the timeline has been finished, which keeps the estimate below it on standard
      // output.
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
  // Counts the defects of the run with the program; the comparison run has a handset of its own
  // and adds nothing. They are printed and affect the status even without --check.
  int defects = outcome.handset->DefectCount();
  if (defects > 0) {
    for (const auto& defect : outcome.handset->Defects()) {
      std::cerr << "morwick-sim: defect at " << FormatTime(defect.t) << ": "
                << EscapeControls(defect.what) << "\n";
    }
  }
  bool broken = false;
  if (args.check) {
    // A chaptered run already brought its report, and its handset may not hold the lines a second
    // check would need, so CheckPromises is called only when there is no report yet.
    PromiseReport report =
        checked ? std::move(*checked) : CheckPromises(*outcome.handset, scenario);
    for (const auto& failure : report.failures) {
      // Skipping it leaves `broken` false, but the status still becomes kExitDefect through the
      // defect count.
      if (failure.promise == "no-defect") continue;  // said above
      broken = true;
      std::cerr << "morwick-sim: promise " << failure.promise << " broken";
      if (failure.line) {
        std::cerr << " at trace line " << (*failure.line + 1) << " ("
                  << FormatTime(lines[*failure.line].t) << ")";
      }
      std::cerr << ": " << EscapeControls(failure.detail) << "\n";
    }
  }
  // A lost output outranks the verdict: a run with a defect whose trace could not be written
  // returns 2, not 1.
  if (lost) return kExitUsage;
  return defects > 0 || broken ? kExitDefect : kExitOk;
}

// Declares the options, looks through the raw arguments for empty values, parses, rejects mixtures
// that CLI11 accepts, then dispatches to the chosen command. With `checkOnly`, a run, a merge and
// an exploration from seeds return kExitOk once their checks have passed, without starting.
int ParseAndRun(int argc, char** argv, bool checkOnly) {
  CLI::App app{
      "morwick-sim: runs scenarios on the simulated handset and shows what the program did"};
  app.set_version_flag("--version", std::string(morwick_sim::Version()));
  // No command at all is allowed and means `run`; two commands in one line are an error.
  app.require_subcommand(0, 1);
  // Lets an option unknown to a command be tried on the top level, where the options of run live.
  // The price is that `explore --seed 5` parses, which the check after parsing has to catch.
  app.fallthrough();

  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  RunArgs runArgs;
  std::vector<CLI::Option*> scenarioOptions;
  // The options of a run that take a value, as given before `run` (the first) and after it:
  // both fill one field, so each may be given on one side only.
  std::vector<std::vector<CLI::Option*>> valueOptions;
  // Called once for the top level and once for `run`, both times binding to the same fields. The
  // options are pushed in the same order on each call, since the duplicate check later pairs them
  // by index; a new option with a value must be pushed too, or giving it on both sides goes
  // unnoticed.
  auto addRunOptions = [&runArgs, &scenarioOptions, &valueOptions](CLI::App& where) {
    std::vector<CLI::Option*>& values = valueOptions.emplace_back();
    scenarioOptions.push_back(where.add_option(
        "SCENARIO", runArgs.scenario, "Scenario file (default: the built-in demonstration)"));
    values.push_back(scenarioOptions.back());
    // For CLI11 a check returns the error text, and an empty string means the value is accepted.
    // Without it `--trace ""` would look to Run like no --trace at all.
    const auto notEmpty = [](const std::string& path) {
      return path.empty() ? std::string("the file name is empty") : std::string();
    };
    values.push_back(
        where
            .add_option("--trace", runArgs.trace,
                        "Write the trace as JSON Lines to FILE (- for standard output)")
            ->check(notEmpty));
    values.push_back(where
                         .add_option("--chrome-trace", runArgs.chromeTrace,
                                     "Write the run in the Trace Event Format to FILE")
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
            ->check(notEmpty));
    values.push_back(where
                         .add_option("--report", runArgs.report,
                                     "Write the run's lanes and battery curve as one HTML page "
                                     "to FILE")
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
  explore->add_option("SCENARIO", exploreArgs.scenarios, "Scenario files");
  // Kept because the value alone cannot tell `--seeds 100` from the default of 100, and
  // --systematic must refuse the former.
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
      ->check(CLI::IsMember({"random", "pct"}));
  // Kept so that `--depth 3` without PCT can be refused although 3 is also the default.
  const CLI::Option* exploreDepthOption = AddWholeNumberOption(
      *explore, "--depth", exploreDepth, 1, 20, "With --strategy pct: its depth (default 3)");
  AddWholeNumberOption(*explore, "--jobs", exploreArgs.jobs, 0, kMax,
                       "Parallel runs (default and most: the machine's cores)");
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
      ->check(notEmptyName);
  AddWholeNumberOption(*explore, "--generate", exploreArgs.generate, 0, kMax,
                       "Also run N scenarios written from the seeds; a failing one is shrunk");
  std::string shardText;
  explore->add_option("--shard", shardText, "K/N: run only the K-th of N equal parts of the runs");
  explore->add_option("--summary", exploreArgs.summary, "Write the verdicts as JSON to FILE")
      ->check(notEmptyName);
  // The option helper fills a 64-bit number, so the value goes through this variable, which starts
  // from the default in ExploreArgs and is cast back after parsing. The ceiling of 1000000 keeps
  // that cast exact.
  std::uint64_t shrinkTries = exploreArgs.shrinkTries;
  AddWholeNumberOption(
      *explore, "--shrink-tries", shrinkTries, 0, 1000000,
      "Candidates a shrink of a failed generated run may try (default 3000; 0: none)");
  explore->add_option("--failures-dir", exploreArgs.failuresDir,
                      "Where failed generated scenarios and their shrunk forms go (default "
                      "explore-failures)");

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
          ->check(CLI::IsMember({"threads", "trace", "none"}));
  CompareArgs compareArgs;
  CLI::App* compare = app.add_subcommand(
      "compare",
      "Run a scenario under each set of the program's options and without the program, ranked "
      "by battery life, with what each set costs the user");
  compare->add_option("SCENARIO", compareArgs.scenario, "Scenario file")->required();
  // Each --options takes one word. Without that limit a list option goes on taking words, and in
  // `compare --options "/notify" a.scn` the scenario would end up as a second set.
  compare
      ->add_option("--options", compareArgs.sets,
                   "Also compare this set of options (\"/klsuspend /notify\"); may be given "
                   "more than once")
      ->allow_extra_args(false);
  compare->add_flag("--only", compareArgs.onlyGiven,
                    "Compare only the sets given with --options (and the run without the "
                    "program)");
  AddWholeNumberOption(*compare, "--seed", compareArgs.seed, 0, kMax,
                       "Run every set with this seeded schedule");
  compare
      ->add_option("--power-profile", compareArgs.powerProfile,
                   "Currents and battery capacity (JSON; default: built-in illustrative values)")
      ->check(notEmptyName);
  compare
      ->add_option("--report", compareArgs.report,
                   "Write the scenario's report page, with the table, to FILE")
      ->check(notEmptyName);

  std::vector<std::string> mergeInputs;
  std::string mergeOutput;
  CLI::App* merge = app.add_subcommand(
      "explore-merge", "Add up the JSON summaries of the shards of one exploration");
  merge->add_option("SUMMARY", mergeInputs, "Summary files written by explore --summary")
      ->required();
  merge->add_option("--output", mergeOutput, "Write the total as JSON to FILE")
      ->check(notEmptyName);

  // `--seed= a.scn`: CLI11 takes an empty value after "=" for no value at all and the next word
  // for it, so that the scenario would silently become the seed. An option that takes a value
  // and is given an empty one after "=" is refused, naming it.
  for (int i = 1; i < argc; ++i) {
    // A word qualifies when its first "=" is also its last character: "--seed=" has it at index 6
    // of 7 characters. "--seed=5" and a word with no "=" are passed over, and a bare "--" ends the
    // scan because what follows is no option.
    const std::string_view arg = argv[i];
    if (arg == "--") break;
    const std::size_t equals = arg.find('=');
    if (!arg.starts_with("--") || equals != arg.size() - 1) continue;
    const std::string name(arg.substr(0, equals));
    // This comes before parsing, so the command in use is not known yet and the name is looked up
    // in all of them.
    for (const CLI::App* where : {&app, run, explore, merge, compare}) {
      const CLI::Option* option = where->get_option_no_throw(name);
      // Flags expect no value, so their minimum is 0 and they are left to the parser.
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
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& help) {
    return app.exit(help) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForAllHelp& help) {
    return app.exit(help) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::CallForVersion& version) {
    return app.exit(version) == 0 ? kExitOk : kExitUsage;
  } catch (const CLI::ParseError& error) {
    // Printed here rather than by CLI11, so that what the user typed reaches the terminal with
    // its control characters escaped.
    Complain(EscapeControls(error.what()));
    std::cerr << "Run with --help for more information.\n";
    return kExitUsage;
  }
  // Counts appearances and not contents, so an empty scenario name still counts as given, on
  // either side of `run`.
  for (const CLI::Option* option : scenarioOptions) runArgs.scenarioGiven |= option->count() > 0;
  // `morwick-sim a.scn run b.scn` or `--trace x run --trace y`: the later one would silently
  // replace the earlier, which would never be run or written.
  for (std::size_t i = 0; i < valueOptions.front().size(); ++i) {
    const CLI::Option* before = valueOptions[0][i];
    const CLI::Option* after = valueOptions[1][i];
    // Both options write one field, so the counts are the only trace of the value that was
    // replaced. For a scenario the message quotes both names; for an option its name is enough.
    if (before->count() > 0 && after->count() > 0) {
      const bool scenario = before == scenarioOptions.front();
      Complain((scenario
                    ? std::string("two scenarios given, ") + Quoted(before->results().front()) +
                          " before \"run\" and " + Quoted(after->results().front()) +
                          " after it: give one"
                    : before->get_name() + " given before \"run\" and after it: give it once"));
      return kExitUsage;
    }
  }
  // `morwick-sim --seed 5 explore ...`, or `explore ... --seed 5`, which CLI11 hands on to the
  // tool's own options: those are run's, which explore never reads; taken silently, the user
  // would think them used.
  if (*merge || *explore || *compare) {
    const std::string command = *merge ? "explore-merge" : *explore ? "explore" : "compare";
    // Goes through the top level's options only; a command's own are held by that command. A word
    // before the command lands in the scenario option, which gets its own advice, since "does not
    // take SCENARIO" would not help.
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
        why.append(command)
            .append(" does not take ")
            .append(option->get_name())
            .append(", an option of run (see morwick-sim ")
            .append(command)
            .append(" --help)");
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
    // Registered as inputs so that --summary cannot be pointed at a file the exploration is about
    // to read.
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
    // An empty text leaves the shard fields at their defaults; otherwise ParseShard fills both
    // from a form such as "2/4".
    if (!shardText.empty() && !ParseShard(shardText, exploreArgs.shard, exploreArgs.shards)) {
      Complain("--shard must be K/N with 1 <= K <= N, found \"" + EscapeControls(shardText) + "\"");
      return kExitUsage;
    }
    // Has to come before the --systematic tests, which recognise PCT by a depth above 0.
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
      // Picks the first option that clashes, so one is named at a time. Most are judged by value:
      // `--faults 0` and `--shard 1/1` change nothing and pass, while --seeds is refused even at
      // its default number.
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
      // One word of --cut sets two fields: "threads" gives cut with kThreads, "trace" gives cut
      // with kTrace, and "none" turns cutting off, with the key left at kThreads.
      systematicArgs.cut = cutText != "none";
      systematicArgs.contractFaults = exploreArgs.contractFaults;
      systematicArgs.key = cutText == "trace" ? StateKey::kTrace : StateKey::kThreads;
      systematicArgs.jobs = exploreArgs.jobs;
      systematicArgs.failuresDir = exploreArgs.failuresDir;
      systematicArgs.shrinkTries = exploreArgs.shrinkTries;
      return ExploreSystematic(systematicArgs);
    }
    // Reached only without --systematic. Counts are tested, not values, so `--bound 2` is refused
    // too although 2 is the default.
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
  // Tested before the scenario is read, so only a seed on the command line counts here.
  if (runArgs.strategy == "pct" && !runArgs.seed) {
    Complain("--strategy pct needs --seed");
    return kExitUsage;
  }
  if (checkOnly) return kExitOk;
  return Run(runArgs);
}

}  // namespace

// The descriptors are reserved before anything can open a file. The flush comes after the guarded
// job and can override its status: a run that returned 0 or 1 becomes 2 when its text did not
// reach standard output.
int Main(int argc, char** argv) {
  ReserveStandardDescriptors();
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

// Last resort for an exception that no handler caught, or for a terminate without one, in which
// case the first text is printed. The message is written with fwrite, and _Exit then ends the
// process without running destructors or exit handlers.
[[noreturn]] void Terminate() {
  const char* what = "the run could not go on";
  if (std::exception_ptr current = std::current_exception()) {
    // Set before the rethrow, so the catch-all below has nothing left to do: a thrown object that
    // is not a std::exception keeps this text.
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

// The handler serves the whole process, so it also covers what RunGuarded cannot: an exception
// leaving another thread's function or a noexcept one.
void InstallTerminateHandler() {
  std::set_terminate(Terminate);
}

// Turns an exception from `body` into a message and status 2, so a failure of the tool is not
// mistaken for a defect found, which is 1. bad_alloc is caught before std::exception, its base, to
// get its own wording.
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
