// Shortening and restoring the suspend time-outs, as the registry and the power manager see it.
#include "power/suspend_timeouts.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "records.h"
#include "support/power_fixture.h"
#include "support/program_body.h"

namespace {

using testing_support::Events;
using testing_support::PoweredHandset;
using testing_support::StartProgramBody;
using Timeouts = sim::SuspendTimeouts;
using Strings = std::vector<std::string>;

// The time is the handset's simulated clock in milliseconds, taken when the trace line was
// written, so tests can compare it exactly.
struct Step {
  std::string what;
  std::uint64_t t;
};

// A name that is neither time-out passes through whole, so an unexpected registry value shows up
// in the compared steps instead of being hidden.
std::string ShortName(const sim::TraceValue& value) {
  std::string name = value.get<std::string>();
  if (name == "ACSuspendTimeout") return "AC";
  if (name == "BattSuspendTimeout") return "Batt";
  return name;
}

// What the override and the restore did, from the program's first call on: reads and writes of
// the time-outs ("!" when one failed), the reload signal, the pause, and every load of the
// power manager.
std::vector<Step> Steps(const sim::Handset& hs) {
  std::vector<Step> out;
  // The power manager also loads its time-outs at start. Lines before the first call are skipped
  // so that this load does not appear among the steps.
  bool started = false;
  for (const auto& line : hs.trace().Lines()) {
    started = started || line.isCall;
    if (!started) continue;
    std::string what;
    if (!line.isCall) {
      if (line.name == "timeouts-loaded")
        what = "loaded " + std::to_string(line.fields["ac"].get<int>()) + "/" +
               std::to_string(line.fields["batt"].get<int>());
    } else if (line.name == "RegistryGetDWORD" &&
               line.args[1] == sim::Utf8(morwick::device::kTimeoutsKey)) {
      // Reads count only under the time-outs key, while writes are taken from any key, so a stray
      // write would break the expected list.
      what = "read " + ShortName(line.args[2]);
    } else if (line.name == "RegistrySetDWORD") {
      what = "write " + ShortName(line.args[2]) + "=" + std::to_string(line.args[3].get<int>());
    } else if (line.name == "CreateEventW" && line.ret.is_null()) {
      // Only a failed open makes a step. A successful one shows through the signal that follows
      // it.
      what = "no reload event";
    } else if (line.name == "EventModify") {
      what = "signal";
    } else if (line.name == "Sleep") {
      // The test body's own sleeps are recorded as well, and some tests use them to tell the
      // restore's steps from the override's.
      what = "sleep " + std::to_string(line.args[0].get<int>());
    }
    if (what.empty()) continue;
    // A registry call that returns a non-zero number failed, so a refused "write AC=10" becomes
    // "write AC=10 !". Loads are not calls and are never marked.
    if (line.isCall && line.ret.is_number() && line.name.rfind("Registry", 0) == 0 && line.ret != 0)
      what += " !";
    out.push_back({what, line.t});
  }
  return out;
}

Strings What(const std::vector<Step>& steps) {
  Strings out;
  for (const auto& step : steps) out.push_back(step.what);
  return out;
}

// Gives the first match only. A missing step fails the test without stopping it, and the 0
// returned then is no real time.
std::uint64_t TimeOf(const std::vector<Step>& steps, const std::string& what) {
  for (const auto& step : steps) {
    if (step.what == what) return step.t;
  }
  ADD_FAILURE() << "no step " << what;
  return 0;
}

TEST(SuspendTimeouts, OverrideWritesInOrderAndLeavesTheUsersValuesInTheRegistry) {
  PoweredHandset f(30, 45);
  bool result = false;
  Timeouts saved;
  // The body does not run until the handset is run below, so the locals it captures by reference
  // must outlive that run.
  StartProgramBody(f.hs, [&] {
    result = morwick::power::OverrideSuspendTimeouts(10);
    saved = {morwick::State().savedAcSuspendTimeout, morwick::State().savedBattSuspendTimeout};
    return 0;
  });
  f.hs.RunUntil(10'000);
  auto steps = Steps(f.hs);
  // A sleep is traced when it begins, so "sleep 3000" at 0 stands before the load at 500, and the
  // write-back comes when the pause ends at 3000.
  EXPECT_EQ(What(steps), (Strings{"read AC", "read Batt", "write AC=10", "write Batt=10", "signal",
                                  "sleep 3000", "loaded 10/10", "write AC=30", "write Batt=45"}));
  EXPECT_EQ(TimeOf(steps, "signal"), 0u);
  EXPECT_EQ(TimeOf(steps, "loaded 10/10"), 500u) << "the power manager's reload delay";
  EXPECT_EQ(TimeOf(steps, "write AC=30"), 3000u);
  EXPECT_TRUE(result);
  EXPECT_EQ(saved, (Timeouts{30, 45}));
  EXPECT_EQ(f.RegistryTimeouts(), (Timeouts{30, 45}));
  // The registry and the values in force differ on purpose here: the user's 30/45 are written back
  // without a signal, so 10/10 stays in force until a restore.
  EXPECT_EQ(f.pm.loaded(), (Timeouts{10, 10})) << "no reload after the write-back";
  // The reads start from 0 and go to the power manager's values; the signal opens its event.
  auto reads = testing_support::Calls(f.hs, "RegistryGetDWORD");
  ASSERT_EQ(reads.size(), 2u);
  EXPECT_EQ(reads[0]->args[0], HKEY_LOCAL_MACHINE);
  auto open = testing_support::Calls(f.hs, "CreateEventW");
  ASSERT_EQ(open.size(), 1u);
  EXPECT_EQ(open[0]->args,
            (sim::Json::array({nullptr, 0, 0, "PowerManager/ReloadActivityTimeouts"})));
  // This error on a successful open means the event was there already, so the signal goes to the
  // power manager's own event and not to a new one that nobody waits on.
  EXPECT_EQ(open[0]->error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(f.hs.DefectCount(), 0);
}

TEST(SuspendTimeouts, EachFailureEndsTheOverrideWhereTheFailureTableSays) {
  struct Case {
    const char* name;
    // A rule holds the call's name, how many calls fail, how many pass first, and optionally the
    // object or value name it is limited to. So 1, 2 fails the third write once.
    sim::FaultRule fault;
    bool result;
    Strings steps;
    Timeouts registry;
    Timeouts inForce;
    std::uint64_t endsAt;
  };
  const Strings head{"read AC", "read Batt"};
  // Both reads come before anything that can fail here, so each case lists only what follows them.
  auto with = [&](Strings tail) {
    Strings all = head;
    all.insert(all.end(), tail.begin(), tail.end());
    return all;
  };
  // In "write 2" the AC write succeeds and the battery write fails: the registry keeps 10/45, no
  // signal is sent, 30/45 stays in force and the override returns false at 0. A missing reload
  // event is different: the override still pauses, writes back and returns true, though 10/10 was
  // never in force.
  const Case cases[] = {
      {"write 1",
       {"RegistrySetDWORD", 1, 0, {}},
       false,
       with({"write AC=10 !"}),
       {30, 45},
       {30, 45},
       0},
      {"write 2",
       {"RegistrySetDWORD", 1, 1, {}},
       false,
       with({"write AC=10", "write Batt=10 !"}),
       {10, 45},
       {30, 45},
       0},
      {"write 3",
       {"RegistrySetDWORD", 1, 2, {}},
       false,
       with({"write AC=10", "write Batt=10", "signal", "sleep 3000", "loaded 10/10",
             "write AC=30 !"}),
       {10, 10},
       {10, 10},
       3000},
      {"write 4",
       {"RegistrySetDWORD", 1, 3, {}},
       false,
       with({"write AC=10", "write Batt=10", "signal", "sleep 3000", "loaded 10/10", "write AC=30",
             "write Batt=45 !"}),
       {30, 10},
       {10, 10},
       3000},
      {"no reload event",
       {"CreateEventW", 1, 0, std::u16string(morwick::device::kReloadTimeoutsEvent)},
       true,
       with({"write AC=10", "write Batt=10", "no reload event", "sleep 3000", "write AC=30",
             "write Batt=45"}),
       {30, 45},
       {30, 45},
       3000},
  };
  for (const auto& c : cases) {
    PoweredHandset f(30, 45);
    f.hs.faults().Add(c.fault);
    // Starting from the opposite of the expected answer makes the case fail if the body never sets
    // it.
    bool result = !c.result;
    std::uint64_t endedAt = 0;
    StartProgramBody(f.hs, [&] {
      result = morwick::power::OverrideSuspendTimeouts(10);
      endedAt = f.hs.Now();
      return 0;
    });
    f.hs.RunUntil(10'000);
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(What(Steps(f.hs)), c.steps) << c.name;
    EXPECT_EQ(f.RegistryTimeouts(), c.registry) << c.name;
    EXPECT_EQ(f.pm.loaded(), c.inForce) << c.name;
    EXPECT_EQ(endedAt, c.endsAt) << c.name
                                 << ": the pause comes only after both short values are written";
  }
}

TEST(SuspendTimeouts, ReadsFailingOnTheFirstOverrideWriteBack60) {
  PoweredHandset f(30, 45);
  // Both reads of the only override fail, so no good value was ever saved and 60 is what both the
  // write-back and the restore put in the registry.
  f.hs.faults().Add({"RegistryGetDWORD", 2, 0, {}});
  StartProgramBody(f.hs, [&] {
    morwick::power::OverrideSuspendTimeouts(10);
    // The restore begins at 5000, after the 3000 pause and these 2000, and its load of 60/60 falls
    // well before the run ends.
    Sleep(2000);
    morwick::power::RestoreSuspendTimeouts();
    return 0;
  });
  f.hs.RunUntil(10'000);
  EXPECT_EQ(What(Steps(f.hs)),
            (Strings{"read AC !", "read Batt !", "write AC=10", "write Batt=10", "signal",
                     "sleep 3000", "loaded 10/10", "write AC=60", "write Batt=60", "sleep 2000",
                     "write AC=60", "write Batt=60", "signal", "loaded 60/60"}));
  EXPECT_EQ(f.RegistryTimeouts(), (Timeouts{60, 60}));
}

TEST(SuspendTimeouts, AShortValueLeftInTheRegistryIsSavedAsTheUsersValue) {
  // The registry already holds the short value, as after an override that was cut off before its
  // write-back. The override cannot tell it from a user's choice, so 10 is saved and written back,
  // and the restore puts 10/10 in force.
  PoweredHandset f(10, 10);
  Timeouts saved;
  StartProgramBody(f.hs, [&] {
    morwick::power::OverrideSuspendTimeouts(10);
    saved = {morwick::State().savedAcSuspendTimeout, morwick::State().savedBattSuspendTimeout};
    morwick::power::RestoreSuspendTimeouts();
    return 0;
  });
  f.hs.RunUntil(10'000);
  EXPECT_EQ(saved, (Timeouts{10, 10}));
  EXPECT_EQ(What(Steps(f.hs)),
            (Strings{"read AC", "read Batt", "write AC=10", "write Batt=10", "signal", "sleep 3000",
                     "loaded 10/10", "write AC=10", "write Batt=10", "write AC=10", "write Batt=10",
                     "signal", "loaded 10/10"}));
}

TEST(SuspendTimeouts, EveryOverrideReadsAfreshAndAFailedReadKeepsTheLastGoodValue) {
  PoweredHandset f(30, 45);
  std::vector<Timeouts> saved;
  // The saved values are copied between override and restore, giving one entry for each lock.
  auto lock = [&] {
    morwick::power::OverrideSuspendTimeouts(10);
    saved.push_back(
        {morwick::State().savedAcSuspendTimeout, morwick::State().savedBattSuspendTimeout});
    morwick::power::RestoreSuspendTimeouts();
  };
  auto* process = StartProgramBody(f.hs, [&] {
    lock();
    // The event resets itself when a wait is released, so each set from the test lets exactly one
    // more lock run.
    HANDLE next = CreateEventW(nullptr, FALSE, FALSE, u"Test/NextLock");
    WaitForSingleObject(next, INFINITE);
    lock();  // the user changed the values meanwhile
    WaitForSingleObject(next, INFINITE);
    lock();  // both reads fail
    CloseHandle(next);
    return 0;
  });
  f.DriverEvent(u"Test/NextLock");
  // The first lock is over at 3000, so by 5000 the program is waiting and the new values cannot
  // mix with a lock in progress.
  f.hs.RunUntil(5000);
  f.SetTimeouts(20, 25);
  f.Set(u"Test/NextLock");
  f.hs.RunUntil(10'000);
  // The rules are added only after the second lock, so they hit the third one's reads. Each is
  // limited to one value's name, so both reads fail once.
  f.hs.faults().Add(
      {"RegistryGetDWORD", 1, 0, std::u16string(morwick::device::kAcSuspendTimeoutValue)});
  f.hs.faults().Add(
      {"RegistryGetDWORD", 1, 0, std::u16string(morwick::device::kBattSuspendTimeoutValue)});
  f.SetTimeouts(50, 55);
  f.Set(u"Test/NextLock");
  f.hs.RunUntil(15'000);
  ASSERT_TRUE(process->ended);
  // The third lock never sees 50/55: it keeps 20/25 from the second, and its write-back replaces
  // the newer values in the registry.
  EXPECT_EQ(saved, (std::vector<Timeouts>{{30, 45}, {20, 25}, {20, 25}}));
  EXPECT_EQ(f.RegistryTimeouts(), (Timeouts{20, 25}));
  EXPECT_EQ(f.pm.loaded(), (Timeouts{20, 25}));
}

TEST(SuspendTimeouts, RestoreSignalsOnlyAfterBothWritesSucceeded) {
  struct Case {
    const char* name;
    // The override makes writes one to four, so letting four pass fails the restore's AC write and
    // letting five pass fails its battery write.
    std::optional<sim::FaultRule> fault;  // counted after the override's four writes
    Strings steps;
    Timeouts inForce;
  };
  // When the AC write fails the battery write is not tried. Either failure leaves the override's
  // 10/10 in force, since no signal follows.
  const Case cases[] = {
      {"both written", {}, {"write AC=30", "write Batt=45", "signal", "loaded 30/45"}, {30, 45}},
      {"AC fails", sim::FaultRule{"RegistrySetDWORD", 1, 4, {}}, {"write AC=30 !"}, {10, 10}},
      {"battery fails",
       sim::FaultRule{"RegistrySetDWORD", 1, 5, {}},
       {"write AC=30", "write Batt=45 !"},
       {10, 10}},
  };
  for (const auto& c : cases) {
    PoweredHandset f(30, 45);
    if (c.fault) f.hs.faults().Add(*c.fault);
    StartProgramBody(f.hs, [&] {
      morwick::power::OverrideSuspendTimeouts(10);
      // This length differs from the override's 3000, so its step marks where the restore begins.
      Sleep(1000);
      morwick::power::RestoreSuspendTimeouts();
      return 0;
    });
    f.hs.RunUntil(10'000);
    Strings all = What(Steps(f.hs));
    auto pause = std::find(all.begin(), all.end(), "sleep 1000");
    // The search must succeed before the next line steps past its result, which would be invalid
    // at the end of the list.
    ASSERT_NE(pause, all.end()) << c.name;
    EXPECT_EQ(Strings(pause + 1, all.end()), c.steps) << c.name;
    EXPECT_EQ(f.pm.loaded(), c.inForce) << c.name;
  }
}

// The table of what is in force through one lock, sampled at its edges, for a quick, a typical
// and the slowest reload the power manager may make.
TEST(SuspendTimeouts, WhatIsInForceThroughOneLock) {
  // Each delay is shorter than the override's 3000 pause, so the short values are loaded while the
  // registry still holds them.
  for (std::uint32_t delay : {0u, 500u, 2999u}) {
    PoweredHandset f(30, 45);
    f.pm.SetReloadDelay(delay);
    StartProgramBody(f.hs, [] {
      morwick::power::OverrideSuspendTimeouts(10);  // at 0
      Sleep(2000);
      morwick::power::RestoreSuspendTimeouts();  // at 5000
      return 0;
    });
    struct Moment {
      std::uint64_t t;
      Timeouts registry, inForce;
    };
    std::vector<Moment> moments;
    // With no delay there is no moment between signal and load, and subtracting 1 from an unsigned
    // 0 would wrap to a huge time.
    if (delay > 0) moments.push_back({delay - 1, {10, 10}, {30, 45}});  // signalled, not yet loaded
    moments.push_back({delay, {10, 10}, {10, 10}});
    moments.push_back({2999, {10, 10}, {10, 10}});
    moments.push_back({3000, {30, 45}, {10, 10}});  // written back, no reload
    // The last moment before the restore's load: for a delay of 500 this is 5499, with 10/10 still
    // in force, and the next entry is 5500 with 30/45. Without a delay both entries fall at 5000,
    // after the load.
    moments.push_back({5000 + delay - (delay > 0 ? 1 : 0),
                       {30, 45},
                       delay > 0 ? Timeouts{10, 10} : Timeouts{30, 45}});
    moments.push_back({5000 + delay, {30, 45}, {30, 45}});
    EXPECT_EQ(f.pm.loaded(), (Timeouts{30, 45})) << "before the lock";
    for (const auto& m : moments) {
      // The handset only runs forward, so the moments must stay in time order. Equal times are
      // fine, as when a delay of 2999 gives 2999 twice.
      f.hs.RunUntil(m.t);
      EXPECT_EQ(f.RegistryTimeouts(), m.registry) << "delay " << delay << " at " << m.t;
      EXPECT_EQ(f.pm.loaded(), m.inForce) << "delay " << delay << " at " << m.t;
    }
    // The count shows that the write-back at 3000 caused no load of its own.
    EXPECT_EQ(Events(f.hs, "timeouts-loaded").size(), 3u)
        << "at start, after the override, after the restore";
  }
}

TEST(SuspendTimeouts, TheHandsetSuspendsTenSecondsAfterTheReload) {
  struct Case {
    std::uint32_t delay;
    bool onAc;
  };
  for (const auto& c : {Case{500, false}, Case{500, true}, Case{2999, false}}) {
    PoweredHandset f(30, 45);
    f.pm.SetReloadDelay(c.delay);
    f.pm.SetPowerSource(c.onAc);
    // There is no restore, so the short values stay in force after the program has ended.
    StartProgramBody(f.hs, [] {
      morwick::power::OverrideSuspendTimeouts(10);
      return 0;
    });
    f.hs.RunUntil(120'000);
    auto suspends = Events(f.hs, "suspend");
    ASSERT_EQ(suspends.size(), 1u);
    // The ten seconds count from the load, not from the signal at 0: a delay of 500 suspends at
    // 10500 and one of 2999 at 12999, both far earlier than the registry's 30 or 45 seconds would.
    EXPECT_EQ(suspends[0]->t, c.delay + 10'000u) << "although the registry holds the user's values";
  }
}

}  // namespace
