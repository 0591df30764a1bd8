// The key-lock controller end to end: both paths, both modes, the state table.
#include <gtest/gtest.h>

#include "support/scenario_files.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;
using testing_support::RunScenarioText;

// Runs short scenario texts on the simulated handset and compares the ordered calls that
// Morwick.exe makes on the phone thread with an expected list. Scenario times are in seconds and
// trace times in milliseconds, so a step at 5 is looked for from 5000. Story cuts one time window
// out of the trace, while Events and Calls show what the handset did or which arguments a call
// had. The starting time-outs, 300 and 120, differ from each other and from the override's 10, so
// an expected write shows whether it overrides or restores.
constexpr const char* kTimeouts =
    R"(registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 300
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 120
)";

// The program's calls on the phone thread between two times, shortened to what tells the
// story: "SetSystemPowerState 1048576", "RegistrySetDWORD ACSuspendTimeout 10",
// "CreateEventW MorwickRemovePowerNofityEvent", "CreateThread", "EventModify", ...
std::vector<std::string> Story(const sim::Handset& hs, std::uint64_t from, std::uint64_t to) {
  std::vector<std::string> out;
  std::uint32_t phoneTid = 0;
  for (const auto& line : hs.trace().Lines()) {
    if (line.isCall && line.name == "CallWindowProcW" && line.proc == "Morwick.exe") {
      phoneTid = line.tid;
    }
  }
  for (const auto& line : hs.trace().Lines()) {
    if (!line.isCall || line.proc != "Morwick.exe" || line.tid != phoneTid || line.t < from ||
        line.t > to) {
      continue;
    }
    const std::string n(line.name);
    if (n == "SetSystemPowerState") {
      out.push_back(n + " " + std::to_string(line.args[1].get<std::int64_t>()));
    } else if (n == "RegistrySetDWORD") {
      out.push_back(n + " " + line.args[2].get<std::string>() + " " +
                    std::to_string(line.args[3].get<std::int64_t>()));
    } else if (n == "CreateEventW") {
      out.push_back(n + " " + line.args[3].get<std::string>());
    } else if (n == "CreateThread" || n == "EventModify" || n == "CloseHandle" || n == "Sleep") {
      out.push_back(n);
    } else if (n == "RegistryGetDWORD") {
      out.push_back(n + " " + line.args[2].get<std::string>());
    }
  }
  return out;
}

constexpr std::int64_t kScreenOff = 0x00100000;
constexpr std::int64_t kWake = 0x02010000;
const std::string kOff = "SetSystemPowerState " + std::to_string(kScreenOff);
const std::string kOn = "SetSystemPowerState " + std::to_string(kWake);
// A lock that puts the screen off and starts its wake watcher, and nothing more.
const std::vector<std::string> kScreenOffLock = {"RegistryGetDWORD Status0",
                                                 "CreateEventW MorwickRemovePowerNofityEvent", kOff,
                                                 "CreateThread", "CloseHandle"};

// The window classes the lock at `t` looked for, in order.
std::vector<std::string> SearchedAt(const sim::Handset& hs, std::uint64_t t) {
  std::vector<std::string> searched;
  for (const auto& c : Calls(hs, "FindWindowW")) {
    if (c.t == t) searched.push_back(c.args[0].get<std::string>());
  }
  return searched;
}

TEST(KeyLock, NotificationWhileUnlockedAndPhoneReadingUnlockedOnlyWakes) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /keylock
5 message 0x632 0x1C5
6 end
)");
  // No lock came before this message, so Status0 is read a second time before the wake request. No
  // event or thread is created.
  EXPECT_EQ(Story(*run, 5000, 6000), (std::vector<std::string>{"RegistryGetDWORD Status0",
                                                               "RegistryGetDWORD Status0", kOn}));
  EXPECT_EQ(Events(*run, "phone-message").back().fields["msg"], 0x632) << "the phone still gets it";
}

TEST(KeyLock, NotificationWithoutAKeyLockOptionIsOnlyPassedOn) {
  auto run = RunScenarioText(R"(
0 phone start
1 run "\Windows\Morwick.exe"
5 lock
6 unlock
7 end
)");
  EXPECT_TRUE(Story(*run, 5000, 7000).empty());
  // One message for the lock and one for the unlock.
  EXPECT_EQ(Events(*run, "phone-message").size(), 2u);
}

TEST(KeyLock, ScreenOffModeWithoutForceMakesOneRequest) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /klscreenoff
5 lock
6 end
)");
  // The window runs a full second past the lock, so a thread started late would show up too.
  EXPECT_EQ(Story(*run, 5000, 6000),
            (std::vector<std::string>{"RegistryGetDWORD Status0",
                                      "CreateEventW MorwickRemovePowerNofityEvent", kOff}));
}

TEST(KeyLock, ScreenOffModeWithForceStartsTheWakeWatcher) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /klscreenoff /klforce
5 lock
6 end
)");
  EXPECT_EQ(Story(*run, 5000, 5000), kScreenOffLock);
}

TEST(KeyLock, SuspendModeWithIdleLinksOverridesInOrderAndUnlockRestoresInOrder) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /keylock
5 lock
30 wake
31 unlock
32 end
)");
  auto& hs = *run;
  // The window must reach 8000: the override written at 5 s is followed by a 3000 ms pause, and
  // the write-back comes after it. That write-back puts 300 and 120 in the registry without
  // signalling ReloadActivityTimeouts again, so the loaded time-outs stay at 10 until the unlock.
  EXPECT_EQ(Story(hs, 5000, 8000),
            (std::vector<std::string>{
                "RegistryGetDWORD Status0", "CreateEventW MorwickRemovePowerNofityEvent",
                "RegistryGetDWORD PppConnect", "RegistryGetDWORD WiFi", kOff,
                "RegistryGetDWORD ACSuspendTimeout", "RegistryGetDWORD BattSuspendTimeout",
                "RegistrySetDWORD ACSuspendTimeout 10", "RegistrySetDWORD BattSuspendTimeout 10",
                "CreateEventW PowerManager/ReloadActivityTimeouts", "EventModify", "CloseHandle",
                "Sleep", "RegistrySetDWORD ACSuspendTimeout 300",
                "RegistrySetDWORD BattSuspendTimeout 120", "CreateThread", "CloseHandle"}));
  // The unlock writes both values again although the registry already holds them, and this time
  // signals the reload. Only then does it read the phone's state, set the stop event and ask for
  // the wake.
  EXPECT_EQ(Story(hs, 31000, 32000),
            (std::vector<std::string>{
                "RegistrySetDWORD ACSuspendTimeout 300", "RegistrySetDWORD BattSuspendTimeout 120",
                "CreateEventW PowerManager/ReloadActivityTimeouts", "EventModify", "CloseHandle",
                "RegistryGetDWORD Status0", "EventModify", kOn}));
  // The handset suspended during the lock, on the program's 10 s, and came back.
  EXPECT_FALSE(Events(hs, "suspend").empty());
  auto loads = Events(hs, "timeouts-loaded");
  ASSERT_GE(loads.size(), 3u);
  EXPECT_EQ(loads.back().fields["batt"], 120) << "the user's time-outs are in force after unlock";
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(KeyLock, NotificationWhileLockedThatStillReadsLockedHoldsTheLockFlag) {
  // The bare messages repeat the notification without unlocking the phone, so Status0 still reads
  // locked at 6 s and 7 s. With /klscreenoff there are no time-out writes to mix into the story.
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /klscreenoff
5 lock
6 message 0x632 0x1C5
7 message 0x632 0x1C5
8 unlock
9 end
)");
  auto& hs = *run;
  // At 6 s: the unlock path although the phone still reads locked; the flag stays set.
  EXPECT_EQ(Story(hs, 6000, 6000), (std::vector<std::string>{"RegistryGetDWORD Status0",
                                                             "EventModify", "CloseHandle", kOn}));
  // At 7 s and 8 s: the unlock path again, with no stop event left to set.
  EXPECT_EQ(Story(hs, 7000, 7000), (std::vector<std::string>{"RegistryGetDWORD Status0", kOn}));
  EXPECT_EQ(Story(hs, 8000, 8000), (std::vector<std::string>{"RegistryGetDWORD Status0", kOn}));
}

TEST(KeyLock, NetworkCheckReturningNonZeroLeavesTheTimeOutsAlone) {
  // The phone library says dial-up is up, but no connection is listed: the watcher ends with 1.
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
registry HKCU "Software\Corvane\CorvanePhoneLib" "PppConnect" 1
0 phone start
1 run "\Windows\Morwick.exe" /keylock
5 lock
6 end
)");
  auto story = Story(*run, 5000, 6000);
  // The screen goes off before the first thread starts, and WiFi is read only after that. No
  // time-out is read or written, and there is no Sleep, so the override was never entered.
  EXPECT_EQ(story, (std::vector<std::string>{
                       "RegistryGetDWORD Status0", "CreateEventW MorwickRemovePowerNofityEvent",
                       "RegistryGetDWORD PppConnect", kOff, "CreateThread", "CloseHandle",
                       "RegistryGetDWORD WiFi", "CreateThread", "CloseHandle"}));
}

TEST(KeyLock, OverrideFailingAtItsFirstWriteStillRestoresAtUnlock) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
fail RegistrySetDWORD
0 phone start
1 run "\Windows\Morwick.exe" /keylock
5 lock
10 unlock
11 end
)");
  auto& hs = *run;
  auto lock = Story(hs, 5000, 6000);
  EXPECT_EQ(std::count(lock.begin(), lock.end(), "Sleep"), 0)
      << "no pause after a failed first write";
  auto unlock = Story(hs, 10000, 11000);
  // Guards the two indexed reads below. Story lists calls and not their results, so these lines
  // prove that both restores were attempted, in this order.
  ASSERT_GE(unlock.size(), 2u);
  EXPECT_EQ(unlock[0], "RegistrySetDWORD ACSuspendTimeout 300");
  EXPECT_EQ(unlock[1], "RegistrySetDWORD BattSuspendTimeout 120");
}

TEST(KeyLock, DoNotSuspendApplicationRunningOnlyTurnsTheScreenOff) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
file "\Windows\MorwickConfig.xml" <<XML
<morwick><donotsuspend><app classname="Other"/><app classname="Player"/></donotsuspend></morwick>
XML
0 phone start
1 run "\Windows\Morwick.exe" /keylock
2 window "Player" open
5 lock
6 end
)");
  auto& hs = *run;
  EXPECT_EQ(Story(hs, 5000, 6000), kScreenOffLock);
  const std::vector<std::string> searched = SearchedAt(hs, 5000);
  EXPECT_EQ(searched, (std::vector<std::string>{"Other", "Player"}))
      << "list order, stops at the first found";
}

// The file comes in reads of at most 100 bytes: the list is read whole all the same, so the
// listed window keeps the suspend-mode lock to the screen-off request.
TEST(KeyLock, ListReadInShortReadsStillKeepsTheLockFromSuspending) {
  std::string config =
      R"(<morwick><donotsuspend><app classname="A"/><app classname="B"/></donotsuspend></morwick>)";
  config += "\n<!--";
  config += std::string(300 - config.size() - 4, 'c') + "-->\n";
  ASSERT_EQ(config.size(), 300u);
  auto run = RunScenarioText(std::string(kTimeouts) +
                             "read-limit 100\nfile \"\\Windows\\MorwickConfig.xml\" <<XML\n" +
                             config + R"(XML
0 phone start
1 run "\Windows\Morwick.exe" /klsuspend
2 window "A" open
5 lock
6 end
)");
  auto& hs = *run;
  std::size_t reads = 0;
  for (const auto& c : Calls(hs, "ReadFile")) {
    EXPECT_LE(c.args[5]["read"].get<std::int64_t>(), 100);
    ++reads;
  }
  EXPECT_GE(reads, 3u);
  EXPECT_EQ(Story(hs, 5000, 6000), kScreenOffLock);
  for (const auto& c : Calls(hs, "RegistrySetDWORD")) ADD_FAILURE() << "wrote " << c.args[2];
}

// The list has no bound but the file's size: an entry far down a long list, on an element of
// many attributes, still keeps the handset from suspending.
TEST(KeyLock, ALongListIsSearchedToItsLastEntry) {
  std::string entries;
  for (int i = 0; i < 2000; ++i) entries += "<app classname=\"C" + std::to_string(i) + "\"/>";
  entries += "<app";
  for (int i = 0; i < 100; ++i) entries += " a" + std::to_string(i) + "=\"\"";
  entries += " classname=\"Player\"/>";
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
file "\Windows\MorwickConfig.xml" <<XML
<morwick><donotsuspend>)" + entries +
                             R"(</donotsuspend></morwick>
XML
0 phone start
1 run "\Windows\Morwick.exe" /keylock
2 window "Player" open
5 lock
6 end
)");
  auto& hs = *run;
  EXPECT_EQ(Story(hs, 5000, 6000), kScreenOffLock);
  const std::vector<std::string> searched = SearchedAt(hs, 5000);
  ASSERT_EQ(searched.size(), 2001u);
  EXPECT_EQ(searched.front(), "C0");
  EXPECT_EQ(searched.back(), "Player");
}

TEST(KeyLock, EmptyListNeverSearchesAtLock) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /keylock
5 lock
6 end
)");
  for (const auto& c : Calls(*run, "FindWindowW")) EXPECT_LT(c.t, 5000u);
}

TEST(KeyLock, ScreenOffHintIsAnsweredOnlyWhileOverridden) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
0 phone start
1 run "\Windows\Morwick.exe" /keylock
2 message 0x4406 0 0
5 lock
9 message 0x4406 0 0
10 wake
11 unlock
12 message 0x4406 0 0
13 end
)");
  auto& hs = *run;
  EXPECT_TRUE(Story(hs, 2000, 2000).empty());
  // At 9 s the pause is over and the registry holds the user's values again, yet the hint is still
  // answered: the override counts as active until the unlock at 11 s.
  EXPECT_EQ(Story(hs, 9000, 9000), std::vector<std::string>{kOff});
  EXPECT_TRUE(Story(hs, 12000, 12000).empty());
  // Three hints, plus the notifications of the lock and the unlock.
  EXPECT_EQ(Events(hs, "phone-message").size(), 5u) << "0x4406 reaches the phone every time";
}

TEST(KeyLock, WlanReconnectSignalsPowerOnOnceAtUnlock) {
  auto run = RunScenarioText(std::string(kTimeouts) + R"(
adapter "TIWLN1" medium 1 interface 3
0 phone start
0 wifi on
1 run "\Windows\Morwick.exe" /keylock /wlan_reconnect
5 lock
30 wake
31 unlock
40 wake
41 lock
50 wake
51 unlock
52 end
)");
  auto& hs = *run;
  int powerOn = 0;
  for (const auto& c : Calls(hs, "CreateEventW")) {
    if (c.args[3] == "WLanPowOn") ++powerOn;
  }
  EXPECT_EQ(powerOn, 2) << "once per unlock after a power-off";
  std::vector<bool> radio;
  for (const auto& e : Events(hs, "wlan-power")) radio.push_back(e.fields["on"].get<bool>());
  EXPECT_EQ(radio, (std::vector<bool>{true, false, true, false, true}))
      << "switched on, then off and on per lock";
  EXPECT_EQ(hs.DefectCount(), 0);
}

// An unlock that the phone still reads as locked, in the millisecond a wake pass ends: under any
// order of the two threads the unlock's wake request has the last word on the display. Neither a
// pass's screen-off request nor the transition it brings may follow it in that millisecond; the
// transition alone shows the schedule where the pass's call was made just before the unlock's
// but took effect after it. The first story is the one exploration found; in the second the
// clock cannot start, so the pass goes straight to its status read and screen-off.
TEST(KeyLock, AWakePassEndingBesideTheUnlockNeverPutsTheScreenOutAfterIt) {
  const std::string found = testing_support::ReadWholeFile(
      MORWICK_SOURCE_DIR
      "/tests/scenario/found/pass-screen-off-beside-an-unlock-reading-locked.scn");
  const std::string clockMissing = R"(
0 phone start
0 run "\Windows\Morwick.exe" /klsuspend
1 lock
20 fail CreateProcessW
20 message 0x632 0x1C5
20 wake
25 end
)";
  for (const std::string* story : {&found, &clockMissing}) {
    int passesBeside = 0;
    for (std::uint64_t seed = 1; seed <= 300; ++seed) {
      morwick::tool::RunOptions options;
      options.seed = seed;
      auto run = RunScenarioText(*story, options);
      const auto& lines = run->trace().Lines();
      std::uint32_t phoneTid = 0;
      std::optional<std::size_t> wake;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto& line = lines[i];
        if (!line.isCall || line.proc != "Morwick.exe") continue;
        if (line.name == "CallWindowProcW") phoneTid = line.tid;
        if (line.name == "SetSystemPowerState" && line.tid == phoneTid && line.args[1] == kWake) {
          wake = i;
        }
      }
      ASSERT_TRUE(wake) << "seed " << seed;
      const std::uint64_t at = lines[*wake].t;
      bool unlockBegun = false;
      for (std::size_t i = 0; i < *wake; ++i) {
        const auto& line = lines[i];
        if (!line.isCall || line.t != at) continue;
        unlockBegun = unlockBegun || line.tid == phoneTid;
        if (unlockBegun && line.tid != phoneTid && line.name == "SetSystemPowerState" &&
            line.args[1] == kScreenOff) {
          ++passesBeside;
        }
      }
      for (std::size_t i = *wake + 1; i < lines.size() && lines[i].t == at; ++i) {
        const auto& line = lines[i];
        const bool request =
            line.isCall && line.name == "SetSystemPowerState" && line.args[1] == kScreenOff;
        const bool transition = !line.isCall && line.name == "power" &&
                                line.fields["flags"] == static_cast<std::uint64_t>(kScreenOff);
        EXPECT_FALSE(request || transition)
            << "seed " << seed << ": " << (request ? "a screen-off request" : "screen off")
            << " after the unlock's wake request, trace line " << i;
      }
      EXPECT_EQ(run->DefectCount(), 0) << "seed " << seed;
    }
    // The stories do reach the race: on some seeds a pass asks for screen off while the unlock
    // runs.
    EXPECT_GT(passesBeside, 0);
  }
}

}  // namespace
