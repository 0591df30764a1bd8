/*
 * Runs one scenario under several sets of key-lock options, and once without the program, then
 * ranks the runs by estimated battery life and lists what each costs the user. Compare checks the
 * inputs, has RunComparison simulate the variants, prints the rows and, when asked, writes a
 * report page. WithOptions builds a variant by rewriting command lines, and the trace of its run
 * feeds both the energy estimate and CostsOf. OptionSetName gives a set its canonical name, which
 * serves to drop duplicates and to mark the scenario's own set. The table and the report data
 * share the same text helpers, so their figures agree.
 */
#include "morwick-sim/compare.h"

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "morwick-sim/energy_report.h"
#include "morwick-sim/input_file.h"
#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/output_file.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/trace_facts.h"
#include "morwick-sim/utf8.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDefect = 1;
constexpr int kExitUsage = 2;

// The program's own splitting: tokens are runs of characters other than a space.
std::vector<std::u16string_view> Tokens(std::u16string_view text) {
  // The views point into the caller's text, which must outlive them. Leading, trailing and
  // repeated spaces yield no empty tokens.
  std::vector<std::u16string_view> tokens;
  std::size_t at = 0;
  while (at < text.size()) {
    if (text[at] == u' ') {
      ++at;
      continue;
    }
    std::size_t end = text.find(u' ', at);
    if (end == std::u16string_view::npos) end = text.size();
    tokens.push_back(text.substr(at, end - at));
    at = end;
  }
  return tokens;
}

// Matches whole tokens exactly, case included. OptionSetName handles the same five spellings; an
// option added here but not there would still show in its name, but in the order given and with
// repeats kept.
bool IsKeyLockOption(std::u16string_view token) {
  return token == u"/keylock" || token == u"/klsuspend" || token == u"/klscreenoff" ||
         token == u"/klforce" || token == u"/wlan_reconnect";
}

// The token after one of these is its value, even when it looks like an option. Code that walks a
// command line has to step over both together.
bool TakesValue(std::u16string_view token) {
  return token == u"/w" || token == u"/i";
}

bool IsProgram(const step::Run& run) {
  // The converted path needs a name of its own because the view passed on the next line points
  // into it.
  const std::string path = sim::Utf8(run.path);
  return meaning::IsProgramPath(std::string_view(path));
}

// The key-lock options of the scenario's first start of the program.
std::optional<std::u16string> ScenariosSet(const Scenario& scenario) {
  // Stops at the first start of the program, whatever later starts use. An empty string means it
  // is started without key-lock options, while nullopt means it is never started; RunComparison
  // treats the two differently.
  for (const Step& step : scenario.steps) {
    const auto* run = StepAs<step::Run>(step.action);
    if (run == nullptr || !IsProgram(*run)) continue;
    std::u16string set;
    std::vector<std::u16string_view> tokens = Tokens(run->commandLine);
    for (std::size_t i = 0; i < tokens.size(); ++i) {
      if (TakesValue(tokens[i])) {
        // Skips the value, so "/w /keylock /klforce" yields just "/klforce". If the option is the
        // last token, the index passes the end and the loop finishes.
        ++i;
      } else if (IsKeyLockOption(tokens[i])) {
        set.append(set.empty() ? u"" : u" ").append(tokens[i]);
      }
    }
    return set;
  }
  return std::nullopt;
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return buffer;
}

std::string Pad(std::string text, std::size_t width) {
  // Text already as wide as the column is kept whole, and the test also keeps the unsigned
  // subtraction from wrapping.
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string PadLeft(std::string text, std::size_t width) {
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  return text;
}

std::string Times(std::uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string LifeText(const BatteryLife& life) {
  // An absent duration means the run used no charge, so there is no finite life to print.
  // RunComparison ranks such a row first.
  return life.ms ? Hours(*life.ms) : "no charge drawn";
}

std::string PercentText(std::uint64_t charge, const PowerProfile& profile) {
  return Fixed(100.0 * static_cast<double>(charge) / static_cast<double>(CapacityOf(profile)), 2) +
         " %";
}

}  // namespace

// Drops the key-lock options already present and appends the new ones at the end, keeping the
// other tokens in order with single spaces between them. "/w 5 /keylock /x" with "/klsuspend"
// becomes "/w 5 /x /klsuspend".
std::u16string WithKeyLockOptions(std::u16string_view commandLine, std::u16string_view options) {
  std::u16string out;
  auto add = [&out](std::u16string_view token) {
    if (!out.empty()) out += u' ';
    out += token;
  };
  std::vector<std::u16string_view> tokens = Tokens(commandLine);
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (IsKeyLockOption(tokens[i])) continue;
    add(tokens[i]);
    // "/w /keylock": the program takes /keylock for the seconds, so it is no option here either.
    if (TakesValue(tokens[i]) && i + 1 < tokens.size()) add(tokens[++i]);
  }
  for (std::u16string_view token : Tokens(options)) add(token);
  return out;
}

// Two sets with the same name count as the same set, so order, repeats and the /keylock spelling
// must not matter: "/klforce /keylock" and "/klsuspend /klforce" both give "/klsuspend /klforce".
// Tokens it does not know are kept at the end in the order given.
std::string OptionSetName(std::u16string_view options) {
  bool suspend = false, screenOff = false, force = false, reconnect = false;
  std::string rest;
  for (std::u16string_view token : Tokens(options)) {
    if (token == u"/keylock" || token == u"/klsuspend") {
      suspend = true;
    } else if (token == u"/klscreenoff") {
      screenOff = true;
    } else if (token == u"/klforce") {
      force = true;
    } else if (token == u"/wlan_reconnect") {
      reconnect = true;
    } else {
      rest += " " + sim::Utf8(token);
    }
  }
  // Suspend wins over screen-off when both are present, so "/klscreenoff /klsuspend" is named
  // "/klsuspend".
  std::string name = suspend ? "/klsuspend" : screenOff ? "/klscreenoff" : "";
  if (force) name += " /klforce";
  if (reconnect) name += " /wlan_reconnect";
  name += rest;
  // Every part after the first option brings its own leading space. With neither suspend nor
  // screen-off, "/klforce" alone would otherwise be named " /klforce" and match nothing typed
  // without the space.
  if (!name.empty() && name.front() == ' ') name.erase(0, 1);
  return name;
}

Scenario WithOptions(const Scenario& scenario, std::u16string_view options) {
  Scenario out = scenario;
  // Every start of the program gets the same options, not just the first, and starts of other
  // programs stay as they are. The caller's scenario is untouched because the steps changed belong
  // to the copy.
  for (Step& step : out.steps) {
    const auto* run = StepAs<step::Run>(step.action);
    if (run != nullptr && IsProgram(*run)) {
      // The new Run is built in full from the old one before the assignment replaces the action
      // that run points into.
      step.action =
          Boxed<step::Run>(step::Run{run->path, WithKeyLockOptions(run->commandLine, options)});
    }
  }
  return out;
}

// Walks the trace once, in time order, carrying the state of the key lock and the radio from line
// to line. The time with Wi-Fi off while unlocked is summed from intervals that open and close as
// that state changes.
UserCosts CostsOf(const sim::TraceLines& lines) {
  UserCosts costs;
  bool locked = false;
  bool radioOn = false;
  bool offByProgram = false;
  std::uint64_t since = 0;  // when the radio went off with the keys unlocked
  // True while the radio is off through the program and the keys are unlocked. It starts false,
  // since a radio that is off at the start was not switched off by the program.
  auto offUnlocked = [&] { return !radioOn && offByProgram && !locked; };
  for (const sim::TraceLine& line : lines) {
    if (line.isCall) continue;
    // Taken before the line changes the state, so that the comparison below sees the change this
    // line makes.
    const bool wasOffUnlocked = offUnlocked();
    std::string_view name = line.name;
    if (name == sim::event::kKeyLock) {
      locked = Field(line, "locked") == true;
    } else if (name == sim::event::kResume) {
      if (locked) ++costs.wakesWhileLocked;
    } else if (name == sim::event::kClock) {
      if (locked && Field(line, "shown") == true) ++costs.clocksWhileLocked;
    } else if (name == sim::event::kDialupHangUp) {
      ++costs.dialupHangUps;
    } else if (name == sim::event::kWlanPower || name == sim::event::kWlanRadio) {
      radioOn = Field(line, "on") == true;
      // Only the program powers the radio off through the device's own call.
      offByProgram = !radioOn && Field(line, "cause") == "WLanPowOff";
      if (offByProgram) ++costs.wifiPowerOffs;
    } else {
      continue;
    }
    // An interval opens when the condition turns true and closes when it turns false, through a
    // lock, the radio coming on or an off with another cause. Off at 1000 ms and locked at 91000
    // ms adds 90000.
    if (!wasOffUnlocked && offUnlocked()) since = line.t;
    if (wasOffUnlocked && !offUnlocked()) costs.wifiOffUnlockedMs += line.t - since;
  }
  // An interval still open when the trace ends is counted up to the last line.
  if (offUnlocked() && !lines.empty()) costs.wifiOffUnlockedMs += lines.back().t - since;
  return costs;
}

std::string DescribeCosts(const UserCosts& costs) {
  std::vector<std::string> parts;
  // Speaks up only when clocks fall short of wake-ups, which also keeps the difference from going
  // below zero. Five wake-ups with three clocks give "no clock at 2 of 5 wake-ups while locked".
  if (costs.clocksWhileLocked < costs.wakesWhileLocked) {
    parts.push_back("no clock at " +
                    std::to_string(costs.wakesWhileLocked - costs.clocksWhileLocked) + " of " +
                    Times(costs.wakesWhileLocked, "wake-up", "wake-ups") + " while locked");
  }
  if (costs.dialupHangUps > 0) {
    parts.push_back("dial-up hung up " + Times(costs.dialupHangUps, "time", "times"));
  }
  if (costs.wifiPowerOffs > 0) {
    parts.push_back("Wi-Fi switched off " + Times(costs.wifiPowerOffs, "time", "times") +
                    (costs.wifiOffUnlockedMs >= 60'000
                         ? ", off " + Hours(costs.wifiOffUnlockedMs) + " while unlocked"
                         : ", back at each unlock"));
  }
  if (parts.empty()) return "nothing";
  std::string out = parts.front();
  for (std::size_t i = 1; i < parts.size(); ++i) out += "; " + parts[i];
  return out;
}

std::vector<std::u16string> StandardOptionSets() {
  return {u"", u"/klscreenoff", u"/klscreenoff /klforce", u"/klsuspend",
          u"/klsuspend /wlan_reconnect"};
}

std::vector<ComparisonRow> RunComparison(const Scenario& scenario, std::string_view text,
                                         const std::vector<std::u16string>& sets,
                                         const RunOptions& options, const PowerProfile& profile,
                                         bool addOwn) {
  // The scenario's own set is needed even when addOwn is false, because a given set that matches
  // it is still marked as the scenario's.
  const std::optional<std::u16string> own = ScenariosSet(scenario);
  if (!own) throw std::invalid_argument("the scenario never starts \\Windows\\Morwick.exe");
  std::vector<std::u16string> toRun = sets;
  const std::string ownName = OptionSetName(*own);
  if (addOwn && std::none_of(toRun.begin(), toRun.end(), [&](const std::u16string& set) {
        return OptionSetName(set) == ownName;
      })) {
    toRun.push_back(*own);
  }
  std::vector<ComparisonRow> rows;
  // Every variant runs with the same text and run options, seed included, so the rows differ by
  // their scenario. The row copies out what it needs, because the trace belongs to outcome and
  // goes away with it.
  auto measure = [&](ComparisonRow row, const Scenario& variant) {
    RunOutcome outcome = RunScenario(variant, text, options);
    const sim::TraceLines& lines = outcome.handset->trace().Lines();
    row.estimate = EstimateEnergy(lines, profile, false);
    row.life = BatteryLifeOf(row.estimate, profile);
    row.costs = CostsOf(lines);
    for (const auto& defect : outcome.handset->Defects()) {
      row.defects.push_back(FormatTime(defect.t) + ": " + EscapeControls(defect.what));
    }
    rows.push_back(std::move(row));
  };
  for (const std::u16string& set : toRun) {
    ComparisonRow row;
    row.options = OptionSetName(set);
    // The first set of a given name is run and later ones are skipped: "/keylock" given by the
    // user adds no row beside the standard "/klsuspend".
    if (std::any_of(rows.begin(), rows.end(),
                    [&](const ComparisonRow& r) { return r.options == row.options; })) {
      continue;
    }
    row.scenarios = row.options == ownName;
    measure(std::move(row), WithOptions(scenario, set));
  }
  // Added after the loop, so it is present whatever sets were asked for, and ranked with the
  // others as a baseline.
  ComparisonRow bare;
  bare.options = "without Morwick";
  bare.program = false;
  measure(std::move(bare), WithoutProgram(scenario));
  std::stable_sort(rows.begin(), rows.end(), [](const ComparisonRow& a, const ComparisonRow& b) {
    // No charge drawn lasts for ever.
    const std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
    // A missing life counts as the largest value and so sorts first. Rows with equal lives keep
    // the order in which they were run.
    return a.life.ms.value_or(most) > b.life.ms.value_or(most);
  });
  return rows;
}

std::string FormatComparison(const std::vector<ComparisonRow>& rows, const PowerProfile& profile) {
  std::string out;
  // The heading reads the first row, so an empty list has to leave here.
  if (rows.empty()) return out;
  out += "options ranked by battery life (" + FormatTime(rows.front().estimate.durationMs) +
         " of virtual time; battery " + Fixed(static_cast<double>(profile.batteryUAh) / 1000.0, 0) +
         " mAh";
  if (!profile.about.empty()) out += "; profile: " + EscapeControls(profile.about);
  out += ")\n";
  std::size_t width = std::string("options").size();
  for (const ComparisonRow& row : rows) {
    // Measures the name as it will be printed, escaped and with two more characters for the " *"
    // mark, so that the longest name still fits its column.
    width = std::max(width, EscapeControls(row.options.empty() ? "(none)" : row.options).size() +
                                (row.scenarios ? 2 : 0));
  }
  out += "   " + Pad("options", width) + "  battery life   average  charge used (% of battery)  " +
         "what it costs the user\n";
  std::size_t rank = 0;
  for (const ComparisonRow& row : rows) {
    std::string name = row.options.empty() ? "(none)" : EscapeControls(row.options);
    if (row.scenarios) name += " *";
    const std::uint64_t charge = row.estimate.Total();
    // The rank is just the position in the list, so the rows must arrive already sorted, as
    // RunComparison returns them.
    out += PadLeft(std::to_string(++rank), 2) + " " + Pad(name, width) + "  " +
           Pad(LifeText(row.life), 13) + PadLeft(Fixed(row.life.averageMilliAmps, 2) + " mA", 10) +
           "  " +
           Pad(PadLeft(Fixed(MilliAmpHours(charge), 2) + " mAh", 11) +
                   PadLeft(PercentText(charge, profile), 9),
               29) +
           DescribeCosts(row.costs) + "\n";
  }
  if (std::any_of(rows.begin(), rows.end(), [](const ComparisonRow& r) { return r.scenarios; })) {
    out += "(* the options the scenario starts the program with)\n";
  }
  out += "(a battery life longer than the run counts the run's average current past its end)\n";
  return out;
}

sim::Json ComparisonData(const std::vector<ComparisonRow>& rows, const PowerProfile& profile) {
  sim::Json out = sim::Json::array();
  for (const ComparisonRow& row : rows) {
    const std::uint64_t charge = row.estimate.Total();
    out.push_back(sim::Json{
        {"options", row.options.empty() ? "(none)" : row.options},
        {"program", row.program},
        {"scenarios", row.scenarios},
        {"life", LifeText(row.life)},
        {"average", Fixed(row.life.averageMilliAmps, 2) + " mA"},
        {"charge", Fixed(MilliAmpHours(charge), 2) + " mAh"},
        {"percent", PercentText(charge, profile)},
        {"costs", DescribeCosts(row.costs)},
    });
  }
  return out;
}

int Compare(const CompareArgs& args) {
  // Prints the message and hands back the usage status, so a failure can be reported and returned
  // in one statement.
  auto complain = [](std::string_view message) {
    std::cerr << "morwick-sim: " << message << "\n";
    return kExitUsage;
  };
  std::string error;
  std::optional<LoadedScenario> loaded = LoadScenarioFile(args.scenario, error);
  if (!loaded) {
    std::cerr << error << "\n";
    return kExitUsage;
  }
  // Gathers every file the run reads, so that a --report path naming one of them is refused before
  // the report is opened.
  std::vector<NamedPath> inputs{{"the scenario file", args.scenario}};
  for (const auto& host : loaded->scenario.hostFiles) {
    inputs.push_back({"the host file", host.string()});
  }
  if (!args.powerProfile.empty()) inputs.push_back({"the power profile", args.powerProfile});
  std::unique_ptr<OutputFile> report;
  if (!args.report.empty()) {
    if (auto clash = FindOutputClash({{"--report", args.report}}, inputs)) return complain(*clash);
    if (NamesStandardOutput(args.report)) {
      return complain("--report " + EscapeControls(args.report) +
                      " and the table would both go to standard output: give --report a file");
    }
  }
  std::optional<PowerProfile> profile;
  try {
    profile = LoadPowerProfile(args.powerProfile);
  } catch (const ProfileError& failure) {
    std::cerr << EscapeControls(failure.what()) << "\n";
    return kExitUsage;
  }
  std::vector<std::u16string> sets;
  if (!args.onlyGiven) sets = StandardOptionSets();
  for (const std::string& set : args.sets) sets.push_back(Utf8ToUtf16(set));
  // Opened after the scenario and profile have loaded, so a mistake in either leaves the report
  // path alone, but before the simulations, so a path that cannot be opened is refused without
  // waiting for them.
  if (!args.report.empty()) {
    report = OutputFile::Open(args.report, error);
    if (!report) {
      return complain("cannot open --report " + EscapeControls(args.report) + ": " + error);
    }
  }
  RunOptions options;
  options.seed = args.seed;
  std::vector<ComparisonRow> rows;
  try {
    rows = RunComparison(loaded->scenario, loaded->text, sets, options, *profile, !args.onlyGiven);
  } catch (const std::invalid_argument& failure) {
    return complain(EscapeControls(args.scenario) + ": " + failure.what() +
                    ", so there is nothing to compare");
  }
  std::cout << "compare: " << EscapeControls(args.scenario) << "\n"
            << FormatComparison(rows, *profile);
  // A set under which the program misbehaves is no choice at all, whatever it saves.
  bool defects = false;
  for (const ComparisonRow& row : rows) {
    for (const std::string& defect : row.defects) {
      std::cerr << "morwick-sim: defect in the run with "
                << (row.options.empty() ? std::string("no option") : EscapeControls(row.options))
                << ", at " << defect << "\n";
      defects = true;
    }
  }
  if (report) {
    // The page draws the scenario as written, beside the run without the program.
    RunOutcome run = RunScenario(loaded->scenario, loaded->text, options);
    RunOutcome bare = RunScenario(WithoutProgram(loaded->scenario), loaded->text, options);
    // These refer to traces held by the two outcomes, which must stay alive until the page is
    // rendered.
    const sim::TraceLines& lines = run.handset->trace().Lines();
    const sim::TraceLines& bareLines = bare.handset->trace().Lines();
    EnergyEstimate with = EstimateEnergy(lines, *profile, true);
    EnergyEstimate without = EstimateEnergy(bareLines, *profile, true);
    report->Write(RenderEnergyReport(args.scenario, lines, bareLines, with, without, *profile,
                                     ComparisonData(rows, *profile)));
    // A report that could not be written returns 2 even if defects were found; those have already
    // been printed by then.
    if (!report->Close()) {
      return complain("cannot write the report to " + report->name() + ": " + report->error() +
                      " (the output is incomplete)");
    }
  }
  return defects ? kExitDefect : kExitOk;
}

}  // namespace morwick::tool
