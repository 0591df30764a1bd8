// Removal, unlock and the worker threads at awkward moments: the committed lifecycle scenarios,
// each with the sound behaviour it shows, and every promise kept.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "morwick-sim/promises.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;

testing_support::ScenarioRun RunCommitted(const std::string& name) {
  std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/scenarios/" + name);
  std::ostringstream text;
  text << in.rdbuf();
  auto run = testing_support::RunScenarioText(text.str());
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
  std::vector<std::uint64_t> keyLock, keys;
  for (const auto& line : Events(*run, "phone-message")) {
    if (line.fields["msg"] == 0x632) keyLock.push_back(line.t);
    if (line.fields["msg"] == 0x502) keys.push_back(line.t);
  }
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
        "removal-during-watch.scn", "ownership-thread.scn"}) {
    std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/scenarios/" + name);
    std::ostringstream text;
    text << in.rdbuf();
    std::string body = text.str();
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
  std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/scenarios/finder-ends-after-install.scn");
  std::ostringstream text;
  text << in.rdbuf();
  // Seeds 223 and 285 ended the finder after the main thread's first wait on the remove event when
  // this case was found; the range keeps it covered as schedules change.
  for (std::uint64_t seed = 200; seed <= 300; ++seed) {
    morwick::tool::RunOptions options;
    options.seed = seed;
    auto run = testing_support::RunScenarioText(text.str(), options);
    auto report = morwick::tool::CheckPromises(*run.handset, run.scenario);
    for (const auto& failure : report.failures)
      ADD_FAILURE() << "seed " << seed << ": " << failure.promise << ": " << failure.detail;
  }
}

}  // namespace
