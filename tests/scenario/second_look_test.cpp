// Behaviours that no other test held (each was found by changing the program and watching the
// suite stay green): the second lock cycle of /wlan_reconnect, the screen-off hint in the
// screen-off mode, phone status values other than 0 and 1, and the handles a resident
// instance keeps once the start-up search is over.
#include <gtest/gtest.h>

#include "morwick-sim/promises.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;
using testing_support::RunScenarioText;

constexpr const char* kTimeouts =
    R"(registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 120
)";
constexpr std::int64_t kScreenOff = 0x00100000;
constexpr std::int64_t kWake = 0x02010000;

// The power requests the program made, as (time, flags).
std::vector<std::pair<std::uint64_t, std::int64_t>> PowerRequests(const sim::Handset& hs) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  for (const auto& c : Calls(hs, "SetSystemPowerState"))
    if (c.proc == "Morwick.exe") out.emplace_back(c.t, c.args[1].get<std::int64_t>());
  return out;
}

int PowerOnSignals(const sim::Handset& hs) {
  int n = 0;
  for (const auto& c : Calls(hs, "CreateEventW"))
    if (c.args[3] == "WLanPowOn") ++n;
  return n;
}

TEST(WlanReconnect, ARadioTheUserSwitchedOffBetweenLocksStaysOff) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
adapter "TIWLN1" medium 1 interface 3
0 phone start
0 wifi on
1 run "\Windows\Morwick.exe" /keylock /wlan_reconnect
5 lock
30 wake
31 unlock
35 wifi off
40 lock
60 wake
61 unlock
65 end
)");
  auto& hs = *run;
  EXPECT_EQ(PowerOnSignals(hs), 1) << "only the unlock after the lock that powered the radio off";
  std::vector<bool> radio;
  for (const auto& e : Events(hs, "wlan-power")) radio.push_back(e.fields["on"].get<bool>());
  EXPECT_EQ(radio, (std::vector<bool>{true, false, true, false})) << "the user's off at 35 s holds";
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(ScreenOffHint, IsNotAnsweredInTheScreenOffModeWhichOverridesNothing) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /klscreenoff /klforce
5 lock
8 message 0x4406 0
9 message 0x4406 0
12 unlock
14 end
)");
  auto& hs = *run;
  auto requests = PowerRequests(hs);
  ASSERT_FALSE(requests.empty());
  for (const auto& [t, flags] : requests) {
    EXPECT_FALSE(t >= 8000 && t < 12000) << "a power request at " << t << " ms, flags " << flags;
  }
  EXPECT_EQ(requests.front(), (std::pair<std::uint64_t, std::int64_t>{5000, kScreenOff}));
  EXPECT_EQ(requests.back(), (std::pair<std::uint64_t, std::int64_t>{12000, kWake}));
  EXPECT_EQ(Events(hs, "phone-message").size(), 4u) << "the hints reach the phone all the same";
}

// Any status value but 0 reads as locked: the notification then takes the lock path.
TEST(PhoneStatus, EveryNonZeroValueReadsLocked) {
  struct Case {
    const char* status;
    bool locked;
  };
  for (const Case& c : {Case{"0", false}, Case{"1", true}, Case{"2", true}, Case{"3", true},
                        Case{"0x20000", true}, Case{"0x80000000", true}}) {
    auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /klscreenoff
5 registry HKCU "Software\Corvane\PhoneStatus" "Status0" )" +
                               c.status + R"(
5 message 0x632 0x1C5
6 end
)");
    auto requests = PowerRequests(*run);
    ASSERT_EQ(requests.size(), 1u) << c.status;
    EXPECT_EQ(requests[0].second, c.locked ? kScreenOff : kWake) << "status " << c.status;
  }
}

// Once installed, the resident instance holds its remove event and nothing else: the finder's
// thread handle and everything the search used are closed, however the phone was found.
TEST(Resident, HoldsOnlyItsRemoveEventAfterStartUp) {
  struct Case {
    const char* name;
    const char* steps;
  };
  for (const Case& c :
       {Case{"found at once", "0 phone start\n1 run \"\\Windows\\Morwick.exe\" /notify\n"},
        Case{"found by the finder",
             "0 run \"\\Windows\\Morwick.exe\" /w 5 /i 1\n2.5 phone start\n"},
        Case{"found after OK",
             "answer ok\nanswer-delay 0.5\n0 run \"\\Windows\\Morwick.exe\" /w 2 /i 1 "
             "/notify_fail\n2.5 phone start\n"}}) {
    for (std::uint64_t seed : {0u, 1u, 2u, 3u}) {
      morwick::tool::RunOptions options;
      if (seed) options.seed = seed;
      auto run = RunScenarioText(std::string(c.steps) + "20 key 1\n30 end\n", options);
      auto& hs = *run;
      int resident = 0;
      for (const auto& process : hs.Processes()) {
        if (!process->isProgram || process->ended) continue;
        ++resident;
        EXPECT_EQ(hs.OpenHandles(*process), 1) << c.name << ", seed " << seed;
      }
      EXPECT_EQ(resident, 1) << c.name << ", seed " << seed;
      EXPECT_EQ(Events(hs, "phone-dispatch").size(), 1u) << c.name;
      EXPECT_EQ(hs.DefectCount(), 0) << c.name;
    }
  }
}

// Removal during a network watch whose stop the remover could not signal (opening the stop
// event failed, for the remover and for the resident's first set): the resident's own sets
// while it drains the window procedure stop the watch, and the removed instance ends.
TEST(Removal, EndsWhenOnlyItsOwnRepeatedStopSetsReachTheWatch) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
adapter "TIWLN1" medium 1 interface 3
0 phone start
0 wifi on
1 run "\Windows\Morwick.exe" /keylock
2 traffic wifi 25
5 lock
9 fail CreateEventW when "MorwickRemovePowerNofityEvent" times 2
10 run "\Windows\Morwick.exe"
11 key 4
30 end
)");
  auto& hs = *run;
  std::vector<std::uint64_t> exits;
  for (const auto& e : Events(hs, "process-exit"))
    if (e.proc == "Morwick.exe") exits.push_back(e.t);
  ASSERT_EQ(exits.size(), 2u) << "the remover and the removed instance both end";
  EXPECT_LT(exits.back(), 12000u) << "the removed instance ends soon after the removal";
  EXPECT_EQ(hs.DefectCount(), 0);
}

// A finder told to stop may still find the window in its last search, while the question is
// up; Cancel then still installs on it. The window appears 1 ms before the finder's second
// search and the main thread's time-out, which come at the same millisecond: the seed decides
// which goes first, so some seeds find it before the question and some during it.
TEST(Finder, AWindowFoundWhileTheQuestionIsUpIsUsedAfterCancel) {
  const std::string text = R"(
answer cancel
0 run "\Windows\Morwick.exe" /w 2 /i 1
1.999 phone start
10 key 1
12 end
)";
  int lateFinds = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    morwick::tool::RunOptions options;
    options.seed = seed;
    auto run = RunScenarioText(text, options);
    auto& hs = *run;
    std::optional<std::uint64_t> found, closed;
    for (const auto& line : hs.trace().Lines()) {
      if (line.isCall && line.name == "FindWindowW" && !line.ret.is_null() && !found)
        found = line.t;
      if (!line.isCall && line.name == "message-box-closed" && !closed) closed = line.t;
    }
    const bool installed = !Calls(hs, "SetWindowLongW").empty();
    // No search found it (the finder was stopped before its search): "not found" is right.
    EXPECT_EQ(installed, found.has_value()) << "seed " << seed;
    if (found && closed && *found < *closed) ++lateFinds;
    auto report = morwick::tool::CheckPromises(hs, run.scenario);
    for (const auto& failure : report.failures) {
      EXPECT_NE(failure.promise, "found-window-used") << "seed " << seed << ": " << failure.detail;
    }
  }
  EXPECT_GT(lateFinds, 0) << "no seed had the question up when the window was found";
}

}  // namespace
