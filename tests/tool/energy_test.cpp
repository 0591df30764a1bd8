// The energy estimate: exact charges from a known trace, the run without the program equal to a
// scenario written without it, no saving where nothing is locked, and the lanes of the report.
#include "morwick-sim/energy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <optional>
#include <set>
#include <sstream>
#include <string>

#include "morwick-sim/cli.h"
#include "morwick-sim/energy_report.h"
#include "morwick-sim/explore.h"
#include "morwick-sim/runner.h"
#include "support/scenario_run.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::Component;
using morwick::tool::EnergyEstimate;
using morwick::tool::EstimateEnergy;
using morwick::tool::PowerProfile;
using testing_support::Actor;
using testing_support::RunScenarioText;
using testing_support::TraceBuilder;

// Charge is stored in one array indexed by the enum's value, so the cast picks a component's slot.
// The unit is µA·ms, current times time, which is why the expectations below are written as
// milliseconds times microamps.
std::uint64_t Of(const EnergyEstimate& e, Component c) {
  return e.charge[static_cast<std::size_t>(c)];
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string and no error. The tests that compare a text with its stripped form would notice, since an
// empty text stripped is still empty and their ASSERT_NE fails.
std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Round currents, no two alike, so that a wrong total can be traced to the state that was charged
// wrongly. The names ending in UA are currents drawn over time, those ending in UAms are a charge
// for each packet. The battery of 1'000'000 µAh is 1000 mAh, far more than the short runs here
// draw.
PowerProfile SimpleProfile() {
  PowerProfile p;
  p.batteryUAh = 1'000'000;
  p.systemAwakeUA = 10'000;
  p.systemSuspendedUA = 1'000;
  p.displayBacklightUA = 100'000;
  p.displayDimmedUA = 30'000;
  p.wifiAwakeUA = 50'000;
  p.wifiSuspendedUA = 4'000;
  p.wifiPacketUAms = 2'000'000;
  p.dialupAwakeUA = 80'000;
  p.dialupSuspendedUA = 8'000;
  p.dialupPacketUAms = 3'000'000;
  p.clockUA = 20'000;
  p.ledUA = 6'000;
  return p;
}

// One 20 s run in which the states overlap, so each component must be timed by itself. The trace
// names no state for time 0: the estimate starts awake with the backlight on, and the first second
// is charged that way.
TEST(Energy, ChargesEachComponentForTheTimeItSpentInEachState) {
  const Actor hs;
  TraceBuilder t;
  // Idle darkens the display but leaves the system awake, so the two components part here: the
  // display stops drawing at 1 s, the system goes on at the awake current until the suspend at 3
  // s.
  t.At(1000).Event(hs, "power", {{"state", "idle"}});
  t.At(3000).Event(hs, "power", {{"state", "suspend"}}).Event(hs, "suspend");
  t.At(4000).Event(hs, "led", {{"led", 1}, {"state", "blink"}});  // 9 s blinking
  t.At(13000).Event(hs, "resume").Event(hs, "power", {{"state", "on"}});
  t.At(13000).Event(hs, "clock", {{"shown", true}}).Event(hs, "dialup", {{"up", true}});
  // The counts are rates per second that hold until something changes them, and both directions
  // are charged: 1 sent and 1 received over the 5 s the link is up make the 10 packets expected
  // below.
  t.At(13000).Event(hs, "traffic", {{"link", "dialup"}, {"sent", 1}, {"received", 1}});
  t.At(14000).Event(hs, "wlan-power", {{"on", true}});
  t.At(14000).Event(hs, "traffic", {{"link", "wifi"}, {"sent", 5}, {"received", 5}});
  t.At(15000).Event(hs, "clock", {{"shown", false}});
  t.At(16000).Event(hs, "power", {{"state", "useridle"}});
  // The hang-up event alone must end the dial-up stretch, as no "dialup" event with up false
  // follows. From 13 s to 18 s is the 5 s charged below; if the hang-up were missed, the link
  // would be charged to 20 s.
  t.At(18000).Event(hs, "dialup-hangup");
  t.At(20000).Event(hs, "run-end");
  EnergyEstimate e = EstimateEnergy(t.Lines(), SimpleProfile(), false);

  EXPECT_EQ(e.durationMs, 20'000u);
  // Awake from 0 to 3 s and from 13 to 20 s, suspended from 3 to 13 s.
  EXPECT_EQ(Of(e, Component::System), 10'000u * 10'000 + 10'000u * 1'000) << "10 s each way";
  EXPECT_EQ(Of(e, Component::Display), 4'000u * 100'000 + 4'000u * 30'000)
      << "backlight 0-1 s and 13-16 s, dimmed 16-20 s, dark while idle and suspended";
  // The radio is still on when the run ends, so the end of the run must close its stretch: 14 s to
  // 20 s.
  EXPECT_EQ(Of(e, Component::WifiRadio), 6'000u * 50'000);
  EXPECT_EQ(e.wifiPackets, 60u) << "10 a second for 6 s";
  EXPECT_EQ(Of(e, Component::WifiTraffic), 60u * 2'000'000);
  EXPECT_EQ(Of(e, Component::DialupLink), 5'000u * 80'000);
  EXPECT_EQ(e.dialupPackets, 10u);
  EXPECT_EQ(Of(e, Component::DialupTraffic), 10u * 3'000'000);
  // Shown from 13 s to 15 s.
  EXPECT_EQ(Of(e, Component::Clock), 2'000u * 20'000);
  // No event turns the LED off, so it is charged from 4 s to the end at 20 s, through the suspend
  // and past the resume. Half of the profile's 6'000 µA gives the 3'000.
  EXPECT_EQ(Of(e, Component::Leds), 16'000u * 3'000) << "a blinking LED draws half";
}

// Here a "wlan-radio" event turns the radio on, where the test above used "wlan-power"; both must
// start the charge. The radio stays on through the suspend and only its current changes: 2 s at
// 50'000 µA, then 5 s at 4'000.
TEST(Energy, RadiosDrawTheirSuspendedCurrentAndMoveNothingWhileSuspended) {
  const Actor hs;
  TraceBuilder t;
  t.At(0).Event(hs, "wlan-radio", {{"on", true}, {"cause", "registry"}});
  t.At(0).Event(hs, "traffic", {{"link", "wifi"}, {"sent", 50}, {"received", 50}});
  t.At(2000).Event(hs, "power", {{"state", "suspend"}}).Event(hs, "suspend");
  t.At(7000).Event(hs, "run-end");
  EnergyEstimate e = EstimateEnergy(t.Lines(), SimpleProfile(), false);
  EXPECT_EQ(Of(e, Component::WifiRadio), 2'000u * 50'000 + 5'000u * 4'000);
  // 100 packets a second for the 2 s awake. The rate is never set to zero, so counting on through
  // the suspend would give 700.
  EXPECT_EQ(e.wifiPackets, 200u);
}

// How long a full battery lasts: the moment it ran empty inside the run (the charge comes to the
// capacity part-way through a stretch), or the run stretched at its average current.
TEST(Energy, BatteryLifeIsWhenTheBatteryRanEmptyOrTheRunAtItsAverageCurrent) {
  // The two kinds of answer round differently. The moment of running empty is the first whole
  // millisecond at which the charge reaches the capacity: 3.6e9 / 110'000 is 32'727.3, so 32'728.
  // The stretched life is cut down: 3.6e12 / 110'000 is 32'727'272.7, so 32'727'272. A run of no
  // length has no average current, hence no life at all instead of a division by zero.
  const Actor hs;
  struct Case {
    const char* what;
    std::uint64_t batteryUAh;
    std::uint64_t suspendAt;  // 0: never
    std::uint64_t endAt;
    std::optional<std::uint64_t> lifeMs;
    bool emptyWithinRun;
  };
  // Awake with the backlight on: 110 mA; suspended: 1 mA. 1 mAh is 3.6e9 µA·ms.
  const Case cases[] = {
      {"empty at 3.6e9 / 110 mA, rounded up", 1'000, 0, 60'000, 32'728, true},
      {"empty in the suspended stretch: 1.1e9 in 10 s, 2.5e9 more at 1 mA", 1'000, 10'000,
       3'000'000, 2'510'000, true},
      {"the run's 20 s at 110 mA stretched over 1000 mAh", 1'000'000, 0, 20'000, 32'727'272, false},
      {"an empty run draws nothing", 1'000, 0, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    TraceBuilder t;
    // A suspend time of 0 stands for no suspend, so this table cannot describe a run suspended
    // from its first moment.
    if (c.suspendAt != 0) {
      t.At(c.suspendAt).Event(hs, "power", {{"state", "suspend"}}).Event(hs, "suspend");
    }
    t.At(c.endAt).Event(hs, "run-end");
    // Only the capacity differs between the cases; the currents stay those the expected times were
    // worked out from.
    PowerProfile profile = SimpleProfile();
    profile.batteryUAh = c.batteryUAh;
    const EnergyEstimate e = EstimateEnergy(t.Lines(), profile, false);
    const morwick::tool::BatteryLife life = morwick::tool::BatteryLifeOf(e, profile);
    EXPECT_EQ(life.ms, c.lifeMs) << c.what;
    EXPECT_EQ(life.emptyWithinRun, c.emptyWithinRun) << c.what;
    // The estimate itself records the moment the battery ran empty, and it must be set in just the
    // cases where the battery life says so.
    EXPECT_EQ(e.emptyAtMs.has_value(), c.emptyWithinRun) << c.what;
  }
}

// Two runs of an hour, one drawing 110 mA and one 1 mA, stand in for the day with and without the
// program. On 55 mAh the first is empty after 30 min. The second uses 1 mAh of the 55, which
// leaves 98.2 %, and stretches to 55 h. The gain is 54 h 30 min, and 55 h over half an hour is 110
// times.
TEST(Energy, BatteryLifeLinesSayWhatTheProgramAddsOrTakes) {
  const Actor hs;
  TraceBuilder lit;
  lit.At(3'600'000).Event(hs, "run-end");  // an hour at 110 mA
  TraceBuilder dark;
  // The suspend comes at time 0, so the awake stretch before it has no length and adds nothing to
  // the average.
  dark.At(0).Event(hs, "power", {{"state", "suspend"}}).Event(hs, "suspend");
  dark.At(3'600'000).Event(hs, "run-end");  // an hour at 1 mA
  PowerProfile profile = SimpleProfile();
  profile.batteryUAh = 55'000;  // half an hour at 110 mA
  const EnergyEstimate on = EstimateEnergy(lit.Lines(), profile, false);
  const EnergyEstimate off = EstimateEnergy(dark.Lines(), profile, false);
  // The first estimate is the run with the program, the second the run without it. Swapping them
  // below turns the same difference into a loss.
  EXPECT_EQ(morwick::tool::FormatBatteryLife(off, on, profile),
            "battery life on this day, from a full 55 mAh battery\n"
            "  with Morwick   55 h 0 min     (average 1.00 mA; 98.2 % of the battery left at the "
            "end of the run)\n"
            "  without        30 min         (average 110.00 mA; empty at 30:00.000)\n"
            "  Morwick adds   54 h 30 min (110.0 times as long)\n");
  EXPECT_THAT(morwick::tool::FormatBatteryLife(on, off, profile),
              testing::HasSubstr("\n  Morwick takes  54 h 30 min off it\n"));
  const std::pair<std::uint64_t, const char*> hours[] = {
      {0, "under 1 min"},
      {59'999, "under 1 min"},
      {60'000, "1 min"},
      {3'600'000, "1 h 0 min"},
      {46 * 3'600'000 + 39 * 60'000, "46 h 39 min"}};
  // Times are cut to whole minutes, not rounded: 59'999 ms is still under a minute. From an hour
  // up the minutes are given even when they are 0.
  for (const auto& [ms, text] : hours) EXPECT_EQ(morwick::tool::Hours(ms), text) << ms;
}

std::string DayText() {
  return ReadText(std::string(MORWICK_SOURCE_DIR) + "/scenarios/day.scn");
}

// The scenario's own lines that start the program, taken out as a person would in an editor.
std::string WithoutProgramLines(const std::string& text) {
  // Works on the text and not on the parsed scenario, so that the result owes nothing to the
  // tool's own way of removing the program, which it is compared with.
  std::istringstream in(text);
  std::string out, line;
  while (std::getline(in, line)) {
    if (line.find("run \"\\Windows\\Morwick.exe\"") != std::string::npos) continue;
    // Every line kept ends in a newline, even a last line that had none in the input.
    out += line + "\n";
  }
  return out;
}

// Three runs of one day: with the program, with it removed from the parsed scenario, and with its
// lines removed from the text before parsing. The last two must agree in each component, the
// packets and the length, so that the baseline of a comparison is a day that never had the
// program.
TEST(Energy, TheRunWithoutTheProgramIsTheScenarioWrittenWithoutIt) {
  const PowerProfile& profile = morwick::tool::DefaultPowerProfile();
  std::string text = DayText();
  // If the search found nothing to take out, the text "by hand" would still start the program and
  // the comparison below would prove nothing.
  ASSERT_NE(WithoutProgramLines(text), text);
  auto with = RunScenarioText(text);
  auto bare = morwick::tool::RunScenario(morwick::tool::WithoutProgram(with.scenario), text, {});
  auto byHand = RunScenarioText(WithoutProgramLines(text));

  EnergyEstimate withEnergy = EstimateEnergy(with->trace().Lines(), profile, false);
  EnergyEstimate without = EstimateEnergy(bare.handset->trace().Lines(), profile, false);
  EnergyEstimate written = EstimateEnergy(byHand->trace().Lines(), profile, false);
  // Compares the whole array, so two components that are wrong by opposite amounts cannot cancel
  // out as they could in a total.
  EXPECT_EQ(without.charge, written.charge);
  EXPECT_EQ(without.wifiPackets, written.wifiPackets);
  EXPECT_EQ(without.durationMs, written.durationMs);
  EXPECT_EQ(morwick::tool::FormatEnergyComparison(withEnergy, without, profile),
            morwick::tool::FormatEnergyComparison(withEnergy, written, profile));
  // The totals are unsigned, so the order is tested directly and not by the sign of a difference.
  EXPECT_LT(withEnergy.Total(), without.Total());
  EXPECT_THAT(morwick::tool::FormatEnergyComparison(withEnergy, without, profile),
              testing::HasSubstr("Morwick saved "));
}

// The fastest traffic a scenario can give, for a day, at the dearest packet a profile allows,
// is more charge than 64 bits hold: every figure stops at the most, and no sum wraps round to
// less than its parts.
TEST(Energy, ChargeBeyondSixtyFourBitsSaturates) {
  // Traffic runs from 1 s to 86'400 s. About 4.3e9 packets a second over that time is some 3.7e14
  // packets, and at 1e9 µA·ms each about 3.7e23, against the 1.8e19 that 64 bits hold.
  const std::string text = R"(adapter "TIWLN1" medium 1 interface 3
0 phone start
0 wifi on
0 dialup up
1 traffic wifi 4294967295
1 traffic dialup 4294967295
86400 end
)";
  PowerProfile profile = morwick::tool::DefaultPowerProfile();
  profile.wifiPacketUAms = profile.dialupPacketUAms = 1'000'000'000;  // 1000 mAs, the most
  auto run = RunScenarioText(text);
  // The last argument keeps the lanes and the battery curve, which are needed here because the
  // curve's running sum must stop at the limit too.
  const EnergyEstimate estimate = EstimateEnergy(run->trace().Lines(), profile, true);
  constexpr std::uint64_t kMost = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(estimate.charge[static_cast<std::size_t>(Component::WifiTraffic)], kMost);
  EXPECT_EQ(estimate.Total(), kMost);
  ASSERT_FALSE(estimate.battery.empty());
  EXPECT_EQ(estimate.battery.back().second, kMost);
  EnergyEstimate sum = estimate;
  // Adds the second estimate into the first. Both totals are already at the limit, so a plain
  // addition would wrap to a smaller number.
  morwick::tool::AddEstimate(sum, estimate);
  EXPECT_EQ(sum.Total(), kMost);
  // The packet counts are far from the limit, so they must double exactly: only what overflows is
  // held back.
  EXPECT_EQ(sum.wifiPackets, 2 * estimate.wifiPackets);
}

// The program runs with its key lock options, but no line of the scenario locks the handset, so
// the options have nothing to act on. Any difference beyond the LED would be a cost or saving the
// estimate made up.
TEST(Energy, AHandsetThatNeverLocksSavesNothing) {
  const std::string text =
      R"(registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 120
adapter "TIWLN1" medium 1 interface 3
0 phone start
0 wifi on
1 run "\Windows\Morwick.exe" /keylock /notify /wlan_reconnect
20 traffic wifi 40
80 traffic wifi 0
100 key 3
400 wake
1800 end
)";
  const PowerProfile& profile = morwick::tool::DefaultPowerProfile();
  auto with = RunScenarioText(text);
  auto bare = morwick::tool::RunScenario(morwick::tool::WithoutProgram(with.scenario), text, {});
  EnergyEstimate a = EstimateEnergy(with->trace().Lines(), profile, false);
  EnergyEstimate b = EstimateEnergy(bare.handset->trace().Lines(), profile, false);
  // Only the start-up blinks of the LED differ: two of 200 ms.
  EXPECT_EQ(a.Total() - b.Total(), 2u * 200 * profile.ledUA);
  // The run with the program in fact draws slightly more, but the difference is below what two
  // decimals show, and such a difference is worded as a saving of 0.00.
  EXPECT_THAT(morwick::tool::FormatEnergyComparison(a, b, profile),
              testing::HasSubstr("Morwick saved 0.00 mAh over this run (0.00 % of the battery)"));
  // The profile's own words reach the terminal as text, never as its commands.
  PowerProfile told = profile;
  // Holds an escape sequence that clears the screen, a carriage return, and U+009B in its two
  // UTF-8 bytes, a single character that can begin a terminal command just as ESC [ does. Each
  // must come out spelled as visible text.
  told.about = "lab \x1b[2J\rbench\xc2\x9b";
  const std::string shown = morwick::tool::FormatEnergyComparison(a, b, told);
  EXPECT_THAT(shown, testing::HasSubstr("; profile: lab \\x1B[2J\\rbench\\u009B)"));
  // Looks for the raw ESC and carriage return anywhere in the output, not only in the profile's
  // words; the exact text above already covers U+009B.
  EXPECT_EQ(shown.find_first_of("\x1b\r"), std::string::npos);
}

// With a seed both runs use it: the run without the program is the seeded run of the scenario
// written without it.
TEST(Energy, ASeededRunComparesWithTheSameSeed) {
  // Both removals of the program are repeated under a seed. If taking the program out changed how
  // the seed is used, the two runs would drift apart and their charges with them.
  const PowerProfile& profile = morwick::tool::DefaultPowerProfile();
  std::string text = ReadText(std::string(MORWICK_SOURCE_DIR) + "/scenarios/dialup-and-wifi.scn");
  ASSERT_NE(WithoutProgramLines(text), text);
  for (std::uint64_t seed : {3u, 11u}) {
    morwick::tool::RunOptions options;
    // The same options go to all three runs, so the program is the only thing that differs between
    // them.
    options.seed = seed;
    auto with = RunScenarioText(text, options);
    auto bare =
        morwick::tool::RunScenario(morwick::tool::WithoutProgram(with.scenario), text, options);
    auto byHand = RunScenarioText(WithoutProgramLines(text), options);
    EXPECT_EQ(EstimateEnergy(bare.handset->trace().Lines(), profile, false).charge,
              EstimateEnergy(byHand->trace().Lines(), profile, false).charge)
        << "seed " << seed;
  }
}

// Over seeds the figures are per run: the mean run's table and the spread, never a sum (which
// would give shares of the battery past 100 % for a day that uses half of it).
TEST(Energy, ExploreGivesTheMeanRunAndTheSpreadOverTheSeeds) {
  // Explore prints its report to standard output, so the output is captured and searched for the
  // lines that a single run, worked out below, must give.
  morwick::tool::ExploreArgs args;
  const std::string path = std::string(MORWICK_SOURCE_DIR) + "/scenarios/screen-off.scn";
  args.scenarios = {path};
  args.seeds = 3;
  args.jobs = 2;
  args.energy = true;
  testing::internal::CaptureStdout();
  int code = morwick::tool::Explore(args);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_THAT(out, testing::HasSubstr("energy estimate, the mean run of 3 runs"));
  EXPECT_THAT(out, testing::HasSubstr("Morwick saved "));
  EXPECT_THAT(out, testing::HasSubstr(" in the mean run"));
  EXPECT_THAT(out, testing::HasSubstr("spread over the 3 runs"));

  // The mean run's total is the one run's, whichever seeds ran: the scenario is unseeded, so
  // each run is the same.
  const std::string text = ReadText(path);
  auto run = RunScenarioText(text);
  auto bare = morwick::tool::RunScenario(morwick::tool::WithoutProgram(run.scenario), text, {});
  const PowerProfile& profile = morwick::tool::DefaultPowerProfile();
  const EnergyEstimate one = EstimateEnergy(run->trace().Lines(), profile, false);
  const EnergyEstimate oneWithout = EstimateEnergy(bare.handset->trace().Lines(), profile, false);
  std::string table = morwick::tool::FormatEnergyComparison(one, oneWithout, profile);
  // The leading newline makes this find the line that begins with "total" and not the word inside
  // another line. The search for the line's end then starts at 1, to step over that same newline.
  // With no such line, substr throws and the test fails.
  const std::string total = table.substr(table.find("\ntotal"));
  EXPECT_THAT(out, testing::HasSubstr(total.substr(0, total.find('\n', 1))));
  char deviation[64];
  // Equal runs have no spread, so the deviation must print as 0.00 beside the charge of the single
  // run. Summing the three runs would give three times that charge.
  std::snprintf(deviation, sizeof deviation, "charge used %.2f mAh, sd 0.00",
                morwick::tool::MilliAmpHours(one.Total()));
  EXPECT_THAT(out, testing::HasSubstr(deviation));
}

// Counts the trace's events of one name and passes over calls, which share the same list. With a
// field given, only events whose field equals the value count; an event without that field
// compares as null and so does not match true or a string.
std::size_t CountEvents(const sim::TraceLines& lines, const std::string& name,
                        const char* field = nullptr, const sim::Json& value = nullptr) {
  std::size_t n = 0;
  for (const auto& line : lines) {
    if (line.isCall || line.name != name) continue;
    if (!field || line.fields.value(field, sim::Json()) == value) ++n;
  }
  return n;
}

// Counts the stretches of one lane over all its rows, or only those in one state; an empty state
// means any.
std::size_t Stretches(const EnergyEstimate& e, const std::string& lane,
                      const std::string& state = "") {
  for (const auto& l : e.lanes) {
    if (l.id != lane) continue;
    std::size_t n = 0;
    for (const auto& s : l.segments) n += state.empty() || s.state == state;
    return n;
  }
  // A lane that is not there fails the test in its own right. Returning 0 alone could pass
  // unnoticed where the trace holds no such event either.
  ADD_FAILURE() << "no lane " << lane;
  return 0;
}

// The number of stretches in each lane is checked against the events that open them, counted
// straight from the trace. A stretch that was lost, split in two or joined to its neighbour upsets
// the count.
TEST(Energy, TheLanesHoldOneStretchPerEpisodeOfTheRun) {
  auto run = RunScenarioText(DayText());
  const auto& lines = run->trace().Lines();
  EnergyEstimate e = EstimateEnergy(lines, morwick::tool::DefaultPowerProfile(), true);
  // The fixed number ties the test to the scenario: adding or removing a lock in the day means
  // changing it here. It also keeps the next line from comparing nothing with nothing.
  EXPECT_EQ(Stretches(e, "keylock"), 40u);
  EXPECT_EQ(Stretches(e, "keylock"), CountEvents(lines, "key-lock", "locked", true));
  EXPECT_EQ(Stretches(e, "power", "suspend"), CountEvents(lines, "suspend"));
  EXPECT_EQ(Stretches(e, "clock"), CountEvents(lines, "clock", "shown", true));
  EXPECT_EQ(Stretches(e, "dialup"), CountEvents(lines, "dialup", "up", true));
  EXPECT_EQ(Stretches(e, "threads"), CountEvents(lines, "thread-start"));
  EXPECT_EQ(Stretches(e, "wifi"), CountEvents(lines, "wlan-power", "on", true));
  for (const auto& lane : e.lanes) {
    // Within a row, stretches follow one another and never overlap.
    std::map<int, std::uint64_t> rowEnd;
    // Things that go on at the same time, such as several threads, need rows of their own, so the
    // end of the last stretch is kept for each row. A row not seen before starts at 0, which lets
    // its first stretch begin with the run.
    for (const auto& s : lane.segments) {
      EXPECT_LE(s.begin, s.end) << lane.id;
      EXPECT_GE(s.begin, rowEnd[s.row]) << lane.id << " row " << s.row;
      rowEnd[s.row] = s.end;
      EXPECT_LT(s.row, lane.rows);
      // A state already in force at the start has no trace line that began it and carries this
      // marker in place of an index.
      if (s.line != morwick::tool::kStartOfRun) {
        // Must stop the test here, as the next line uses the index to read the trace.
        ASSERT_LT(s.line, lines.size());
        EXPECT_EQ(lines[s.line].t, s.begin) << "a stretch begins with the line that began it";
      }
    }
  }
  // The battery curve only falls, and ends at the total.
  ASSERT_FALSE(e.battery.empty());
  // The curve holds pairs of time and charge used so far, so a battery that empties is a number
  // that grows. Equal neighbours are allowed in both.
  for (std::size_t i = 1; i < e.battery.size(); ++i) {
    EXPECT_LE(e.battery[i - 1].first, e.battery[i].first);
    EXPECT_LE(e.battery[i - 1].second, e.battery[i].second);
  }
  EXPECT_EQ(e.battery.back().second, e.Total());
  // Keeping the lanes changes no figure.
  EXPECT_EQ(EstimateEnergy(lines, morwick::tool::DefaultPowerProfile(), false).charge, e.charge);
}

// The program is started twice: with /notify, which blinks the LED, and nine seconds later without
// options, which brings up the notice in a message box.
TEST(Energy, MessageBoxesAndLedsHaveTheirStretches) {
  // The removal notice, and the start-up blinks of /notify.
  auto run = RunScenarioText(
      "0 phone start\n1 run \"\\Windows\\Morwick.exe\" /notify\n"
      "10 run \"\\Windows\\Morwick.exe\"\n30 end\n");
  const auto& lines = run->trace().Lines();
  EnergyEstimate e = EstimateEnergy(lines, morwick::tool::DefaultPowerProfile(), true);
  // Without at least one box the comparison below would hold for an empty lane.
  ASSERT_GE(CountEvents(lines, "message-box"), 1u);
  EXPECT_EQ(Stretches(e, "boxes"), CountEvents(lines, "message-box"));
  EXPECT_EQ(Stretches(e, "leds"), CountEvents(lines, "led", "state", "on"));
  EXPECT_EQ(Stretches(e, "leds"), 2u);
  // Two blinks of 200 ms at the full LED current: each is a plain on and off, not the blinking
  // state that is charged at half.
  EXPECT_EQ(Of(e, Component::Leds), 2u * 200 * morwick::tool::DefaultPowerProfile().ledUA);
}

// The title is chosen to do harm if put in as it is: it has the characters HTML treats as markup
// and also a marker of the page's own template, which a later replacement could fill in a second
// time.
TEST(Energy, TheReportIsOneSelfContainedPageOfModestSize) {
  std::string text = DayText();
  auto run = RunScenarioText(text);
  auto bare = morwick::tool::RunScenario(morwick::tool::WithoutProgram(run.scenario), text, {});
  const PowerProfile& profile = morwick::tool::DefaultPowerProfile();
  // Lanes are kept for both runs, because the page draws both.
  EnergyEstimate with = EstimateEnergy(run->trace().Lines(), profile, true);
  EnergyEstimate without = EstimateEnergy(bare.handset->trace().Lines(), profile, true);
  std::string page =
      morwick::tool::RenderEnergyReport("day <&> %%TITLE%%.scn", run->trace().Lines(),
                                        bare.handset->trace().Lines(), with, without, profile);
  EXPECT_LT(page.size(), 2u * 1024 * 1024);
  // The page must open from a single file with no network, so it may not fetch a script, a style
  // sheet or anything over https.
  EXPECT_EQ(page.find("<script src"), std::string::npos);
  EXPECT_EQ(page.find("<link"), std::string::npos);
  EXPECT_EQ(page.find("https://"), std::string::npos);
  EXPECT_EQ(page.find("%%"), std::string::npos) << "every marker filled, the title's escaped";
  EXPECT_THAT(page, testing::HasSubstr("<h1>day &lt;&amp;&gt; &#37;&#37;TITLE&#37;&#37;.scn</h1>"));
  // The data sit in one script element that nothing in them can close.
  auto open = page.find("<script type=\"application/json\" id=\"report-data\">");
  ASSERT_NE(open, std::string::npos);
  auto dataStart = page.find('>', open) + 1;
  // The slice ends at the first closing tag. If the data held one, the slice would be cut short
  // and the parse below would throw.
  auto dataEnd = page.find("</script>", dataStart);
  auto data = sim::Json::parse(page.substr(dataStart, dataEnd - dataStart));
  // With no < at all in the data, neither a closing tag nor a comment opener can appear there,
  // whatever the trace or the title says.
  EXPECT_EQ(page.substr(dataStart, dataEnd - dataStart).find('<'), std::string::npos);
  EXPECT_EQ(data["lanes"].size(), with.lanes.size());
  EXPECT_EQ(data["battery"]["without"].size(), without.battery.size());
  // The run without the program is drawn too, but for the program's own lanes.
  EXPECT_EQ(data["withoutLanes"].size(), without.lanes.size() - 2);
  // The battery life is the tool's own text, and the table below it does not repeat it.
  EXPECT_EQ(data["life"], morwick::tool::FormatBatteryLife(with, without, profile));
  EXPECT_EQ(data["summary"].get<std::string>().find("battery life on"), std::string::npos);
  // The program's threads named by what they are.
  std::set<std::string> roles;
  for (const auto& lane : data["lanes"]) {
    if (lane["id"] != "threads") continue;
    for (const auto& seg : lane["segs"]) {
      // A segment does not carry its state's text but, as its third item, an index into one list
      // of states shared by the page. The text goes on with details in brackets, which are cut off
      // so that threads of the same role fall together in the set.
      const std::string state = data["states"][seg[2].get<std::size_t>()];
      roles.insert(state.substr(0, state.find(" (")));
    }
  }
  EXPECT_EQ(roles, (std::set<std::string>{"main thread", "wake watcher", "dial-up watcher",
                                          "wireless LAN watcher"}));
}

// The command line: a bad profile stops the run with exit 2 and its position.
TEST(Energy, TheCommandLineRejectsABadProfileBeforeRunning) {
  // Each command line is passed to Main as a user would type it, and is judged by exit code and
  // output. The first has a bad profile, the second a profile with no output that would use it,
  // and the third is a valid run showing that the options themselves are accepted.
  auto path = std::filesystem::temp_directory_path() / "morwick-bad-profile.json";
  {
    // The inner block closes the stream, so the text is on disk before Main opens the file.
    std::ofstream out(path);
    out << "{\n  \"battery_mAh\": -5\n}\n";
  }
  std::string file = path.string();
  std::string scenario = std::string(MORWICK_SOURCE_DIR) + "/scenarios/demo.scn";
  const char* argv[] = {"morwick-sim",     "run",       scenario.c_str(), "--energy", "--quiet",
                        "--power-profile", file.c_str()};
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  // The count is written by hand and must match the array, which has no null at its end. The cast
  // only fits the parameter's type.
  int code = morwick::tool::Main(7, const_cast<char**>(argv));
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // Removed before the checks, so that a failing one leaves no file behind.
  std::filesystem::remove(path);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, file + ":2:18: battery_mAh must not be negative\n");
  EXPECT_EQ(out, "");

  // The file p.json need not exist: the complaint is about the combination of options, not about a
  // file that cannot be read.
  const char* alone[] = {"morwick-sim",     "run",   scenario.c_str(), "--quiet",
                         "--power-profile", "p.json"};
  testing::internal::CaptureStderr();
  code = morwick::tool::Main(6, const_cast<char**>(alone));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 2);
  EXPECT_EQ(err, "morwick-sim: --power-profile needs --energy, --report or --chrome-trace\n");

  const char* good[] = {"morwick-sim", "run", scenario.c_str(), "--energy", "--quiet"};
  testing::internal::CaptureStdout();
  code = morwick::tool::Main(5, const_cast<char**>(good));
  out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(code, 0);
  EXPECT_THAT(out, testing::HasSubstr("with Morwick"));
  // Either word is accepted, since what matters here is that the comparison is printed, not which
  // way it falls for this scenario.
  EXPECT_THAT(out, testing::ContainsRegex("Morwick (saved|used) [0-9]+\\.[0-9]{2} mAh"));
}

// The report is an output like the others: checked before the run, every write checked.
TEST(Energy, TheReportIsRefusedWhereItWouldOverwriteAnInputOrCannotBeWritten) {
  std::string scenario = std::string(MORWICK_SOURCE_DIR) + "/scenarios/demo.scn";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases fail at three different moments: before anything is opened, when the file is opened,
  // and when it is written. /dev/full is a Linux device that opens normally and then refuses every
  // write for lack of space, so only checked writes can notice it. The first case names the real
  // scenario file of the source tree, so the refusal has to come before the file is opened for
  // writing.
  const Case cases[] = {
      {{"--report", scenario},
       "morwick-sim: --report names the scenario file " + scenario +
           ": writing it would overwrite an input of the run\n"},
      {{"--report", "/nonexistent-folder/r.html"},
       "morwick-sim: cannot open --report /nonexistent-folder/r.html: No such file or "
       "directory\n"},
      {{"--report", "/dev/full"},
       "morwick-sim: cannot write the report to /dev/full: No space left on device (the output "
       "is incomplete)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = {"morwick-sim", "run", scenario, "--quiet"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings in words, so they are taken only once that list is
    // complete; adding a word later could move the strings and leave the pointers dangling.
    for (auto& word : words) argv.push_back(word.data());
    testing::internal::CaptureStderr();
    int code = morwick::tool::Main(static_cast<int>(argv.size()), argv.data());
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(code, 2) << c.args[1];
    EXPECT_EQ(err, c.error);
  }
}

}  // namespace
