// Comparing option sets: which options a set replaces, how a set is named, what a day costs the
// user, and the ranked day itself, whose rows are the figures `run --energy` gives.
#include "morwick-sim/compare.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "morwick-sim/cli.h"
#include "platform/kernel.h"
#include "support/scenario_run.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::ComparisonRow;
using morwick::tool::EstimateEnergy;
using testing_support::Actor;
using testing_support::RunScenarioText;
using testing_support::TraceBuilder;

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Compare, ASetReplacesOnlyTheKeyLockOptions) {
  struct Case {
    std::u16string commandLine, set, expected;
  };
  const Case cases[] = {
      {u"/keylock /wlan_reconnect", u"/klscreenoff", u"/klscreenoff"},
      {u"/notify /w 5 /klforce", u"/klsuspend", u"/notify /w 5 /klsuspend"},
      // The program takes the word after /w for its seconds, whatever it is.
      {u"/w /keylock /klforce", u"", u"/w /keylock"},
      {u"  /denwa10key  ", u"/klsuspend /wlan_reconnect",
       u"/denwa10key /klsuspend /wlan_reconnect"},
      {u"/KEYLOCK", u"/klscreenoff", u"/KEYLOCK /klscreenoff"},  // no option of the program
  };
  for (const Case& c : cases) {
    EXPECT_EQ(morwick::tool::WithKeyLockOptions(c.commandLine, c.set), c.expected);
  }
}

TEST(Compare, ASetIsNamedAsTheProgramReadsIt) {
  const std::pair<std::u16string, std::string> cases[] = {
      {u"", ""},
      {u"/keylock", "/klsuspend"},
      {u"/klscreenoff /keylock", "/klsuspend"},  // the suspend mode wins
      {u"/wlan_reconnect /klscreenoff /klforce", "/klscreenoff /klforce /wlan_reconnect"},
      {u"/notify /keylock", "/klsuspend /notify"},
  };
  for (const auto& [set, name] : cases) EXPECT_EQ(morwick::tool::OptionSetName(set), name);
}

TEST(Compare, CostsAreReadFromTheTrace) {
  const Actor hs;
  TraceBuilder t;
  t.At(0).Event(hs, "wlan-power", {{"on", true}, {"cause", "switch"}});
  t.At(1000).Event(hs, "key-lock", {{"locked", true}});
  t.At(2000).Event(hs, "wlan-power", {{"on", false}, {"cause", "WLanPowOff"}});
  t.At(2000).Event(hs, "dialup-hangup");
  t.At(5000).Event(hs, "resume").Event(hs, "clock", {{"shown", true}});
  t.At(9000).Event(hs, "resume");
  t.At(10'000).Event(hs, "key-lock", {{"locked", false}});
  t.At(70'000).Event(hs, "wlan-power", {{"on", true}, {"cause", "switch"}});  // by the user
  t.At(80'000).Event(hs, "resume");  // unlocked: no wake-up of a lock
  t.At(100'000).Event(hs, "key-lock", {{"locked", true}});
  t.At(101'000).Event(hs, "wlan-power", {{"on", false}, {"cause", "WLanPowOff"}});
  t.At(102'000).Event(hs, "key-lock", {{"locked", false}});
  t.At(200'000).Event(hs, "run-end");
  const morwick::tool::UserCosts costs = morwick::tool::CostsOf(t.Lines());
  EXPECT_EQ(costs.wakesWhileLocked, 2u);
  EXPECT_EQ(costs.clocksWhileLocked, 1u);
  EXPECT_EQ(costs.dialupHangUps, 1u);
  EXPECT_EQ(costs.wifiPowerOffs, 2u);
  EXPECT_EQ(costs.wifiOffUnlockedMs, 60'000u + 98'000u) << "10-70 s, then 102 s to the end";
  EXPECT_EQ(morwick::tool::DescribeCosts(costs),
            "no clock at 1 of 2 wake-ups while locked; dial-up hung up 1 time; Wi-Fi switched "
            "off 2 times, off 2 min while unlocked");
  EXPECT_EQ(morwick::tool::DescribeCosts({}), "nothing");
}

// The day under each set: ranked by battery life, every set's row the figure of the scenario
// run with that set, the scenario's own set marked, and the run without the program last but
// one or below.
TEST(Compare, TheDayIsRankedByBatteryLifeWithWhatEachSetCosts) {
  const std::string text = ReadText(std::string(MORWICK_SOURCE_DIR) + "/scenarios/day.scn");
  auto own = RunScenarioText(text);
  const auto& profile = morwick::tool::DefaultPowerProfile();
  std::vector<ComparisonRow> rows = morwick::tool::RunComparison(
      own.scenario, text, morwick::tool::StandardOptionSets(), {}, profile);
  ASSERT_EQ(rows.size(), 6u) << "five sets and the run without the program";
  for (std::size_t i = 1; i < rows.size(); ++i) {
    ASSERT_TRUE(rows[i].life.ms && rows[i - 1].life.ms);
    EXPECT_GE(*rows[i - 1].life.ms, *rows[i].life.ms) << rows[i].options;
  }
  std::map<std::string, const ComparisonRow*> by;
  for (const ComparisonRow& row : rows) by[row.options] = &row;
  ASSERT_EQ(by.count("/klsuspend /wlan_reconnect"), 1u);
  const ComparisonRow& mine = *by["/klsuspend /wlan_reconnect"];
  EXPECT_TRUE(mine.scenarios);
  EXPECT_EQ(mine.estimate.charge, EstimateEnergy(own->trace().Lines(), profile, false).charge);
  auto screenOff = RunScenarioText([&] {
    std::string t = text;
    const std::string from = "/keylock /wlan_reconnect";
    return t.replace(t.find(from), from.size(), "/klscreenoff");
  }());
  EXPECT_EQ(by["/klscreenoff"]->estimate.charge,
            EstimateEnergy(screenOff->trace().Lines(), profile, false).charge);
  // What each costs: the suspend mode drops the dial-up link at each of the ten locks that
  // find it up; only the wake watcher shows the clock.
  EXPECT_EQ(by["/klsuspend"]->costs.dialupHangUps, 10u);
  EXPECT_EQ(by["/klscreenoff"]->costs.dialupHangUps, 0u);
  EXPECT_EQ(by["/klscreenoff"]->costs.clocksWhileLocked, 0u);
  EXPECT_EQ(by["/klscreenoff /klforce"]->costs.clocksWhileLocked,
            by["/klscreenoff /klforce"]->costs.wakesWhileLocked);
  EXPECT_GT(by["/klsuspend"]->costs.wifiOffUnlockedMs, 0u);
  EXPECT_EQ(mine.costs.wifiOffUnlockedMs, 0u) << "/wlan_reconnect brings it back at unlock";
  EXPECT_FALSE(by["without Morwick"]->program);
  EXPECT_EQ(by["without Morwick"]->estimate.charge, by[""]->estimate.charge)
      << "no option: the key lock does nothing more than without the program";

  const std::string table = morwick::tool::FormatComparison(rows, profile);
  EXPECT_THAT(table, testing::HasSubstr(" 1 /klsuspend "));
  EXPECT_THAT(table, testing::HasSubstr("/klsuspend /wlan_reconnect *"));
  EXPECT_THAT(table, testing::HasSubstr("dial-up hung up 10 times"));
}

// A program that closes a null handle, a defect the strict platform reports, but only when
// started in the screen-off mode.
int FaultyInScreenOffMode(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  const std::u16string options = commandLine ? commandLine : u"";
  if (options.find(u"/klscreenoff") != std::u16string::npos) CloseHandle(nullptr);
  return 0;
}

// A set under which the program misbehaves says so in its row: the table is no reason to hide
// a defect.
TEST(Compare, EachRowKeepsTheDefectsOfItsRun) {
  static int records = 0;
  const ProgramImage image{&FaultyInScreenOffMode, [] { return static_cast<void*>(&records); },
                           [](void*) {}};
  const std::string text = "0 phone start\n1 run \"\\Windows\\Morwick.exe\" /klsuspend\n60 end\n";
  auto run = RunScenarioText(text);
  morwick::tool::RunOptions options;
  options.program = &image;
  const std::vector<ComparisonRow> rows =
      morwick::tool::RunComparison(run.scenario, text, morwick::tool::StandardOptionSets(), options,
                                   morwick::tool::DefaultPowerProfile());
  std::set<std::string> faulty;
  for (const ComparisonRow& row : rows) {
    if (!row.defects.empty()) faulty.insert(row.options);
    for (const std::string& defect : row.defects) {
      EXPECT_THAT(defect, testing::StartsWith("00:01.000: ")) << row.options;
    }
  }
  EXPECT_EQ(faulty, (std::set<std::string>{"/klscreenoff", "/klscreenoff /klforce"}));
}

TEST(Compare, TheCommandLineRefusesWhatCannotBeCompared) {
  const std::string dir = std::string(MORWICK_SOURCE_DIR) + "/scenarios/";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"compare", dir + "screen-off.scn", "--only"},
       "morwick-sim: --only needs at least one --options SET\n"},
      {{"compare", dir + "screen-off.scn", "--report", dir + "screen-off.scn"},
       "morwick-sim: --report names the scenario file " + dir +
           "screen-off.scn: writing it would overwrite an input of the run\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words = {"morwick-sim"};
    words.insert(words.end(), c.args.begin(), c.args.end());
    std::vector<char*> argv;
    argv.reserve(words.size());
    for (auto& word : words) argv.push_back(word.data());
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int code = morwick::tool::Main(static_cast<int>(argv.size()), argv.data());
    const std::string err = testing::internal::GetCapturedStderr();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(code, 2) << c.args.back();
    EXPECT_EQ(err, c.error);
    EXPECT_EQ(out, "");
  }
  // A day the program never starts in has nothing to compare.
  const std::string text = "0 phone start\n60 lock\n";
  auto run = RunScenarioText(text);
  EXPECT_THROW(morwick::tool::RunComparison(run.scenario, text, {u"/klsuspend"}, {},
                                            morwick::tool::DefaultPowerProfile()),
               std::invalid_argument);
}

}  // namespace
