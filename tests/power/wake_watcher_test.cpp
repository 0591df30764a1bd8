// The wake watcher on the simulated handset: what it does with each record, the clock's wake
// pass, and how it ends.
#include "power/wake_watcher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lifecycle.h"
#include "records.h"
#include "support/power_fixture.h"
#include "support/program_body.h"

namespace {

using testing_support::Calls;
using testing_support::Events;
using testing_support::PositionOf;
using testing_support::PoweredHandset;
using testing_support::StartProgramBody;
using Strings = std::vector<std::string>;

constexpr char16_t kStopEventName[] = u"MorwickRemovePowerNofityEvent";
// Both sides meet on this name: Lock has the driver's event made under it before the program
// starts, the program body waits on it, and Unlock and Stop set it.
constexpr char16_t kUnlockCue[] = u"Test/Unlock";

// With stopEvent false the handle in State stays null, which makes the watcher's two-handle wait
// fail instead of block. The watchers count sets both the number of threads started and the counts
// put into State.
struct LockOptions {
  int watchers = 1;
  bool stopEvent = true;
};

// A locked handset with the key-lock controller's part played around the watcher: at lock the
// screen goes off, the stop event goes into State().stopEvent and the watcher starts; at the
// driver's cue the stop event is set and the watcher waited for, and only then is the handle
// closed.
class LockedHandset {
 public:
  // The one timeout fills both of the fixture's timeout parameters and is in seconds: 10 makes the
  // handset suspend at 10'000 on the simulated clock. The tests that expect no suspend leave it at
  // 0.
  explicit LockedHandset(std::uint32_t suspendTimeout = 0, sim::HandsetOptions options = {})
      : f(suspendTimeout, suspendTimeout, options) {}

  void Lock(LockOptions options = {}) {
    // The lock state and the cue must exist before the program starts: a watcher reads the lock
    // state during its pass, and the body waits on the cue by name.
    f.SetPhoneLocked(true);
    f.DriverEvent(kUnlockCue);
    // The options are captured by value because the body is still waiting on the cue after Lock
    // has returned, when the parameter is gone.
    program = StartProgramBody(f.hs, [options] {
      morwick::device::RequestScreenOff();
      // The first FALSE makes this an auto-reset event and the second leaves it unset. A wait that
      // takes the signal also clears it, which is why the number of sets matters below.
      HANDLE stop =
          options.stopEvent ? CreateEventW(nullptr, FALSE, FALSE, kStopEventName) : nullptr;
      // State is filled before any CreateThread, since the threads get a null parameter and have
      // nowhere else to find the stop event. With two watchers the holds come to 3, the lock's own
      // and two more.
      morwick::State().stopEvent = stop;
      morwick::State().wakeStopEvent = stop;
      // The lock's own hold, and one for each watcher.
      if (stop) morwick::State().stopEventHolds = 1 + options.watchers;
      morwick::State().wakeWatchers = options.watchers;
      std::vector<HANDLE> watchers;
      for (int i = 0; i < options.watchers; ++i)
        watchers.push_back(
            CreateThread(nullptr, 0, morwick::power::WakeWatcher, nullptr, 0, nullptr));
      HANDLE cue = CreateEventW(nullptr, FALSE, FALSE, kUnlockCue);
      // The main thread stays here for the whole locked period, so everything a test sees between
      // Lock and Unlock or Stop comes from the watchers.
      WaitForSingleObject(cue, INFINITE);
      CloseHandle(cue);
      // One set releases one watcher.
      for (HANDLE watcher : watchers) {
        // An auto-reset event keeps one signal at most, so two sets in a row could count as one
        // and leave a watcher waiting. Each set is therefore followed by a wait before the next.
        // Without a stop event there is nothing to set, and the watcher has to end by itself.
        if (stop) EventModify(stop, EVENT_SET);
        WaitForSingleObject(watcher, INFINITE);
      }
      // The exchange empties State().stopEvent in the same step that takes the handle out, so a
      // later reader of that slot finds null and not a handle being given up.
      morwick::lifecycle::ReleaseStopEvent(morwick::State().stopEvent.exchange(nullptr));
      for (HANDLE watcher : watchers) CloseHandle(watcher);
      return 0;
    });
    f.hs.RunReady();
  }
  // The phone reads unlocked before the cue is set, so a pass under way can end by its own look at
  // the lock state. Stop leaves that half out, and then a running pass goes its full length.
  void Unlock() {
    f.SetPhoneLocked(false);
    f.Set(kUnlockCue);
  }
  // The stop event is set while the phone stays locked, as at removal.
  void Stop() { f.Set(kUnlockCue); }

  // Returns 0 when there is no worker at that index, for example before Lock has been called. The
  // index follows the order WorkerThreads gives.
  std::uint32_t Watcher(std::size_t index = 0) const {
    auto threads = testing_support::WorkerThreads(f.hs);
    return index < threads.size() ? threads[index] : 0;
  }
  // An empty name selects all calls of that watcher, in trace order; WatcherCallNames relies on
  // this.
  std::vector<const sim::TraceLine*> WatcherCalls(std::string_view name = {},
                                                  std::size_t index = 0) const {
    return Calls(f.hs, name, Watcher(index));
  }
  Strings WatcherCallNames(std::size_t index = 0) const {
    Strings out;
    for (const auto* line : WatcherCalls({}, index)) out.push_back(line->name);
    return out;
  }
  // Screen-off requests of the watchers (the lock's own comes from the main thread).
  std::vector<const sim::TraceLine*> WatcherScreenOffs() const {
    std::vector<const sim::TraceLine*> out;
    for (const auto* line : Calls(f.hs, "SetSystemPowerState")) {
      // The program's first thread is the one that plays the controller, so its request at lock is
      // left out here. This reads program, so Lock must have run.
      if (line->tid != program->threads.front()->id) out.push_back(line);
    }
    return out;
  }
  // The ended thread is identified by the event's "thread" field. The result is null while the
  // watcher still runs, so callers check it before reading the time or the code.
  const sim::TraceLine* WatcherExit(std::size_t index = 0) const {
    for (const auto* line : Events(f.hs, "thread-exit")) {
      if (line->fields["thread"] == Watcher(index)) return line;
    }
    return nullptr;
  }

  PoweredHandset f;
  sim::Process* program = nullptr;
};

// Builds a power broadcast record: three DWORDs for message, flags and text length, then the text
// at offset 12. The length of 4 covers the UTF-16 "x" and its terminator, which gives 12 + 4 = 16
// bytes.
std::vector<std::uint8_t> Record(DWORD message, DWORD flags, std::size_t bytes = 16) {
  std::vector<std::uint8_t> out(16, 0);
  const DWORD header[3] = {message, flags, 4};
  std::memcpy(out.data(), header, sizeof(header));
  out[12] = 'x';
  // The record is cut only after it has been filled: a size of 4 leaves the message type alone,
  // without the flags.
  out.resize(bytes);
  return out;
}

Strings Repeat(const Strings& part, int times) {
  Strings out;
  for (int i = 0; i < times; ++i) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Strings Join(std::initializer_list<Strings> parts) {
  Strings out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A launch needs both the transition type and the backlight bit 0x02000000; the on bit 0x00010000
// counts for nothing by itself. So 0x02000000 alone launches, while 0x00010000 does not.
TEST(WakeWatcher, ActsOnlyOnTransitionsWithTheBacklightOn) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> record;
    bool launches;
  };
  const Case cases[] = {
      {"on with backlight", Record(PBT_TRANSITION, 0x02010000), true},
      {"backlight bit alone", Record(PBT_TRANSITION, 0x02000000), true},
      {"idle", Record(PBT_TRANSITION, 0x00100000), false},
      {"suspend", Record(PBT_TRANSITION, 0x00200000), false},
      {"on without backlight", Record(PBT_TRANSITION, 0x00010000), false},
      {"resume type", Record(PBT_RESUME, 0x02010000), false},
      {"power status type", Record(PBT_POWERSTATUSCHANGE, 0x02000000), false},
      {"too short to hold flags", Record(PBT_TRANSITION, 0x02010000, 4), false},
  };
  for (const auto& c : cases) {
    LockedHandset h;
    h.Lock();
    h.f.hs.RunUntil(1000);
    ASSERT_EQ(h.f.pm.InjectRecord(c.record), 1u) << c.name;
    h.f.hs.RunUntil(1100);
    auto reads = h.WatcherCalls("ReadMsgQueue");
    ASSERT_GE(reads.size(), 1u) << c.name;
    EXPECT_EQ(reads[0]->ret, TRUE) << c.name << ": the record is read in every case";
    EXPECT_EQ(Calls(h.f.hs, "CreateProcessW").size(), c.launches ? 1u : 0u) << c.name;
    // A dropped record lets the watcher read on until the queue is empty, hence two reads. A
    // launching record is still in its pass at 1100, so the read count is not checked exactly for
    // it.
    if (!c.launches) {
      EXPECT_EQ(reads.size(), 2u) << c.name << ": dropped, then the queue is empty";
      EXPECT_TRUE(h.WatcherScreenOffs().empty()) << c.name;
    }
    h.Unlock();
    h.f.hs.RunUntil(10'000);
    EXPECT_EQ(h.f.hs.DefectCount(), 0) << c.name;
  }
}

// Fifty steps of 120 ms make 6000 ms, so a clock started at 1000 is ended at 7000 if the phone
// stays locked.
TEST(WakeWatcher, TheClockShowsAtMost50StepsAndThenTheScreenGoesOff) {
  LockedHandset h;
  h.Lock();
  h.f.hs.RunUntil(1000);
  h.f.pm.Wake();
  h.f.hs.RunUntil(20'000);
  // Each step reads the lock state and then waits on the clock's process. The lock state is read
  // once more after the clock has ended, since an unlock in the last step must still prevent the
  // screen-off.
  const Strings pass = Join({{"CreateMutexW", "GetLastError", "CreateProcessW"},
                             Repeat({"RegistryGetDWORD", "WaitForSingleObject"}, 50),
                             {"TerminateProcess", "CloseHandle", "CloseHandle", "RegistryGetDWORD",
                              "SetSystemPowerState", "CloseHandle"}});
  // A turn is one wait, one buffer and the reads that follow. A pass ends its turn without a
  // further read, so the transition caused by its own screen-off is picked up in the next turn,
  // dropped, and followed by a read that finds the queue empty.
  const Strings expected =
      Join({{"CreateMsgQueue", "RequestPowerNotifications", "WaitForMultipleObjects", "LocalAlloc",
             "ReadMsgQueue"},
            pass,
            {"LocalFree", "WaitForMultipleObjects", "LocalAlloc", "ReadMsgQueue", "ReadMsgQueue",
             "LocalFree", "WaitForMultipleObjects"}});
  EXPECT_EQ(h.WatcherCallNames(), expected);

  auto launch = h.WatcherCalls("CreateProcessW");
  ASSERT_EQ(launch.size(), 1u);
  EXPECT_EQ(launch[0]->t, 1000u);
  EXPECT_EQ(launch[0]->args[0], "\\Program Files\\Halvane\\Halvane.exe");
  // Unused pointers and zero flags may appear in the trace as null or as 0, so both are accepted.
  for (int i = 1; i <= 7; ++i)
    EXPECT_TRUE(launch[0]->args[i] == nullptr || launch[0]->args[i] == 0) << i;
  // CreateProcessW takes ten arguments, 0 to 9; the trace keeps the resulting handles in an
  // additional entry at index 10. They tie the waits, the termination and the closes below to this
  // one launch.
  const auto& clock = launch[0]->args[10];
  auto waits = h.WatcherCalls("WaitForSingleObject");
  ASSERT_EQ(waits.size(), 50u);
  for (const auto* wait : waits) {
    EXPECT_EQ(wait->args, (sim::Json::array({clock["hProcess"], 120})));
    EXPECT_EQ(wait->ret, WAIT_TIMEOUT);
  }
  auto terminate = h.WatcherCalls("TerminateProcess");
  ASSERT_EQ(terminate.size(), 1u);
  EXPECT_EQ(terminate[0]->t, 7000u);
  EXPECT_EQ(terminate[0]->args, (sim::Json::array({clock["hProcess"], 0})));
  auto closes = h.WatcherCalls("CloseHandle");
  ASSERT_EQ(closes.size(), 3u);
  EXPECT_EQ(closes[0]->args[0], clock["hThread"]);
  EXPECT_EQ(closes[1]->args[0], clock["hProcess"]);
  // The mutex is closed last, after the screen-off request, so another watcher cannot start a pass
  // while this one is still finishing.
  EXPECT_EQ(closes[2]->args[0], h.WatcherCalls("CreateMutexW")[0]->ret);
  auto screenOff = h.WatcherScreenOffs();
  ASSERT_EQ(screenOff.size(), 1u);
  EXPECT_EQ(screenOff[0]->t, 7000u);
  // The state is asked for by flag, with a null name; 0x00100000 is the same bit as in the "idle"
  // record of the first test.
  EXPECT_EQ(screenOff[0]->args, (sim::Json::array({nullptr, 0x00100000, 0})));
  auto shown = Events(h.f.hs, "clock");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->t, 1000u);
  EXPECT_EQ(shown[1]->t, 7000u);
  EXPECT_EQ(h.f.pm.state(), sim::PowerState::Idle);
  h.Unlock();
  h.f.hs.RunUntil(21'000);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

TEST(WakeWatcher, AnUnlockEndsTheClockWithinOneStepAndTheThreadAfterThePass) {
  // Steps begin at 1000 + 120 * n. So 1001 falls just inside the first step, 2050 in the middle of
  // one, 2080 exactly on a boundary (n = 9), and 6999 in the last millisecond of the last step,
  // where only the final look at the lock state holds the screen-off back.
  for (std::uint64_t unlockAt : {1001u, 2050u, 2080u, 6999u}) {
    LockedHandset h;
    h.Lock();
    h.f.hs.RunUntil(1000);
    h.f.pm.Wake();
    h.f.hs.RunUntil(unlockAt);
    h.Unlock();
    h.f.hs.RunUntil(10'000);
    auto terminate = h.WatcherCalls("TerminateProcess");
    ASSERT_EQ(terminate.size(), 1u) << unlockAt;
    EXPECT_GE(terminate[0]->t, unlockAt) << unlockAt;
    // The lock state is read once a step, so an unlock just after a read goes unnoticed for up to
    // 120 ms.
    EXPECT_LE(terminate[0]->t, unlockAt + 120) << unlockAt;
    EXPECT_TRUE(h.WatcherScreenOffs().empty()) << unlockAt << ": no screen-off once unlocked";
    // After the pass: the stop event ends the thread, with the clean-up in its order.
    auto names = h.WatcherCallNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(Strings(names.end() - 3, names.end()),
              (Strings{"WaitForMultipleObjects", "StopPowerNotifications", "CloseMsgQueue"}))
        << unlockAt;
    // The result 1 is the index of the stop event in the wait; 0 would be the message queue.
    EXPECT_EQ(h.WatcherCalls("WaitForMultipleObjects").back()->ret, 1) << unlockAt;
    const auto* exit = h.WatcherExit();
    ASSERT_NE(exit, nullptr) << unlockAt;
    EXPECT_EQ(exit->fields["code"], 0);
    EXPECT_LE(exit->t, unlockAt + 120) << unlockAt;
    // The controller closes its handle only after the watcher has ended.
    auto closeStop = Calls(h.f.hs, "CloseHandle", h.program->threads.front()->id);
    // The body creates the stop event before it opens the cue, so the first CreateEventW in the
    // trace is the stop event.
    auto stopHandle = Calls(h.f.hs, "CreateEventW")[0]->ret;
    auto it = std::find_if(closeStop.begin(), closeStop.end(),
                           [&](auto* l) { return l->args[0] == stopHandle; });
    ASSERT_NE(it, closeStop.end());
    // Trace positions are compared, not times, because the exit and the close can fall in the same
    // millisecond.
    EXPECT_GT(PositionOf(h.f.hs, *it), PositionOf(h.f.hs, exit)) << unlockAt;
    EXPECT_EQ(h.f.hs.DefectCount(), 0) << unlockAt;
  }
}

TEST(WakeWatcher, AClockThatEndsByItselfEndsTheWaitInThatStep) {
  LockedHandset h;
  h.Lock();
  h.f.hs.RunUntil(1000);
  h.f.pm.Wake();
  h.f.hs.RunUntil(2000);
  EXPECT_TRUE(h.f.clock.Exit());
  h.f.hs.RunUntil(5000);
  auto waits = h.WatcherCalls("WaitForSingleObject");
  ASSERT_EQ(waits.size(), 9u);  // 1000 + 8 * 120 = 1960; the ninth ends at 2000
  EXPECT_EQ(waits.back()->ret, WAIT_OBJECT_0);
  auto terminate = h.WatcherCalls("TerminateProcess");
  ASSERT_EQ(terminate.size(), 1u) << "requested all the same";
  EXPECT_EQ(terminate[0]->t, 2000u);
  // The process is already gone, so the termination fails; the pass ignores that and goes on to
  // the screen-off, as the phone is still locked.
  EXPECT_EQ(terminate[0]->ret, FALSE);
  auto screenOff = h.WatcherScreenOffs();
  ASSERT_EQ(screenOff.size(), 1u);
  EXPECT_EQ(screenOff[0]->t, 2000u);
  auto shown = Events(h.f.hs, "clock");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1]->fields["code"], 0);
  h.Unlock();
  h.f.hs.RunUntil(6000);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

TEST(WakeWatcher, AMissingClockGivesNoWaitAndTheScreenGoesOffAtOnce) {
  LockedHandset h;
  h.f.clock.SetInstalled(false);
  h.Lock();
  h.f.hs.RunUntil(1000);
  h.f.pm.Wake();
  // The time is the same as before, so this only runs what is due at 1000. The checks below thus
  // show that the whole pass takes no simulated time.
  h.f.hs.RunUntil(1000);
  auto names = h.WatcherCallNames();
  auto from = std::find(names.begin(), names.end(), "CreateProcessW");
  ASSERT_NE(from, names.end());
  // The launch left both handles empty: there is nothing to close but the mutex.
  EXPECT_EQ(Strings(from, from + 4),
            (Strings{"CreateProcessW", "RegistryGetDWORD", "SetSystemPowerState", "CloseHandle"}));
  auto closes = h.WatcherCalls("CloseHandle");
  ASSERT_EQ(closes.size(), 1u);
  EXPECT_EQ(closes[0]->args[0], h.WatcherCalls("CreateMutexW")[0]->ret);
  auto screenOff = h.WatcherScreenOffs();
  ASSERT_EQ(screenOff.size(), 1u);
  EXPECT_EQ(screenOff[0]->t, 1000u);
  EXPECT_TRUE(Events(h.f.hs, "clock").empty());
  h.Unlock();
  h.f.hs.RunUntil(2000);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

// The launch comes before the first look at the lock state, so an unlocked phone does not prevent
// it. That look comes before the first wait, which is why there are no waits and the termination
// falls at 1000.
TEST(WakeWatcher, ARecordReadAfterTheUnlockStillLaunchesTheClockAndEndsItAtOnce) {
  LockedHandset h;
  h.Lock();
  h.f.hs.RunUntil(1000);
  h.f.SetPhoneLocked(false);  // the phone reads unlocked before the controller has heard of it
  h.f.pm.Wake();
  h.f.hs.RunUntil(1500);
  EXPECT_EQ(h.WatcherCalls("CreateProcessW").size(), 1u);
  EXPECT_TRUE(h.WatcherCalls("WaitForSingleObject").empty());
  auto terminate = h.WatcherCalls("TerminateProcess");
  ASSERT_EQ(terminate.size(), 1u);
  EXPECT_EQ(terminate[0]->t, 1000u);
  EXPECT_TRUE(h.WatcherScreenOffs().empty());
  h.Unlock();
  h.f.hs.RunUntil(2000);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

// The exclusion rests on the mutex's name already existing, not on owning it. A named mutex lasts
// until its last handle is closed, so the skipping watcher has to close its handle too; otherwise
// the next wake would find the name still taken.
TEST(WakeWatcher, WhileOnePassHoldsTheMutexASecondWatcherSkips) {
  LockedHandset h;
  h.Lock({.watchers = 2});
  h.f.hs.RunUntil(1000);
  h.f.pm.Wake();
  h.f.hs.RunUntil(10'000);
  std::vector<Strings> passes;
  for (std::size_t i = 0; i < 2; ++i) {
    auto mutex = h.WatcherCalls("CreateMutexW", i);
    // Both watchers also receive the screen-off transition at 7000, but a dropped record never
    // gets as far as the mutex, so the count stays at one each.
    ASSERT_EQ(mutex.size(), 1u) << i;
    auto names = h.WatcherCallNames(i);
    auto from = std::find(names.begin(), names.end(), "CreateMutexW");
    passes.emplace_back(from, std::find(from, names.end(), "LocalFree"));
  }
  // Three calls open the pass, fifty steps make two calls each, and six close it: 109 in all.
  EXPECT_EQ(passes[0].size(), 3u + 100u + 6u) << "the first shows the clock";
  EXPECT_EQ(passes[1], (Strings{"CreateMutexW", "GetLastError", "CloseHandle"}))
      << "the second skips";
  EXPECT_EQ(h.WatcherCalls("GetLastError", 1)[0]->ret, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(Calls(h.f.hs, "CreateProcessW").size(), 1u);
  EXPECT_EQ(h.WatcherScreenOffs().size(), 1u);

  // The mutex lasts one pass: the next wake shows the clock again.
  h.f.pm.Wake();
  h.f.hs.RunUntil(20'000);
  EXPECT_EQ(Calls(h.f.hs, "CreateProcessW").size(), 2u);
  h.Unlock();
  h.f.hs.RunUntil(21'000);
  EXPECT_NE(h.WatcherExit(0), nullptr);
  EXPECT_NE(h.WatcherExit(1), nullptr);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

TEST(WakeWatcher, RecordsThatFindTheQueueFullDuringAPassAreLost) {
  LockedHandset h;
  h.Lock();
  h.f.hs.RunUntil(1000);
  h.f.pm.Wake();
  h.f.hs.RunUntil(2000);
  // The wake's own record was taken at 1000, so all four places are free at 2000. These records
  // carry the idle flag and will be dropped without a launch.
  for (int i = 0; i < 5; ++i) h.f.pm.InjectRecord(Record(PBT_TRANSITION, 0x00100000));
  h.f.hs.RunUntil(10'000);
  // Four wait; the fifth and the pass's own screen-off transition find the queue full.
  auto full = Events(h.f.hs, "queue-full");
  ASSERT_EQ(full.size(), 2u);
  EXPECT_EQ(full[0]->t, 2000u);
  EXPECT_EQ(full[1]->t, 7000u);
  EXPECT_EQ(full[1]->fields["state"], "idle");
  for (const auto* line : full) {
    EXPECT_EQ(line->fields["held"], 4);
    EXPECT_EQ(line->proc, "Morwick.exe");
  }
  auto reads = h.WatcherCalls("ReadMsgQueue");
  // One read takes the wake record, four take the records that waited through the pass, and the
  // last finds the queue empty.
  ASSERT_EQ(reads.size(), 1u + 4u + 1u);
  EXPECT_EQ(reads.back()->ret, FALSE);
  EXPECT_EQ(Calls(h.f.hs, "CreateProcessW").size(), 1u);
  h.Unlock();
  h.f.hs.RunUntil(11'000);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

TEST(WakeWatcher, EndsWithExitCode0WhenItsQueueOrRegistrationOrWaitFails) {
  struct Case {
    const char* call;
    Strings calls;
  };
  const Case cases[] = {
      {"CreateMsgQueue", {"CreateMsgQueue"}},
      {"RequestPowerNotifications",
       {"CreateMsgQueue", "RequestPowerNotifications", "CloseMsgQueue"}},
      {"WaitForMultipleObjects",
       {"CreateMsgQueue", "RequestPowerNotifications", "WaitForMultipleObjects",
        "StopPowerNotifications", "CloseMsgQueue"}},
  };
  for (const auto& c : cases) {
    LockedHandset h;
    // The second field is how many calls fail, here just the first. The fault has to be in place
    // before Lock, which starts the watcher.
    h.f.hs.faults().Add({c.call, 1, 0, {}});
    h.Lock();
    h.f.hs.RunUntil(100);
    // Each list undoes only what succeeded: a failed queue leaves nothing to close, and a failed
    // registration leaves only the queue.
    EXPECT_EQ(h.WatcherCallNames(), c.calls) << c.call;
    const auto* exit = h.WatcherExit();
    ASSERT_NE(exit, nullptr) << c.call;
    EXPECT_EQ(exit->t, 0u) << c.call;
    EXPECT_EQ(exit->fields["code"], 0) << c.call;
    // The watcher has already ended, but the main thread still waits on the cue and has to release
    // the stop event.
    h.Unlock();
    h.f.hs.RunUntil(200);
    EXPECT_EQ(h.f.hs.DefectCount(), 0) << c.call;
  }
}

TEST(WakeWatcher, TheStopEventEndsTheThreadAfterStoppingTheNotificationsThenClosingTheQueue) {
  struct Case {
    const char* name;
    bool stopEvent;
    std::uint64_t endsAt;
  };
  for (const auto& c :
       {Case{"stop event set at unlock", true, 4000}, Case{"no stop event", false, 0}}) {
    LockedHandset h;
    h.Lock({.stopEvent = c.stopEvent});
    h.f.hs.RunUntil(4000);
    h.Unlock();
    h.f.hs.RunUntil(5000);
    EXPECT_EQ(h.WatcherCallNames(),
              (Strings{"CreateMsgQueue", "RequestPowerNotifications", "WaitForMultipleObjects",
                       "StopPowerNotifications", "CloseMsgQueue"}))
        << c.name;
    auto queue = h.WatcherCalls("CreateMsgQueue")[0];
    // The limit of 4 messages is what makes further records get lost during a long pass.
    EXPECT_EQ(queue->args[1], (sim::Json{{"dwSize", 20},
                                         {"dwFlags", 1},
                                         {"dwMaxMessages", 4},
                                         {"cbMaxMessage", 536},
                                         {"bReadAccess", 1}}));
    auto registration = h.WatcherCalls("RequestPowerNotifications")[0];
    // The mask 1 is PBT_TRANSITION, so only transitions are asked for; the first test injects the
    // other types directly.
    EXPECT_EQ(registration->args, (sim::Json::array({queue->ret, 1})));
    auto wait = h.WatcherCalls("WaitForMultipleObjects")[0];
    auto stop = c.stopEvent ? Calls(h.f.hs, "CreateEventW")[0]->ret : sim::Json(nullptr);
    // The queue stands before the stop event on purpose. When both are signalled the wait reports
    // the lower index, so waiting records are handled before the stop is seen.
    EXPECT_EQ(wait->args,
              (sim::Json::array({2, sim::Json::array({queue->ret, stop}), 0, INFINITE})))
        << c.name;
    // A null handle in the array makes the whole wait fail, so the watcher without a stop event
    // ends at time 0 and does not wait where nothing could stop it.
    EXPECT_EQ(wait->ret, c.stopEvent ? 1 : WAIT_FAILED) << c.name;
    EXPECT_EQ(h.WatcherCalls("StopPowerNotifications")[0]->args[0], registration->ret);
    EXPECT_EQ(h.WatcherCalls("CloseMsgQueue")[0]->args[0], queue->ret);
    const auto* exit = h.WatcherExit();
    ASSERT_NE(exit, nullptr) << c.name;
    EXPECT_EQ(exit->t, c.endsAt) << c.name;
    EXPECT_EQ(exit->fields["code"], 0) << c.name;
    EXPECT_EQ(h.f.hs.DefectCount(), 0) << c.name;
  }
}

TEST(WakeWatcher, RecordsQueuedBeforeTheStopAreHandledFirstEachInItsOwnTurn) {
  LockedHandset h;
  h.Lock();
  h.f.hs.RunUntil(1000);
  h.f.pm.Wake();
  h.f.hs.RunUntil(2000);
  // During the first pass: another wake-up, and the stop event set with the phone still locked.
  h.f.pm.InjectRecord(Record(PBT_TRANSITION, 0x02010000));
  h.Stop();
  h.f.hs.RunUntil(20'000);
  auto launches = h.WatcherCalls("CreateProcessW");
  ASSERT_EQ(launches.size(), 2u);
  EXPECT_EQ(launches[0]->t, 1000u);
  EXPECT_EQ(launches[1]->t, 7000u) << "the second record waits for the first pass to end";
  auto waits = h.WatcherCalls("WaitForMultipleObjects");
  std::vector<int> results;
  for (const auto* wait : waits) results.push_back(wait->ret.get<int>());
  // The first pass's screen-off transition is read and dropped in the second record's turn.
  EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 1}));
  const auto* exit = h.WatcherExit();
  ASSERT_NE(exit, nullptr);
  // The second pass also runs its full 6000 ms, from 7000 to 13'000: a pass watches the lock
  // state, not the stop event.
  EXPECT_EQ(exit->t, 13'000u);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

TEST(WakeWatcher, WithoutABufferItPausesOnTheStopEventInsteadOfSpinning) {
  struct Case {
    const char* name;
    std::int64_t failures;
    std::uint64_t launchAt;  // 0: never
  };
  // A count of -1 makes every allocation fail. With a single failure at 1000, the retry comes
  // after one 120 ms pause and launches at 1120.
  for (const auto& c : {Case{"one failure", 1, 1120}, Case{"every time", -1, 0}}) {
    LockedHandset h;
    h.f.hs.faults().Add({"LocalAlloc", c.failures, 0, {}});
    h.Lock();
    h.f.hs.RunUntil(1000);
    h.f.pm.Wake();
    h.f.hs.RunUntil(1500);
    auto launches = h.WatcherCalls("CreateProcessW");
    if (c.launchAt == 0) {
      EXPECT_TRUE(launches.empty()) << c.name;
      // The unread record keeps the queue signalled, so without the pause the loop would never
      // block. The sixth attempt would come at 1600, after this check.
      EXPECT_EQ(h.WatcherCalls("LocalAlloc").size(), 5u)
          << c.name << ": at 1000, 1120, 1240, 1360, 1480";
    } else {
      ASSERT_EQ(launches.size(), 1u) << c.name;
      EXPECT_EQ(launches[0]->t, c.launchAt) << c.name;
    }
    auto pauses = h.WatcherCalls("WaitForSingleObject");
    ASSERT_FALSE(pauses.empty()) << c.name;
    EXPECT_EQ(pauses[0]->args, (sim::Json::array({Calls(h.f.hs, "CreateEventW")[0]->ret, 120})))
        << c.name;
    h.f.hs.RunUntil(8000);
    h.Unlock();
    h.f.hs.RunUntil(9000);
    const auto* exit = h.WatcherExit();
    ASSERT_NE(exit, nullptr) << c.name;
    // While allocation keeps failing, the queue's index wins each wait, so the stop can be noticed
    // only in the pause. That pause also uses up the auto-reset signal, so its own result has to
    // end the thread.
    EXPECT_LE(exit->t, 8120u) << c.name;
    EXPECT_EQ(h.f.hs.DefectCount(), 0) << c.name;
  }
}

// The whole round on a handset that suspends: lock, suspend, the power key, the clock, the
// screen off again, and suspend again from the wake.
TEST(WakeWatcher, EachWakeUpFromSuspendShowsTheClockBeforeTheHandsetSleepsAgain) {
  LockedHandset h(10);
  h.Lock();
  h.f.hs.RunUntil(30'000);
  ASSERT_EQ(Events(h.f.hs, "suspend").size(), 1u);
  EXPECT_EQ(Events(h.f.hs, "suspend")[0]->t, 10'000u);
  h.f.pm.Wake();
  h.f.hs.RunUntil(60'000);
  auto shown = Events(h.f.hs, "clock");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0]->t, 30'000u);
  EXPECT_EQ(shown[0]->tick, 10'000u) << "suspended time is not on the tick count";
  EXPECT_EQ(shown[1]->t, 36'000u);
  auto suspends = Events(h.f.hs, "suspend");
  ASSERT_EQ(suspends.size(), 2u);
  // The timeout of 10 seconds counts from the wake at 30'000; the screen-off at 36'000 does not
  // start it again.
  EXPECT_EQ(suspends[1]->t, 40'000u) << "ten seconds from the power key";
  Strings states;
  for (const auto* line : Events(h.f.hs, "power"))
    states.push_back(line->fields["state"].get<std::string>());
  // In order: the lock at 0, the timeout at 10'000, the power key at 30'000, the end of the pass
  // at 36'000, and the timeout again at 40'000.
  EXPECT_EQ(states, (Strings{"idle", "suspend", "on", "idle", "suspend"}));
  // The suspend records were read and dropped; only the wake-up launched the clock.
  EXPECT_EQ(Calls(h.f.hs, "CreateProcessW").size(), 1u);
  // The handset has been suspended since 40'000, so it is woken to let the program run to its end.
  h.f.pm.Wake();
  h.Unlock();
  h.f.hs.RunUntil(70'000);
  EXPECT_EQ(h.f.hs.DefectCount(), 0);
}

// Any interleaving a seed picks gives the same story: the clock shows on the wake-up and goes
// at the unlock, the watcher ends, the strict platform finds nothing; and a seed replays exactly.
TEST(WakeWatcher, SeededSchedulesKeepTheRoundAndReplay) {
  // The lambda returns the trace, so it can use only EXPECT checks: a failing ASSERT returns
  // without a value and would not compile here. The exit check therefore tests for null itself.
  auto round = [](std::uint64_t seed) {
    LockedHandset h(10, sim::HandsetOptions{.seed = seed});
    h.Lock();
    h.f.hs.RunUntil(15'000);
    // The handset suspended at 10'000, so this wake starts a pass that would last until 21'000;
    // the unlock at 17'000 cuts it short.
    h.f.pm.Wake();
    h.f.hs.RunUntil(17'000);
    h.Unlock();
    h.f.hs.RunUntil(40'000);
    EXPECT_EQ(h.f.hs.DefectCount(), 0) << "seed " << seed;
    EXPECT_EQ(Calls(h.f.hs, "CreateProcessW").size(), 1u) << "seed " << seed;
    EXPECT_EQ(h.WatcherCalls("TerminateProcess").size(), 1u) << "seed " << seed;
    const auto* exit = h.WatcherExit();
    EXPECT_TRUE(exit != nullptr && exit->fields["code"] == 0) << "seed " << seed;
    return h.f.hs.trace().ToJsonLines();
  };
  for (std::uint64_t seed = 1; seed <= 40; ++seed) round(seed);
  // The whole trace is compared as text, so a difference in order, time, thread or argument
  // between the two runs would show.
  EXPECT_EQ(round(7), round(7));
}

}  // namespace
