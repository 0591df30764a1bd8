// The simulated power manager: states, suspend after inactivity, reload on signal, broadcasts.
#include "sim/power/power_manager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/power.h"
#include "sim/activity.h"
#include "support/power_fixture.h"
#include "support/scenario_run.h"
#include "support/test_program.h"

namespace {

using sim::PowerState;
using testing_support::Events;
using testing_support::PoweredHandset;
using testing_support::StartBody;

// Simulated time is in milliseconds, while the time-outs in the registry are in seconds.
constexpr std::uint64_t kMinute = 60'000;

// These are wall times, which go on while the handset is suspended, unlike the tick count.
std::vector<std::uint64_t> TimesOf(const sim::Handset& hs, std::string_view event) {
  std::vector<std::uint64_t> out;
  for (const auto& line : Events(hs, event)) out.push_back(line->t);
  return out;
}

std::vector<std::string> PowerStates(const sim::Handset& hs) {
  std::vector<std::string> out;
  for (const auto& line : Events(hs, "power"))
    out.push_back(line->fields["state"].get<std::string>());
  return out;
}

TEST(PowerManager, SuspendsOnceTheAppliedTimeOutPassesWithoutActivity) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> ac, batt;
    bool onAc;
    std::optional<std::uint64_t> activityAt;
    std::optional<std::uint64_t> suspendAt;
  };
  // The deadline is the last activity plus the time-out of the power source in use. On battery
  // with 45 s, activity at 20'000 moves it to 65'000, and activity at 44'999, 1 ms before the end,
  // to 89'999. A missing value counts as 60 s, whereas a stored 0 turns suspend off.
  const Case cases[] = {
      {"battery", 30, 45, false, {}, 45'000},
      {"external power", 30, 45, true, {}, 30'000},
      {"values missing: 60 s", {}, {}, false, {}, 60'000},
      {"activity restarts the count", 30, 45, false, 20'000, 65'000},
      {"activity just before the deadline", 30, 45, false, 44'999, 89'999},
      {"0 never suspends", 0, 45, true, {}, {}},
  };
  for (const auto& c : cases) {
    PoweredHandset f(c.ac, c.batt);
    f.pm.SetPowerSource(c.onAc);
    if (c.activityAt) {
      f.hs.RunUntil(*c.activityAt);
      // The false says that this is not the power key.
      sim::NoteUserActivity(f.hs, false);
    }
    // Ten minutes lie far beyond the longest deadline of the table, so a case without a suspend
    // really has none.
    f.hs.RunUntil(10 * kMinute);
    auto suspends = TimesOf(f.hs, "suspend");
    if (!c.suspendAt) {
      EXPECT_TRUE(suspends.empty()) << c.name;
      EXPECT_EQ(f.pm.state(), PowerState::On) << c.name;
      continue;
    }
    ASSERT_EQ(suspends.size(), 1u) << c.name;
    EXPECT_EQ(suspends[0], *c.suspendAt) << c.name;
    EXPECT_EQ(f.pm.state(), PowerState::Suspended) << c.name;
    EXPECT_TRUE(f.hs.Suspended()) << c.name;
    // The transition is broadcast before the handset goes down.
    auto power = Events(f.hs, "power");
    ASSERT_EQ(power.size(), 1u) << c.name;
    EXPECT_EQ(power[0]->fields["state"], "suspend");
    EXPECT_EQ(power[0]->fields["flags"], POWER_STATE_SUSPEND);
    // Compares places in the trace instead of times, which would not settle the order of two lines
    // written in the same millisecond.
    EXPECT_LT(testing_support::PositionOf(f.hs, power[0]),
              testing_support::PositionOf(f.hs, Events(f.hs, "suspend")[0]));
  }
}

// The sleep of 15 s is split by the suspend: 10 s pass before it, the 50 s of suspend do not
// count, and the last 5 s run after the wake at 60'000. The sleeper therefore returns at wall time
// 65'000 with a tick count of 15'000.
TEST(PowerManager, NothingRunsAndTheTickCountStandsStillWhileSuspended) {
  PoweredHandset f(10, 10);
  std::vector<std::pair<DWORD, std::uint64_t>> seen;  // tick, wall
  StartBody(f.hs, [&](const std::u16string&) {
    Sleep(15'000);
    seen.emplace_back(GetTickCount(), f.hs.Now());
    return 0;
  });
  f.hs.RunUntil(60'000);
  EXPECT_EQ(TimesOf(f.hs, "suspend"), std::vector<std::uint64_t>{10'000});
  EXPECT_TRUE(seen.empty()) << "the sleeper does not run while suspended";
  EXPECT_EQ(f.hs.TickCount(), 10'000u);
  EXPECT_EQ(f.hs.Now(), 60'000u);

  f.pm.Wake();
  EXPECT_EQ(TimesOf(f.hs, "resume"), std::vector<std::uint64_t>{60'000});
  EXPECT_EQ(PowerStates(f.hs), (std::vector<std::string>{"suspend", "on"}));
  f.hs.RunUntil(66'000);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, 15'000u) << "15 s of awake time";
  EXPECT_EQ(seen[0].second, 65'000u);
  // The power key is activity: the next suspend is counted from it.
  f.hs.RunUntil(5 * kMinute);
  // 60'000 for the wake plus the time-out of 10 s gives 70'000. No third suspend follows, as
  // nothing wakes the handset again.
  EXPECT_EQ(TimesOf(f.hs, "suspend"), (std::vector<std::uint64_t>{10'000, 70'000}));
}

TEST(PowerManager, UserActivityLightsADarkDisplayAndOnlyThePowerKeyResumes) {
  struct Case {
    const char* name;
    PowerState from;
    bool powerKey;
    PowerState to;
    std::vector<std::string> transitions;  // after reaching `from`
  };
  const Case cases[] = {
      {"key while on", PowerState::On, false, PowerState::On, {}},
      {"power key while on", PowerState::On, true, PowerState::On, {}},
      {"key while the display is off", PowerState::Idle, false, PowerState::On, {"on"}},
      {"power key while the display is off", PowerState::Idle, true, PowerState::On, {"on"}},
      {"key while suspended", PowerState::Suspended, false, PowerState::Suspended, {}},
      {"power key while suspended", PowerState::Suspended, true, PowerState::On, {"on"}},
  };
  for (const auto& c : cases) {
    // With both time-outs at 0 the handset does not suspend by itself, so the transitions seen
    // come from the program or from the key.
    PoweredHandset f(0, 0);
    if (c.from != PowerState::On) {
      // The program asks for the starting state with the flags that belong to it. For Suspended
      // its call does not return before a wake, which is why the test does not wait for the
      // program to end.
      DWORD flags = sim::PowerStateFlags(c.from);
      StartBody(f.hs, [flags](const std::u16string&) {
        SetSystemPowerState(nullptr, flags, 0);
        return 0;
      });
      f.hs.RunUntil(1000);
    }
    ASSERT_EQ(f.pm.state(), c.from) << c.name;
    // Reaching the starting state has already left lines in the trace. Skipping that many leaves
    // just the transitions caused by the key.
    std::size_t before = Events(f.hs, "power").size();
    sim::NoteUserActivity(f.hs, c.powerKey);
    EXPECT_EQ(f.pm.state(), c.to) << c.name;
    auto states = PowerStates(f.hs);
    EXPECT_EQ(std::vector<std::string>(states.begin() + static_cast<std::ptrdiff_t>(before),
                                       states.end()),
              c.transitions)
        << c.name;
    EXPECT_EQ(f.hs.Suspended(), c.to == PowerState::Suspended) << c.name;
  }
}

// The two registry changes sit on either side of the signal. The first must stay unseen until the
// event is set, and the second must stay unseen for good, because no further signal follows it.
TEST(PowerManager, ReloadsTheTimeOutsOnlyWhenItsEventIsSet) {
  for (std::uint32_t delay : {0u, 500u, 2999u}) {
    PoweredHandset f(30, 45);
    f.pm.SetReloadDelay(delay);
    f.SetTimeouts(5, 6);  // a registry change alone is not seen
    // 10 s is below the battery time-out of 45 s, so the handset is still awake when the program
    // comes to set the event.
    f.hs.RunUntil(10'000);
    EXPECT_EQ(f.pm.loaded(), (sim::SuspendTimeouts{30, 45}));
    DWORD openError = 0;
    StartBody(f.hs, [&](const std::u16string&) {
      // The event exists already, so this call opens it, and ERROR_ALREADY_EXISTS tells so. Had
      // the program made a new one, no one would be waiting for it. The error has to be read
      // before EventModify can change it.
      HANDLE reload = CreateEventW(nullptr, FALSE, FALSE, morwick::device::kReloadTimeoutsEvent);
      openError = GetLastError();
      EventModify(reload, EVENT_SET);
      CloseHandle(reload);
      return 0;
    });
    // Without a delay there is no moment between signal and load to look at: 1 ms earlier would
    // lie before the current time.
    if (delay > 0) {
      f.hs.RunUntil(10'000 + delay - 1);
      EXPECT_EQ(f.pm.loaded(), (sim::SuspendTimeouts{30, 45})) << delay;
    }
    f.hs.RunUntil(10'000 + delay);
    EXPECT_EQ(openError, ERROR_ALREADY_EXISTS) << "the power manager keeps the event";
    EXPECT_EQ(f.pm.loaded(), (sim::SuspendTimeouts{5, 6})) << delay;
    f.SetTimeouts(7, 8);
    // 10'000 plus the longest delay, 2'999. The second registry change is given until then to
    // cause a load, which it must not do.
    f.hs.RunUntil(12'999);
    auto loads = Events(f.hs, "timeouts-loaded");
    ASSERT_EQ(loads.size(), 2u) << "at start and once for the one signal";
    EXPECT_EQ(loads[0]->t, 0u);
    EXPECT_EQ(loads[0]->fields, (sim::Json{{"ac", 30}, {"batt", 45}}));
    EXPECT_EQ(loads[1]->t, 10'000u + delay);
    EXPECT_EQ(loads[1]->fields, (sim::Json{{"ac", 5}, {"batt", 6}}));
    // The reload restarts the count with the new value: battery, 6 s.
    f.hs.RunUntil(30'000);
    // The count restarts at the load, not at the signal: with a delay of 500 the load comes at
    // 10'500 and the suspend 6 s later, at 16'500.
    EXPECT_EQ(TimesOf(f.hs, "suspend"), std::vector<std::uint64_t>{10'000 + delay + 6'000});
  }
}

TEST(PowerManager, ReloadDelayIsBoundedByTheProgramsPause) {
  PoweredHandset f;
  EXPECT_NO_THROW(f.pm.SetReloadDelay(sim::PowerManager::kMaxReloadDelayMs));
  EXPECT_THROW(f.pm.SetReloadDelay(3000), std::invalid_argument);
  // A refused value leaves the one set before in force.
  EXPECT_EQ(f.pm.reloadDelayMs(), 2999u);
}

// One power record taken apart. The length is the one written in the record, in bytes and with the
// terminator; bytes is what the read reported. Keeping both lets the test check them against each
// other.
struct Broadcast {
  DWORD message, flags, length;
  std::u16string name;
  DWORD bytes;
};

// The three fixed fields take bytes 0 to 11 and the name follows at 12. The buffer must hold 12 +
// length bytes. For "idle" the length is 10, which gives 5 units and, without the terminator, a
// name of 4. The name's end comes from the length because the reused buffer may still hold bytes
// of an earlier record.
Broadcast Decode(const std::vector<std::uint8_t>& buffer, DWORD bytes) {
  Broadcast b{};
  std::memcpy(&b.message, buffer.data(), 4);
  std::memcpy(&b.flags, buffer.data() + 4, 4);
  std::memcpy(&b.length, buffer.data() + 8, 4);
  b.name.resize(b.length / 2);
  std::memcpy(b.name.data(), buffer.data() + 12, b.length);
  if (!b.name.empty() && b.name.back() == 0) b.name.pop_back();
  b.bytes = bytes;
  return b;
}

// Five requests give four transitions, since one asks for the state already in force. Queue a gets
// three of them, its registration being stopped before the last. Queue b asked for resumes alone
// and gets nothing, as the handset does not suspend here.
TEST(PowerManager, BroadcastsEachTransitionToTheQueuesThatAskedForIt) {
  PoweredHandset f(0, 0);
  std::vector<Broadcast> transitions, resumes;
  std::vector<DWORD> emptyErrors;
  StartBody(f.hs, [&](const std::u16string&) {
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, 8, 536, TRUE};
    HANDLE a = CreateMsgQueue(nullptr, &options);
    HANDLE b = CreateMsgQueue(nullptr, &options);
    HANDLE toA = RequestPowerNotifications(a, PBT_TRANSITION);
    HANDLE toB = RequestPowerNotifications(b, PBT_RESUME);
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    SetSystemPowerState(nullptr, POWER_STATE_ON | POWER_STATE_BACKLIGHTON, 0);
    SetSystemPowerState(nullptr, POWER_STATE_ON | POWER_STATE_BACKLIGHTON, 0);  // already on
    // A state can be asked for by name with no flags. The spelling does not carry over: the record
    // says "idle", in lower case.
    SetSystemPowerState(u"Idle", 0, 0);
    // Stopping ends delivery but does not empty the queue; the three records already in it are
    // read below.
    StopPowerNotifications(toA);
    SetSystemPowerState(u"on", 0, 0);  // after the stop: not delivered
    std::vector<std::uint8_t> buffer(536);
    DWORD bytes = 0, flags = 0;
    while (ReadMsgQueue(a, buffer.data(), 536, &bytes, 0, &flags))
      transitions.push_back(Decode(buffer, bytes));
    // Must follow the loop at once, while the last error is still that of the read that ended it.
    emptyErrors.push_back(GetLastError());
    while (ReadMsgQueue(b, buffer.data(), 536, &bytes, 0, &flags))
      resumes.push_back(Decode(buffer, bytes));
    emptyErrors.push_back(GetLastError());
    StopPowerNotifications(toB);
    CloseMsgQueue(a);
    CloseMsgQueue(b);
    return 0;
  });
  f.hs.RunUntil(1000);
  EXPECT_EQ(PowerStates(f.hs), (std::vector<std::string>{"idle", "on", "idle", "on"}))
      << "a request for the state in force is no transition";
  ASSERT_EQ(transitions.size(), 3u);
  const DWORD expectedFlags[] = {0x00100000, 0x02010000, 0x00100000};
  const std::u16string expectedNames[] = {u"idle", u"on", u"idle"};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(transitions[i].message, PBT_TRANSITION);
    EXPECT_EQ(transitions[i].flags, expectedFlags[i]);
    EXPECT_EQ(transitions[i].name, expectedNames[i]);
    EXPECT_EQ(transitions[i].length, (expectedNames[i].size() + 1) * 2);
    // For "idle" that is 12 + 10 = 22 bytes, for "on" 12 + 6 = 18.
    EXPECT_EQ(transitions[i].bytes, 12 + transitions[i].length);
  }
  EXPECT_TRUE(resumes.empty()) << "a queue gets only the types of its mask";
  EXPECT_EQ(emptyErrors, (std::vector<DWORD>{ERROR_TIMEOUT, ERROR_TIMEOUT}));
  EXPECT_EQ(f.hs.DefectCount(), 0);
}

// The request blocks its caller for the whole suspend. It is made at 1000 and returns at 30'000,
// yet the tick count is 1000 on both sides, because ticks stand still in between.
TEST(PowerManager, SuspendRequestReturnsAfterTheWake) {
  PoweredHandset f(0, 0);
  std::vector<DWORD> ticks;
  std::uint64_t returnedAt = 0;
  StartBody(f.hs, [&](const std::u16string&) {
    Sleep(1000);
    ticks.push_back(GetTickCount());
    SetSystemPowerState(nullptr, POWER_STATE_SUSPEND, 0);
    returnedAt = f.hs.Now();
    ticks.push_back(GetTickCount());
    return 0;
  });
  f.hs.RunUntil(30'000);
  EXPECT_TRUE(f.hs.Suspended());
  EXPECT_EQ(TimesOf(f.hs, "suspend"), std::vector<std::uint64_t>{1000});
  // One value so far: the program is still inside its request and has not reached the second
  // reading.
  EXPECT_EQ(ticks, std::vector<DWORD>{1000});
  f.pm.Wake();
  f.hs.RunUntil(31'000);
  EXPECT_EQ(returnedAt, 30'000u);
  EXPECT_EQ(ticks, (std::vector<DWORD>{1000, 1000}));
  EXPECT_EQ(PowerStates(f.hs), (std::vector<std::string>{"suspend", "on"}));
}

TEST(PowerManager, PowerStateRequestsThatNameNoStateFail) {
  struct Case {
    const char16_t* name;
    DWORD flags;
    DWORD result;
    const char* state;
  };
  // A name takes precedence over the flags, so an unknown one fails even beside a valid flag.
  // Names match in either case. When the flags hold both idle and on, idle wins.
  const Case cases[] = {
      {nullptr, 0, ERROR_INVALID_PARAMETER, "on"},
      {u"bogus", POWER_STATE_IDLE, ERROR_FILE_NOT_FOUND, "on"},
      {u"IDLE", 0, ERROR_SUCCESS, "idle"},
      {nullptr, POWER_STATE_IDLE | POWER_STATE_ON, ERROR_SUCCESS, "idle"},
  };
  for (const auto& c : cases) {
    PoweredHandset f(0, 0);
    // 99 is none of the expected results, so a call that was not made cannot look like a success.
    DWORD result = 99;
    StartBody(f.hs, [&](const std::u16string&) {
      result = SetSystemPowerState(c.name, c.flags, 0);
      return 0;
    });
    f.hs.RunUntil(10);
    EXPECT_EQ(result, c.result);
    EXPECT_STREQ(sim::PowerStateName(f.pm.state()), c.state);
  }
}

// The staged time-outs, each counted from the last user activity: the backlight dims, the display
// goes off, the handset suspends. A stage the registry lacks never happens, which keeps the
// handset of every scenario without them as it was.
TEST(PowerManager, StagedTimeOutsDimThenDarkenThenSuspend) {
  struct Case {
    const char* name;
    std::string setup;  // registry lines beside BattSuspendTimeout 60 (and AC 600)
    std::string steps;
    std::vector<std::pair<std::string, std::uint64_t>> expected;
  };
  // Gives one complete line with its line end, so that several can be joined with + into a
  // scenario.
  auto value = [](const char* name, int seconds) {
    return std::string("registry HKLM \"System\\CurrentControlSet\\Control\\Power\\Timeouts\" \"") +
           name + "\" " + std::to_string(seconds) + "\n";
  };
  const std::string both = value("BattUserIdleTimeout", 15) + value("BattSystemIdleTimeout", 30);
  // All stages count from the same last activity and not from one another. The key at 20 s
  // therefore moves them to 20 + 15 = 35, 20 + 30 = 50 and 20 + 60 = 80 s. A dim stage at 60 s
  // ties with the suspend and is left out. On external power the battery stages are set too but do
  // not apply.
  const Case cases[] = {
      {"no stages: lit until suspend", "", "", {{"suspend", 60'000}}},
      {"both stages", both, "", {{"useridle", 15'000}, {"idle", 30'000}, {"suspend", 60'000}}},
      {"a key while dimmed lights it and restarts every count",
       both,
       "20 key 1\n",
       {{"useridle", 15'000},
        {"on", 20'000},
        {"useridle", 35'000},
        {"idle", 50'000},
        {"suspend", 80'000}}},
      {"display off only",
       value("BattSystemIdleTimeout", 30),
       "",
       {{"idle", 30'000}, {"suspend", 60'000}}},
      {"a stage no sooner than suspend never comes",
       value("BattUserIdleTimeout", 60),
       "",
       {{"suspend", 60'000}}},
      {"0 never",
       value("BattUserIdleTimeout", 0) + value("BattSystemIdleTimeout", 30),
       "",
       {{"idle", 30'000}, {"suspend", 60'000}}},
      {"on external power the AC values apply",
       "power-source ac\n" + both + value("ACUserIdleTimeout", 5) + value("ACSystemIdleTimeout", 7),
       "",
       {{"useridle", 5'000}, {"idle", 7'000}, {"suspend", 600'000}}},
  };
  // The phone application has to run for the key step to be taken. The scenario ends at 700 s,
  // after the longest suspend time-out of 600 s.
  for (const auto& c : cases) {
    std::string text = value("BattSuspendTimeout", 60) + value("ACSuspendTimeout", 600) + c.setup +
                       "0 phone start\n" + c.steps + "700 end\n";
    auto run = testing_support::RunScenarioText(text);
    std::vector<std::pair<std::string, std::uint64_t>> got;
    for (const auto& line : Events(*run, "power"))
      got.emplace_back(line->fields["state"].get<std::string>(), line->t);
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

// A program that requested the display off is not lit again by a stage, and the record of a
// stage carries no backlight bit, so a wake watcher lets it by.
TEST(PowerManager, StagesOnlyEverDarkenAndBroadcastWithoutTheBacklightBit) {
  EXPECT_EQ(sim::PowerStateFlags(PowerState::UserIdle) & POWER_STATE_BACKLIGHTON, 0u);
  // The lock at 5 s is user activity, so the stages would fall due at 20 and 35 s and the suspend
  // at 65 s. The program has by then already asked for the display to be off.
  const std::string text =
      R"(registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 60
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattUserIdleTimeout" 15
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSystemIdleTimeout" 30
0 phone start
1 run "\Windows\Morwick.exe" /klscreenoff
5 lock
100 end
)";
  auto run = testing_support::RunScenarioText(text);
  std::vector<std::pair<std::string, std::uint64_t>> got;
  for (const auto& line : Events(*run, "power"))
    got.emplace_back(line->fields["state"].get<std::string>(), line->t);
  // Comparing the whole list also rules out a "useridle" at 20 s, which would bring a dark display
  // back to dimmed, and a second "idle" at 35 s.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::uint64_t>>{{"idle", 5'000},
                                                                     {"suspend", 65'000}}))
      << "the screen-off mode darkens the display at the lock; neither stage at 20 s and 35 s "
         "lights or dims it, and the user's 60 s suspend follows";
  EXPECT_EQ(run->DefectCount(), 0);
}

}  // namespace
