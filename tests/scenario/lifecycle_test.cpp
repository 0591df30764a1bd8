// Removal, unlock and the worker threads at awkward moments: the committed lifecycle scenarios,
// each with the sound behaviour it shows, and every promise kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "morwick-sim/promises.h"
#include "morwick-sim/run_model.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;

std::string CommittedText(const std::string& name) {
  std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/scenarios/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Every promise kept under each seed of [first, last].
void KeptUnderSeeds(const std::string& name, std::uint64_t first, std::uint64_t last) {
  const std::string text = CommittedText(name);
  for (std::uint64_t seed = first; seed <= last; ++seed) {
    morwick::tool::RunOptions options;
    options.seed = seed;
    auto run = testing_support::RunScenarioText(text, options);
    auto report = morwick::tool::CheckPromises(*run.handset, run.scenario);
    for (const auto& failure : report.failures)
      ADD_FAILURE() << name << " seed " << seed << ": " << failure.promise << ": "
                    << failure.detail;
  }
}

// When the key-lock notifications and the keypad messages were `event` (phone-message: the
// phone application got them; phone-dispatch: taken from the queue, dropped or not).
struct MessageTimes {
  std::vector<std::uint64_t> keyLock, keys;
};
MessageTimes TimesOf(const sim::Handset& hs, const char* event) {
  MessageTimes times;
  for (const auto& line : Events(hs, event)) {
    if (line.fields["msg"] == 0x632) times.keyLock.push_back(line.t);
    if (line.fields["msg"] == 0x502) times.keys.push_back(line.t);
  }
  return times;
}

testing_support::ScenarioRun RunCommitted(const std::string& name) {
  auto run = testing_support::RunScenarioText(CommittedText(name));
  EXPECT_EQ(run->DefectCount(), 0) << name;
  auto report = morwick::tool::CheckPromises(*run.handset, run.scenario);
  for (const auto& failure : report.failures)
    ADD_FAILURE() << name << ": " << failure.promise << ": " << failure.detail;
  return run;
}

// The procedure calls of one instance: its installation, then its restore at removal.
std::vector<sim::TraceLine> ProcedureSets(const sim::Handset& hs, std::uint32_t pid) {
  std::vector<sim::TraceLine> out;
  for (const auto& line : Calls(hs, "SetWindowLongW"))
    if (line.pid == pid) out.push_back(line);
  return out;
}

std::uint32_t FirstInstance(const sim::Handset& hs) {
  return Events(hs, "process-start").front().pid;
}

std::size_t Boxes(const sim::Handset& hs, const std::string& text) {
  std::size_t n = 0;
  for (const auto& box : Events(hs, "message-box")) n += box.fields["text"] == text;
  return n;
}

TEST(Lifecycle, RemovalPutsTheProcedureBackOnTheWindowItWasInstalledOn) {
  for (const char* name : {"lifecycle-stray-finder.scn", "lifecycle-unstoppable-finder.scn"}) {
    auto run = RunCommitted(name);
    auto sets = ProcedureSets(*run, FirstInstance(*run));
    ASSERT_EQ(sets.size(), 2u) << name;
    EXPECT_EQ(sets[1].args[0], sets[0].args[0]) << name;
    EXPECT_EQ(sets[1].args[2], sets[0].ret) << name;
  }
}

TEST(Lifecycle, EveryOkOfTheQuestionGivesANewFullWait) {
  auto run = RunCommitted("lifecycle-search-again.scn");
  std::vector<std::uint64_t> asked;
  for (const auto& box : Events(*run, "message-box"))
    if (box.fields["flags"] == 0x21) asked.push_back(box.t);
  ASSERT_EQ(asked.size(), 4u);
  // Answered after 0.1 s; the next question comes a full 4 s wait later.
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_GE(asked[i] - asked[i - 1], 4100u) << i;
}

TEST(Lifecycle, AStartWhileTheRemovedInstanceFinishesBecomesResident) {
  auto run = RunCommitted("lifecycle-start-during-drain.scn");
  auto starts = Events(*run, "process-start");
  ASSERT_EQ(starts.size(), 3u);
  EXPECT_EQ(Boxes(*run, "常駐を解除しました。"), 1u) << "only the second start removes";
  auto third = ProcedureSets(*run, starts[2].pid);
  ASSERT_EQ(third.size(), 1u);
  EXPECT_EQ(third[0].ret, ProcedureSets(*run, starts[0].pid)[0].ret)
      << "it reads the phone's own procedure";
  for (const auto& exit : Events(*run, "process-exit")) EXPECT_NE(exit.pid, starts[2].pid);
}

// Nothing that changes the handset after the removed instance put the procedure back, but the
// write-back that ends an override's pause.
TEST(Lifecycle, NoSideEffectOfARemovedInstanceAfterItsRestore) {
  for (const char* name :
       {"lifecycle-removal-during-hangup.scn", "lifecycle-removal-during-override.scn"}) {
    auto run = RunCommitted(name);
    std::uint32_t pid = FirstInstance(*run);
    std::uint64_t restoredAt = ProcedureSets(*run, pid).at(1).t;
    for (const auto& line : run->trace().Lines()) {
      if (!line.isCall || line.pid != pid || line.t <= restoredAt) continue;
      EXPECT_NE(line.name, "CreateThread") << name;
      EXPECT_NE(line.name, "SetSystemPowerState") << name;
      if (line.name == "RegistrySetDWORD") {
        EXPECT_NE(line.args[3], 10) << name << " at " << line.t;
      }
    }
    // The registry holds the user's value at the end.
    auto writes = Calls(*run, "RegistrySetDWORD");
    if (!writes.empty()) {
      EXPECT_EQ(writes.back().args[3], 120) << name;
    }
  }
}

TEST(Lifecycle, TheUnlockPathNeverHoldsThePhoneThreadForAWakePass) {
  auto run = RunCommitted("lifecycle-unlock-during-wake-pass.scn");
  auto [keyLock, keys] = TimesOf(*run, "phone-message");
  ASSERT_GE(keyLock.size(), 2u);
  EXPECT_EQ(keyLock[1], 22000u) << "the notification read as the unlock reaches the phone at once";
  ASSERT_EQ(keys.size(), 0u) << "keypad keys are dropped, and none waited behind the unlock";
  auto clocks = Events(*run, "clock");
  ASSERT_FALSE(clocks.empty());
  EXPECT_EQ(clocks.back().fields["shown"], false);
  EXPECT_LE(clocks.back().t, 22120u) << "the pass ends its clock within one step of the unlock";
}

TEST(Lifecycle, AFailedWaitAtUnlockClosesNothingUnderTheWatcher) {
  RunCommitted("lifecycle-failed-wait-at-unlock.scn");
}

// The unlock's set of the stop event failed: the next lock tells the watcher again rather than
// wait for it for good on the phone thread.
TEST(Lifecycle, ALockAfterAFailedStopSetStillGoesThrough) {
  auto run = RunCommitted("lifecycle-stop-set-fails-at-unlock.scn");
  auto [keyLock, keys] = TimesOf(*run, "phone-dispatch");
  ASSERT_EQ(keyLock.size(), 4u);
  // One 20 ms look for the earlier watcher, then the override's 3000 ms pause.
  EXPECT_LE(keyLock[2], 18120u) << "the second lock lets the earlier watcher end at once";
  EXPECT_EQ(keyLock[3], 20000u);
  EXPECT_EQ(keys.size(), 1u);
}

// A lock goes on beside a watcher no set reached, which ends a millisecond before, in the same
// millisecond as, or a millisecond after the lock gives up on it: under every schedule the lock
// has a wake watcher, the one taken back or its own, and the wake during it shows the clock.
TEST(Lifecycle, ALockBesideAnEndingWatcherAlwaysHasOne) {
  for (const char* name : {"lifecycle-beside-watcher-ends-a-step-before.scn",
                           "lifecycle-beside-watcher-ends-in-the-same-ms.scn",
                           "lifecycle-beside-watcher-ends-a-step-after.scn"}) {
    const std::string text = CommittedText(name);
    for (std::uint64_t seed = 1; seed <= 40; ++seed) {
      morwick::tool::RunOptions options;
      options.seed = seed;
      auto run = testing_support::RunScenarioText(text, options);
      std::size_t shown = 0;
      for (const auto& clock : Events(*run, "clock")) {
        shown += clock.t == 30000 && clock.fields["shown"] == true;
      }
      EXPECT_EQ(shown, 1u) << name << " seed " << seed << ": no clock at the wake";
    }
    KeptUnderSeeds(name, 1, 40);
  }
}

// The phone application ended during the lock, and with it (ownership thread) the wake watcher
// it ran, which never counted itself out: removal does not wait for it for ever.
TEST(Lifecycle, RemovalAfterThePhoneEndedDuringALockEnds) {
  for (auto [name, endsBy] : {std::pair{"lifecycle-phone-ends-while-locked.scn", 12300u},
                              std::pair{"lifecycle-phone-ends-after-restore.scn", 32300u}}) {
    auto run = RunCommitted(name);
    std::uint32_t pid = FirstInstance(*run);
    auto exits = Events(*run, "process-exit");
    auto exit =
        std::find_if(exits.begin(), exits.end(), [&](const auto& e) { return e.pid == pid; });
    ASSERT_NE(exit, exits.end()) << name << ": the removed instance never ended";
    EXPECT_LE(exit->t, endsBy) << name;
    EXPECT_EQ(exit->fields["code"], 1) << name;
    auto closed = Events(*run, "handles-closed");
    ASSERT_EQ(closed.size(), 1u) << name
                                 << ": the lock's event and the watcher's go with the phone";
    EXPECT_EQ(closed[0].pid, pid) << name;
  }
}

// A lock of a new instance while the removed one still ends its pass: the new lock's dial-up
// watch is its own (it hangs the idle link up), the override follows, and its wake watcher lives.
TEST(Lifecycle, ALockBesideARemovedInstanceKeepsItsOwnStopEvent) {
  auto run = RunCommitted("lifecycle-lock-beside-removed-instance.scn");
  auto starts = Events(*run, "process-start");
  ASSERT_EQ(starts.size(), 3u);
  const std::uint32_t third = starts[2].pid;
  auto hangUps = Events(*run, "dialup-hangup");
  ASSERT_EQ(hangUps.size(), 1u) << "the new lock's watch ran to its hang-up";
  EXPECT_GT(hangUps[0].t, 32010u);
  bool overridden = false;
  for (const auto& line : Calls(*run, "RegistrySetDWORD"))
    overridden = overridden || (line.pid == third && line.args[3] == 10);
  EXPECT_TRUE(overridden);
  std::size_t watchersLeft = 0;
  for (const auto& start : Events(*run, "thread-start")) {
    if (start.pid != third) continue;
    bool ended = false;
    for (const auto& exit : Events(*run, "thread-exit"))
      ended = ended || exit.fields["thread"] == start.fields["thread"];
    watchersLeft += !ended;
  }
  EXPECT_EQ(watchersLeft, 2u) << "its main thread and its wake watcher, waiting in the lock";
}

TEST(Lifecycle, RemovalAsksAgainWhenItsLetGoCouldNotBeSent) {
  auto run = RunCommitted("lifecycle-let-go-send-fails.scn");
  auto sends = Calls(*run, "SendMessageW");
  ASSERT_EQ(sends.size(), 2u);
  EXPECT_EQ(sends[1].t - sends[0].t, 100u);
  // RunCommitted holds the rest: no handle of its code left open in the phone application.
}

// Notifications queued behind the override's pause take the unlock path one after the other
// (the phone reads locked again); the watcher's stop event is counted closed by whichever
// holder lets go last. Near the tick count's wrap; two removers at once.
TEST(Lifecycle, NotificationsBehindAPauseTellTheWatcherAndCloseItsEventOnce) {
  auto run = RunCommitted("lifecycle-notifications-behind-a-pause.scn");
  EXPECT_EQ(Boxes(*run, "常駐を解除しました。"), 2u)
      << "the second start removes, so does the fourth";
  // Seeds 13, 19 and 20 let the phone thread's hold go last when this was found.
  KeptUnderSeeds("lifecycle-notifications-behind-a-pause.scn", 1, 40);
}

TEST(Lifecycle, RemovalDuringAWakePassLeavesNoClockRunning) {
  auto run = RunCommitted("lifecycle-removal-during-wake-pass.scn");
  auto clocks = Events(*run, "clock");
  ASSERT_FALSE(clocks.empty());
  EXPECT_EQ(clocks.front().fields["shown"], true);
  EXPECT_EQ(clocks.back().fields["shown"], false);
  for (const auto& clock : clocks)
    EXPECT_LT(clock.t, 40000u) << "no clock at the wake-up after removal";
}

TEST(Lifecycle, AFailedRestoreOnALiveWindowKeepsTheInstanceResident) {
  auto run = RunCommitted("lifecycle-restore-fails.scn");
  EXPECT_EQ(Boxes(*run, "常駐を解除できませんでした。"), 1u);
  std::uint32_t pid = FirstInstance(*run);
  auto sets = ProcedureSets(*run, pid);
  ASSERT_EQ(sets.size(), 3u) << "installed, a failed restore, a restore at the next removal";
  auto exits = Events(*run, "process-exit");
  auto exit = std::find_if(exits.begin(), exits.end(), [&](const auto& e) { return e.pid == pid; });
  ASSERT_NE(exit, exits.end());
  EXPECT_EQ(exit->t, 4000u);
  EXPECT_EQ(exit->fields["code"], 1);
}

// Whoever the handset gives what the program's code makes on the phone thread, no thread runs
// the program's code after its process ended and nothing it made stays open in another.
TEST(Lifecycle, SoundUnderEitherOwnershipOfWhatThePhoneThreadMakes) {
  for (const char* name :
       {"lifecycle-removal-during-hangup.scn", "lifecycle-removal-during-override.scn",
        "lifecycle-removal-during-wake-pass.scn", "lifecycle-start-during-drain.scn",
        "lifecycle-unlock-during-wake-pass.scn", "removal-while-locked.scn",
        "removal-during-watch.scn", "ownership-thread.scn",
        "lifecycle-stop-set-fails-at-unlock.scn", "lifecycle-phone-ends-while-locked.scn",
        "lifecycle-lock-beside-removed-instance.scn", "lifecycle-phone-ends-during-wake-pass.scn",
        "lifecycle-let-go-send-fails.scn", "lifecycle-phone-ends-after-restore.scn",
        "lifecycle-let-go-then-restore-fails.scn"}) {
    std::string body = CommittedText(name);
    const std::string line = "ownership thread\n";
    if (auto at = body.find(line); at != std::string::npos) body.erase(at, line.size());
    for (const char* rule : {"ownership code\n", "ownership thread\n"}) {
      auto run = testing_support::RunScenarioText(rule + body);
      EXPECT_EQ(run->DefectCount(), 0) << name << " " << rule;
      auto report = morwick::tool::CheckPromises(*run.handset, run.scenario);
      for (const auto& failure : report.failures)
        ADD_FAILURE() << name << " " << rule << failure.promise << ": " << failure.detail;
    }
  }
}

TEST(Lifecycle, AFinderEndingAfterTheInstanceIsResidentKeepsItQuiet) {
  // Seeds 223 and 285 ended the finder after the main thread's first wait on the remove event when
  // this case was found; the range keeps it covered as schedules change.
  KeptUnderSeeds("finder-ends-after-install.scn", 200, 300);
}

std::vector<std::uint64_t> PowerRequests(const sim::Handset& hs, std::uint32_t pid, int flags) {
  std::vector<std::uint64_t> at;
  for (const auto& line : Calls(hs, "SetSystemPowerState")) {
    if (line.pid == pid && line.args[1] == flags) at.push_back(line.t);
  }
  return at;
}

// The unlock at 8.3 s passed through during a removal that then failed. The next notification
// catches up with it first: the lock at 20 s undoes the first lock and takes the lock path, and
// the one at 30 s unlocks.
TEST(Lifecycle, AnInstanceWhoseRemovalFailedCatchesUpWithTheUnlockItMissed) {
  auto run = RunCommitted("lifecycle-unlock-during-a-failed-removal.scn");
  const std::uint32_t pid = FirstInstance(*run);
  EXPECT_EQ(PowerRequests(*run, pid, 0x02010000), (std::vector<std::uint64_t>{20000, 30000}))
      << "the missed unlock's wake request, then the real unlock's";
  EXPECT_EQ(PowerRequests(*run, pid, 0x00100000), (std::vector<std::uint64_t>{5000, 20000}))
      << "both locks put the screen out";
}

// An instance whose removal failed keeps the lock in force, without what removal stopped: no
// clock at a wake, no hang-up and no short time-outs. Its residency is shown as two: up to the
// removal that failed, and from its next wait on.
TEST(Lifecycle, AStayedInstanceKeepsItsLockWithoutWhatRemovalStopped) {
  {
    auto run = RunCommitted("lifecycle-stayed-lock-without-its-wake-watcher.scn");
    EXPECT_TRUE(Events(*run, "clock").empty());
    EXPECT_EQ(PowerRequests(*run, FirstInstance(*run), 0x02010000),
              std::vector<std::uint64_t>{40000});
    const morwick::tool::RunModel model(run->trace().Lines());
    const auto& residencies = model.Episodes(morwick::tool::EpisodeKind::kResidency);
    ASSERT_EQ(residencies.size(), 2u);
    EXPECT_EQ(residencies[0].end, 8000u);
    EXPECT_EQ(residencies[0].endedBy, "removal failed");
    EXPECT_EQ(residencies[1].begin, 9000u) << "after the message that says so";
    EXPECT_EQ(residencies[1].endedBy, "end of run");
  }
  {
    auto run = RunCommitted("lifecycle-stayed-lock-without-its-dial-up-watch.scn");
    EXPECT_TRUE(Events(*run, "dialup-hangup").empty());
    for (const auto& write : Calls(*run, "RegistrySetDWORD")) EXPECT_NE(write.args[3], 10);
  }
}

// The phone thread can never be asked to let go of the screen-off lock's stop event: the
// instance says it could not be removed and stays, until no lock is in force.
TEST(Lifecycle, RemovalThatCannotHaveThePhoneThreadLetGoStaysAndSaysSo) {
  auto run = RunCommitted("lifecycle-let-go-never-sent.scn");
  EXPECT_EQ(Boxes(*run, "常駐を解除できませんでした。"), 2u);
  const std::uint32_t pid = FirstInstance(*run);
  EXPECT_EQ(ProcedureSets(*run, pid).size(), 2u) << "no restore while the lock held its event";
  auto exits = Events(*run, "process-exit");
  auto exit = std::find_if(exits.begin(), exits.end(), [&](const auto& e) { return e.pid == pid; });
  ASSERT_NE(exit, exits.end());
  EXPECT_EQ(exit->t, 14000u);
  auto clocks = Events(*run, "clock");
  ASSERT_FALSE(clocks.empty()) << "the next instance's lock has its own stop event";
  EXPECT_EQ(clocks.front().t, 20000u);
}

}  // namespace
