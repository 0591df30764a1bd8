// Where the run model's episodes begin and end, on short traces told by hand: each case is a
// boundary a renderer or a promise once drew from something else.
#include "morwick-sim/run_model.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::EpisodeKind;
using morwick::tool::RunModel;
using sim::Json;
using testing_support::Actor;
using testing_support::TraceBuilder;

const Actor kMain{256, "Morwick.exe", 260};
const Actor kOnPhone{256, "Morwick.exe", 304};
const Actor kWatcher{256, "Morwick.exe", 312};
const Actor kProcess{256, "Morwick.exe", 0};
const char kTimeoutsKey[] = "System\\CurrentControlSet\\Control\\Power\\Timeouts";
const char kStopEvent[] = "MorwickRemovePowerNofityEvent";

Json TimeoutWrite(const char* value, int seconds) {
  return Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, value, seconds});
}

// A resident instance: its remove event, and its wait on it from 1000 ms.
TraceBuilder Resident() {
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe", "/klsuspend");
  t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
  return t;
}

// The unlock is over at its wake request: the wake watcher, which holds the stop event too,
// closes it a clock step later, and that is no longer the lock.
TEST(RunModel, AKeyLockEndsAtTheUnlocksWakeRequest) {
  TraceBuilder t = Resident();
  t.At(1000).Pending(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}));
  t.At(5000).Call(kOnPhone, "CreateEventW", Json::array({nullptr, 0, 0, kStopEvent}), "h66");
  t.Call(kOnPhone, "CreateThread", Json::array({nullptr, 0, "routine", nullptr, 0, nullptr}),
         "h68");
  t.Event(kWatcher, "thread-start", {{"thread", kWatcher.tid}, {"by", kOnPhone.tid}});
  t.Call(kWatcher, "CreateMsgQueue", Json::array({nullptr, {{"dwSize", 20}}}), "h69");
  t.Call(kWatcher, "WaitForMultipleObjects", Json::array({2, {"h69", "h66"}, 0, 0xFFFFFFFFu}), 1);
  t.At(9000).Call(kOnPhone, "EventModify", Json::array({"h66", 3}), true);
  t.Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, 0x02010000, 0}), 0);
  const std::size_t wake = t.Lines().size() - 1;
  t.At(9040).Call(kWatcher, "CloseHandle", Json::array({"h66"}), true);
  t.Event(kWatcher, "thread-exit", {{"thread", kWatcher.tid}, {"code", 0}});
  const auto lines = t.Lines();
  RunModel model(lines);

  ASSERT_EQ(model.locks().size(), 1u);
  const auto& lock = model.locks()[0];
  EXPECT_EQ(lock.endLine, wake);
  EXPECT_EQ(lock.unlock, wake);
  EXPECT_EQ(lock.end, 9000u);
  EXPECT_EQ(lock.endedBy, "unlock");
  EXPECT_EQ(lock.workers, std::vector<std::uint32_t>{kWatcher.tid});
  // What the watcher does after the unlock is its winding down, still the lock's.
  EXPECT_EQ(model.LockAt(kMain.pid, wake + 1), nullptr);
  EXPECT_TRUE(model.FinishingAfterUnlock(kWatcher.tid, wake + 1));
  EXPECT_EQ(model.LockAt(kMain.pid, lock.beginLine), nullptr);  // it begins after its first line
  EXPECT_EQ(model.LockAt(kMain.pid, wake), &lock);
}

// The lines of each thread and of each process: the program's code on the phone thread counts
// among the phone thread's lines and among its own process's, yet the thread is not its own;
// a call returns when its thread's next line begins.
TEST(RunModel, LinesOfEachThreadAndProcess) {
  const Actor phone{100, "Phone.exe", 304};
  TraceBuilder t = Resident();
  std::vector<std::size_t> program(t.Lines().size());
  for (std::size_t i = 0; i < program.size(); ++i) program[i] = i;
  t.At(500).Call(phone, "GetTickCount", Json::array(), 500);
  const std::size_t phoneCall = t.Lines().size() - 1;
  t.At(800).Call(kOnPhone, "GetTickCount", Json::array(), 800);
  program.push_back(t.Lines().size() - 1);
  t.At(1000).Pending(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}));
  program.push_back(t.Lines().size() - 1);
  t.At(3000).Call(phone, "GetTickCount", Json::array(), 3000);
  const auto lines = t.Lines();
  RunModel model(lines);

  EXPECT_EQ(model.ProcessLines(kMain.pid), program);
  EXPECT_EQ(model.ProcessLines(phone.pid), (std::vector<std::size_t>{phoneCall, lines.size() - 1}));
  EXPECT_TRUE(model.ProcessLines(999).empty());
  EXPECT_EQ(model.ThreadLines(phone.tid),
            (std::vector<std::size_t>{phoneCall, program[program.size() - 2], lines.size() - 1}));
  const auto* process = model.Program(kMain.pid);
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(model.OwnThread(*process, kMain.tid));
  EXPECT_FALSE(model.OwnThread(*process, phone.tid));
  EXPECT_EQ(model.ReturnTime(phoneCall), 800u);
  EXPECT_EQ(model.ReturnTime(program.back()), 3000u);  // the wait still runs at the end
}

// A failed wait on the remove event is tried again: the residency goes on until a wait finds
// the event set, and the removal runs from there to the process's end.
TEST(RunModel, AResidencyOutlastsAFailedWaitAndEndsWhereRemovalBegins) {
  TraceBuilder t = Resident();
  t.At(1000).Call(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}), 0xFFFFFFFFu);
  t.Call(kMain, "Sleep", Json::array({1000}), nullptr);
  t.At(2000).Call(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}), 0);
  t.At(7000).Call(kMain, "CloseHandle", Json::array({"h64"}), true);
  const std::size_t removalFrom = t.Lines().size() - 1;
  t.At(7100).Event(kProcess, "process-exit", {{"code", 1}, {"openHandles", 0}});
  const auto lines = t.Lines();
  RunModel model(lines);

  const auto& residencies = model.Episodes(EpisodeKind::kResidency);
  ASSERT_EQ(residencies.size(), 1u);
  EXPECT_EQ(residencies[0].begin, 1000u);
  EXPECT_EQ(residencies[0].endLine, removalFrom);
  EXPECT_EQ(residencies[0].end, 7000u);
  EXPECT_EQ(residencies[0].endedBy, "removal");
  const auto& removals = model.Episodes(EpisodeKind::kRemoval);
  ASSERT_EQ(removals.size(), 1u);
  EXPECT_EQ(removals[0].beginLine, removalFrom);
  EXPECT_EQ(removals[0].end, 7100u);
  EXPECT_EQ(removals[0].endedBy, "process end");
}

// The override runs from its reads to its write-back of both values, or to a write that fails;
// the restore at the unlock from its first write to its reload signal.
TEST(RunModel, OverrideAndRestoreOfTheTimeouts) {
  struct Case {
    const char* name;
    bool writeBackFails;
    const char* overrideEnd;
    std::uint64_t overrideEndMs;
  };
  const Case cases[] = {
      {"written back", false, "write-back", 8000},
      {"write-back fails", true, "write failed", 8000},
  };
  for (const auto& c : cases) {
    TraceBuilder t = Resident();
    t.At(1000).Pending(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}));
    t.At(5000).Call(kOnPhone, "CreateEventW", Json::array({nullptr, 0, 0, kStopEvent}), "h66");
    t.Call(kOnPhone, "RegistryGetDWORD", TimeoutWrite("ACSuspendTimeout", 60), 0);
    t.Call(kOnPhone, "RegistryGetDWORD", TimeoutWrite("BattSuspendTimeout", 30), 0);
    t.Call(kOnPhone, "RegistrySetDWORD", TimeoutWrite("ACSuspendTimeout", 10), 0);
    t.Call(kOnPhone, "RegistrySetDWORD", TimeoutWrite("BattSuspendTimeout", 10), 0);
    t.Call(kOnPhone, "Sleep", Json::array({3000}), nullptr);
    t.At(8000).Call(kOnPhone, "RegistrySetDWORD", TimeoutWrite("ACSuspendTimeout", 60),
                    c.writeBackFails ? 5 : 0);
    if (!c.writeBackFails)
      t.Call(kOnPhone, "RegistrySetDWORD", TimeoutWrite("BattSuspendTimeout", 30), 0);
    t.At(20000).Call(kOnPhone, "RegistrySetDWORD", TimeoutWrite("ACSuspendTimeout", 60), 0);
    t.Call(kOnPhone, "RegistrySetDWORD", TimeoutWrite("BattSuspendTimeout", 30), 0);
    t.Call(kOnPhone, "CreateEventW",
           Json::array({nullptr, 0, 0, "PowerManager/ReloadActivityTimeouts"}), "h70", 183);
    t.Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, 0x02010000, 0}), 0);
    const auto lines = t.Lines();
    RunModel model(lines);

    const auto& overrides = model.Episodes(EpisodeKind::kOverride);
    ASSERT_EQ(overrides.size(), 1u) << c.name;
    EXPECT_EQ(overrides[0].begin, 5000u) << c.name;
    EXPECT_EQ(overrides[0].end, c.overrideEndMs) << c.name;
    EXPECT_EQ(overrides[0].endedBy, c.overrideEnd) << c.name;
    const auto& restores = model.Episodes(EpisodeKind::kRestore);
    ASSERT_EQ(restores.size(), 1u) << c.name;
    EXPECT_EQ(restores[0].begin, 20000u) << c.name;
    EXPECT_EQ(restores[0].endedBy, "reload signal") << c.name;
    EXPECT_EQ(restores[0].info["ac"], 60) << c.name;
    EXPECT_EQ(restores[0].info["batt"], 30) << c.name;
    // Both lie inside the lock, which the unlock ends after them.
    EXPECT_NE(model.LockAt(kMain.pid, overrides[0].beginLine), nullptr) << c.name;
    EXPECT_NE(model.LockAt(kMain.pid, restores[0].beginLine), nullptr) << c.name;
  }
}

// A lock in force when the instance is removed lasts until the process ends; a lock made again
// before any unlock ends the one before.
TEST(RunModel, ALockEndsAtTheNextLockOrTheProcessEnd) {
  TraceBuilder t = Resident();
  t.At(1000).Call(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}), 0);
  t.At(5000).Call(kOnPhone, "CreateEventW", Json::array({nullptr, 0, 0, kStopEvent}), "h66");
  t.At(6000).Call(kOnPhone, "CreateEventW", Json::array({nullptr, 0, 0, kStopEvent}), "h67");
  t.At(9000).Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Phone.exe"}),
                  "proc:Morwick.exe");
  t.At(9100).Event(kProcess, "process-exit", {{"code", 1}, {"openHandles", 0}});
  const auto lines = t.Lines();
  RunModel model(lines);

  ASSERT_EQ(model.locks().size(), 2u);
  EXPECT_EQ(model.locks()[0].end, 6000u);
  EXPECT_EQ(model.locks()[0].endedBy, "next lock");
  EXPECT_EQ(model.locks()[1].end, 9100u);
  EXPECT_EQ(model.locks()[1].endedBy, "process end");
  EXPECT_FALSE(model.locks()[1].unlock.has_value());
}

}  // namespace
