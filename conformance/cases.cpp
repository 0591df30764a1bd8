// Kernel cases: events, waits, mutexes, threads, time and the module name, as plain platform
// calls. The same source runs under Wine and on the simulated handset.
#include <atomic>
#include <string>

#include "conformance/table.h"

namespace conformance {
namespace {

// Long enough to be told apart from a wait that returned at once on a loaded host.
constexpr DWORD kTimeoutMs = 100;
// Bounds a wait that should end on its own, so a fault cannot hang the table.
constexpr DWORD kJoinMs = 5000;
// A value no call leaves behind, to see whether a call touched the last error.
constexpr DWORD kUntouched = 1234;

// A zero timeout never blocks, but a successful poll is still a wait with its side effects: it
// clears an auto-reset event and takes a mutex. The order of polls in a case is therefore part of
// what it tests. The usual results are WAIT_OBJECT_0 (0) and WAIT_TIMEOUT (258).
DWORD Poll(HANDLE handle) {
  return WaitForSingleObject(handle, 0);
}

// Handle values differ from run to run, so the table gets just whether there was one.
void RecordHandle(const char* step, HANDLE handle) {
  Record(step, handle != nullptr);
}

// A worker that announces itself and then waits once on an object.
struct Waiter {
  HANDLE object = nullptr;
  DWORD timeoutMs = 0;
  HANDLE ready = nullptr;
  HANDLE thread = nullptr;
  // Starts at 0, which is also WAIT_OBJECT_0, so it means something only after the thread has been
  // joined.
  std::atomic<DWORD> result{0};
  std::atomic<DWORD> elapsedMs{0};
};

DWORD WINAPI WaitOnce(LPVOID parameter) {
  auto& waiter = *static_cast<Waiter*>(parameter);
  // Announced before the wait because a blocked thread can no longer do it. That leaves a short
  // gap, which StartWaiters covers with its sleep.
  EventModify(waiter.ready, EVENT_SET);
  DWORD start = GetTickCount();
  waiter.result = WaitForSingleObject(waiter.object, waiter.timeoutMs);
  // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 gives
  // 0x20, or 32 ms.
  waiter.elapsedMs = GetTickCount() - start;
  return 0;
}

// Starts two waiters on `object` and returns once both are blocked in their wait.
void StartWaiters(Waiter (&waiters)[2], HANDLE object, DWORD timeoutMs) {
  for (Waiter& waiter : waiters) {
    waiter.object = object;
    waiter.timeoutMs = timeoutMs;
    waiter.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // The thread works on the caller's Waiter directly, so the array has to live until JoinWaiters
    // has seen both threads end.
    waiter.thread = CreateThread(nullptr, 0, WaitOnce, &waiter, 0, nullptr);
    WaitForSingleObject(waiter.ready, kJoinMs);
  }
  // The last step from the announcement into the wait.
  Sleep(50);
}

// Joins both waiters and records how many of them the object released.
void JoinWaiters(Waiter (&waiters)[2]) {
  HANDLE threads[] = {waiters[0].thread, waiters[1].thread};
  Record("joined", WaitForMultipleObjects(2, threads, TRUE, kJoinMs));
  int released = 0;
  int timedOut = 0;
  for (Waiter& waiter : waiters) {
    // A wait that failed counts in neither total, so released and timed_out adding up to less than
    // 2 points to an error rather than a timeout.
    if (waiter.result == WAIT_OBJECT_0) ++released;
    if (waiter.result == WAIT_TIMEOUT) ++timedOut;
    // The thread and its ready event were opened by StartWaiters and end here; the object waited
    // on stays with the case that made it.
    CloseHandle(waiter.thread);
    CloseHandle(waiter.ready);
  }
  Record("released", released);
  Record("timed_out", timedOut);
}

// --- Events -----------------------------------------------------------------------------

void EventUnnamedAuto() {
  // If the create leaves the last error alone, 1234 shows up in the record below.
  SetLastError(kUntouched);
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  RecordHandle("created", e);
  Record("error", GetLastError());
  Record("poll_unset", Poll(e));
  Record("set", EventModify(e, EVENT_SET));
  // This poll takes the signal, so the next one has to time out: 0, then 258.
  Record("poll_set", Poll(e));
  Record("poll_after_take", Poll(e));
  // A set stays pending until a wait takes it; a second set on a set event adds nothing.
  EventModify(e, EVENT_SET);
  Record("set_on_set", EventModify(e, EVENT_SET));
  // Two sets came before this, yet there is one signal to take: the first poll gets it and the
  // second times out.
  Record("poll_pending", Poll(e));
  Record("poll_second", Poll(e));
  Record("close", CloseHandle(e));
}

// A manual-reset event is not cleared by a wait, so two polls in a row succeed and it takes the
// explicit reset to make the third time out.
void EventUnnamedManual() {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Record("poll_unset", Poll(e));
  EventModify(e, EVENT_SET);
  Record("poll_set", Poll(e));
  Record("poll_stays_set", Poll(e));
  Record("reset", EventModify(e, EVENT_RESET));
  Record("poll_reset", Poll(e));
  CloseHandle(e);
}

// The third argument creates the events already set. The auto-reset one satisfies one poll and the
// manual-reset one both, which shows that the starting state follows the same rules as a later
// set.
void EventInitialState() {
  HANDLE autoSet = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  Record("auto_first", Poll(autoSet));
  Record("auto_second", Poll(autoSet));
  HANDLE manualSet = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  Record("manual_first", Poll(manualSet));
  Record("manual_second", Poll(manualSet));
  CloseHandle(autoSet);
  CloseHandle(manualSet);
}

void EventNamed() {
  const auto* name = TEXT("MorwickConformance.Named");
  SetLastError(kUntouched);
  HANDLE first = CreateEventW(nullptr, FALSE, FALSE, name);
  Record("first_error", GetLastError());
  // Opening the existing event ignores the kind and state asked for.
  HANDLE second = CreateEventW(nullptr, TRUE, TRUE, name);
  Record("second_error", GetLastError());
  RecordHandle("second_created", second);
  Record("distinct_handles", first != second);
  // The second create asked for a set event. A timeout here shows that the existing, unset one was
  // opened unchanged.
  Record("poll_second", Poll(second));
  EventModify(first, EVENT_SET);
  // Both handles lead to one event: the set through the first is taken through the second, and the
  // poll through the first then finds nothing left.
  Record("set_first_poll_second", Poll(second));
  Record("then_poll_first", Poll(first));
  CloseHandle(first);
  // The first handle is closed by now, so this shows that the event lives as long as one handle to
  // it remains open.
  EventModify(second, EVENT_SET);
  Record("lives_on_second", Poll(second));
  CloseHandle(second);
  // With its last handle closed the name is free again.
  SetLastError(kUntouched);
  HANDLE again = CreateEventW(nullptr, FALSE, FALSE, name);
  Record("recreate_error", GetLastError());
  CloseHandle(again);
}

void EventNameRules() {
  HANDLE upper = CreateEventW(nullptr, FALSE, FALSE, TEXT("MorwickConformance.Case"));
  SetLastError(kUntouched);
  HANDLE lower = CreateEventW(nullptr, FALSE, FALSE, TEXT("morwickconformance.case"));
  Record("other_case_error", GetLastError());
  // Names that differ in case are different names. If both handles led to one event, setting the
  // upper-case one would make the poll of the other succeed.
  EventModify(upper, EVENT_SET);
  Record("other_case_poll", Poll(lower));
  // An empty name makes an unnamed event.
  HANDLE emptyA = CreateEventW(nullptr, FALSE, FALSE, TEXT(""));
  SetLastError(kUntouched);
  HANDLE emptyB = CreateEventW(nullptr, FALSE, FALSE, TEXT(""));
  Record("empty_name_error", GetLastError());
  // If the empty string were treated as a shared name, this set would be seen through emptyB.
  EventModify(emptyA, EVENT_SET);
  Record("empty_names_apart", Poll(emptyB));
  // A name already held by an event is no mutex.
  SetLastError(kUntouched);
  HANDLE mutex = CreateMutexW(nullptr, FALSE, TEXT("MorwickConformance.Case"));
  RecordHandle("mutex_by_event_name", mutex);
  Record("mutex_by_event_name_error", GetLastError());
  CloseHandle(upper);
  CloseHandle(lower);
  CloseHandle(emptyA);
  CloseHandle(emptyB);
}

// One set of an auto-reset event lets a single waiter through and clears the event. The other
// waiter runs out its 300 ms, so the case expects one released, one timed out and nothing left for
// the last poll. The timeout has to outlast the 50 ms sleep in StartWaiters, or both would give up
// before the set.
void EventSetReleasesOneWaiter() {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waiter waiters[2];
  StartWaiters(waiters, e, 300);
  EventModify(e, EVENT_SET);
  JoinWaiters(waiters);
  Record("poll_after", Poll(e));
  CloseHandle(e);
}

// With manual reset the same single set frees both waiters, and the event is still set for the
// poll afterwards.
void EventSetReleasesEveryManualWaiter() {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Waiter waiters[2];
  StartWaiters(waiters, e, 300);
  EventModify(e, EVENT_SET);
  JoinWaiters(waiters);
  Record("poll_after", Poll(e));
  CloseHandle(e);
}

// A pulse frees threads that are waiting at that moment and leaves the event unset: one thread for
// auto-reset, all of them for manual-reset. A waiter that arrives late misses it and times out,
// which is why these cases depend on StartWaiters having both threads blocked first.
void EventPulse() {
  // A pulse with no one waiting leaves nothing behind.
  HANDLE lonely = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Record("pulse_unwatched", EventModify(lonely, EVENT_PULSE));
  Record("poll_unwatched", Poll(lonely));
  HANDLE lonelyAuto = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EventModify(lonelyAuto, EVENT_PULSE);
  Record("poll_unwatched_auto", Poll(lonelyAuto));
  CloseHandle(lonelyAuto);
  HANDLE autoReset = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  Waiter autoWaiters[2];
  StartWaiters(autoWaiters, autoReset, 300);
  EventModify(autoReset, EVENT_PULSE);
  JoinWaiters(autoWaiters);
  Record("auto_poll_after", Poll(autoReset));
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Waiter manualWaiters[2];
  StartWaiters(manualWaiters, manual, 300);
  EventModify(manual, EVENT_PULSE);
  JoinWaiters(manualWaiters);
  Record("manual_poll_after", Poll(manual));
  CloseHandle(lonely);
  CloseHandle(autoReset);
  CloseHandle(manual);
}

// --- Waits ------------------------------------------------------------------------------

void WaitAnyLowestIndex() {
  HANDLE e[3];
  for (HANDLE& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Set in the reverse of index order, so an implementation that served the earliest signal would
  // be told apart from one that takes the lowest index. The three waits should give 1, then 2,
  // then a timeout.
  EventModify(e[2], EVENT_SET);
  EventModify(e[1], EVENT_SET);
  Record("first", WaitForMultipleObjects(3, e, FALSE, 0));
  Record("second", WaitForMultipleObjects(3, e, FALSE, 0));
  Record("third", WaitForMultipleObjects(3, e, FALSE, 0));
  HANDLE m[2];
  // Manual-reset events stay set, so the lowest index wins again and both waits give 0.
  for (HANDLE& h : m) h = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  Record("manual_first", WaitForMultipleObjects(2, m, FALSE, 0));
  Record("manual_again", WaitForMultipleObjects(2, m, FALSE, 0));
  for (HANDLE h : e) CloseHandle(h);
  for (HANDLE h : m) CloseHandle(h);
}

void WaitAll() {
  HANDLE e[3];
  for (HANDLE& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  EventModify(e[0], EVENT_SET);
  EventModify(e[2], EVENT_SET);
  // Short of one object, a wait for all takes none of them.
  Record("two_of_three", WaitForMultipleObjects(3, e, TRUE, 0));
  // The poll proves that the failed wait left the event set, but it also takes the signal. That is
  // why e[0] is set once more below, while e[2] still holds its first set.
  Record("poll_first_kept", Poll(e[0]));
  EventModify(e[0], EVENT_SET);
  EventModify(e[1], EVENT_SET);
  Record("all_three", WaitForMultipleObjects(3, e, TRUE, 0));
  // A successful wait for all consumes the three signals together, so even a wait for any one of
  // them now times out.
  Record("any_after_all", WaitForMultipleObjects(3, e, FALSE, 0));
  for (HANDLE h : e) CloseHandle(h);
}

struct AllWaiter {
  HANDLE objects[2] = {nullptr, nullptr};
  std::atomic<DWORD> result{0};
};

// Runs on its own thread because the case has to change the events while this wait is blocked.
DWORD WINAPI WaitForBoth(LPVOID parameter) {
  auto& waiter = *static_cast<AllWaiter*>(parameter);
  waiter.result = WaitForMultipleObjects(2, waiter.objects, TRUE, kJoinMs);
  return 0;
}

// A blocked wait for all takes nothing until it can take everything at once.
void WaitAllBlocked() {
  AllWaiter waiter;
  for (HANDLE& h : waiter.objects) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, WaitForBoth, &waiter, 0, nullptr);
  // The worker gives no sign before it waits, so this pause is what lets it block before the first
  // event is set.
  Sleep(50);
  EventModify(waiter.objects[0], EVENT_SET);
  Sleep(50);
  // Finding the event set shows that the blocked wait did not grab it. The poll takes it away
  // again, so setting the second event leaves the worker one short.
  Record("first_left_set", Poll(waiter.objects[0]));
  EventModify(waiter.objects[1], EVENT_SET);
  Sleep(50);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  // A thread that has not ended reports 259 (STILL_ACTIVE) as its exit code. Any other value would
  // mean the wait was met by signals that were never set at the same time.
  Record("still_waiting", code);
  EventModify(waiter.objects[0], EVENT_SET);
  Record("join", WaitForSingleObject(thread, kJoinMs));
  Record("result", waiter.result);
  // Both polls should time out: the wait that ended the thread consumed the two signals.
  Record("first_taken", Poll(waiter.objects[0]));
  Record("second_taken", Poll(waiter.objects[1]));
  CloseHandle(thread);
  for (HANDLE h : waiter.objects) CloseHandle(h);
}

void WaitTimeout() {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  DWORD start = GetTickCount();
  Record("single", WaitForSingleObject(e, kTimeoutMs));
  // Measured milliseconds vary between runs, so the verdict of ElapsedOk is recorded and not the
  // number.
  Record("single_elapsed_ok", ElapsedOk(GetTickCount() - start, kTimeoutMs));
  // The second event is set from the start and the first never is, so a wait for all has to last
  // the full 100 ms despite having one object ready.
  HANDLE pair[] = {e, CreateEventW(nullptr, TRUE, TRUE, nullptr)};
  start = GetTickCount();
  Record("all", WaitForMultipleObjects(2, pair, TRUE, kTimeoutMs));
  Record("all_elapsed_ok", ElapsedOk(GetTickCount() - start, kTimeoutMs));
  start = GetTickCount();
  Record("zero", WaitForSingleObject(e, 0));
  Record("zero_elapsed_ok", ElapsedOk(GetTickCount() - start, 0));
  CloseHandle(pair[1]);
  CloseHandle(e);
}

void WaitBadArguments() {
  // Created set, so that the poll at the end can show that neither rejected call took the signal.
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  SetLastError(kUntouched);
  Record("count_zero", WaitForMultipleObjects(0, &e, FALSE, 0));
  Record("count_zero_error", GetLastError());
  // One more than the 64 objects that MAXIMUM_WAIT_OBJECTS allows in a single wait.
  HANDLE many[65];
  for (HANDLE& h : many) h = e;
  SetLastError(kUntouched);
  Record("count_65", WaitForMultipleObjects(65, many, FALSE, 0));
  Record("count_65_error", GetLastError());
  Record("event_kept", Poll(e));
  CloseHandle(e);
}

// An empty handle fails a wait and a set quietly, as on the handset; closing one is a mistake
// the strict handset names (a defect), and fails as Win32's close does.
void HandleNull() {
  SetLastError(kUntouched);
  Record("wait", WaitForSingleObject(nullptr, 0));
  Record("wait_error", GetLastError());
  SetLastError(kUntouched);
  Record("set", EventModify(nullptr, EVENT_SET));
  Record("set_error", GetLastError());
  SetLastError(kUntouched);
  // Passed as a lambda so that the close runs inside ExpectingDefect and not before it.
  Record("close", ExpectingDefect([] { return CloseHandle(nullptr); }));
  Record("close_error", GetLastError());
}

// These handles are open but of the wrong kind for the call, unlike the null and closed handles of
// the neighbouring cases.
void HandleWrongKind() {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  SetLastError(kUntouched);
  Record("release_event", ExpectingDefect([&] { return ReleaseMutex(e); }));
  Record("release_event_error", GetLastError());
  SetLastError(kUntouched);
  Record("set_mutex", ExpectingDefect([&] { return EventModify(m, EVENT_SET); }));
  Record("set_mutex_error", GetLastError());
  DWORD code = kUntouched;
  SetLastError(kUntouched);
  Record("exit_code_of_event", ExpectingDefect([&] { return GetExitCodeThread(e, &code); }));
  Record("exit_code_of_event_error", GetLastError());
  // A successful poll makes this thread the owner, hence the release before the handles are
  // closed.
  Record("mutex_still_free", Poll(m));
  ReleaseMutex(m);
  CloseHandle(e);
  CloseHandle(m);
}

DWORD WINAPI ReturnAtOnce(LPVOID) {
  return 0;
}

// Calls that succeed leave an earlier error where it was.
void ErrorKeptOnSuccess() {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  // The calls capture nothing, so they convert to plain function pointers and receive the two
  // handles as arguments.
  struct Step {
    const char* name;
    void (*call)(HANDLE event, HANDLE mutex);
  };
  // The order matters. The set lets the first wait succeed, that wait takes the signal so the
  // second times out, and the mutex is taken before it is released.
  static constexpr Step kSteps[] = {
      {"set", [](HANDLE event, HANDLE) { EventModify(event, EVENT_SET); }},
      {"wait_signalled", [](HANDLE event, HANDLE) { WaitForSingleObject(event, 0); }},
      {"wait_timed_out", [](HANDLE event, HANDLE) { WaitForSingleObject(event, 0); }},
      {"reset", [](HANDLE event, HANDLE) { EventModify(event, EVENT_RESET); }},
      {"take_mutex", [](HANDLE, HANDLE mutex) { WaitForSingleObject(mutex, 0); }},
      {"release_mutex", [](HANDLE, HANDLE mutex) { ReleaseMutex(mutex); }},
      {"sleep", [](HANDLE, HANDLE) { Sleep(1); }},
      {"tick", [](HANDLE, HANDLE) { GetTickCount(); }},
      {"thread",
       [](HANDLE, HANDLE) {
         HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
         DWORD joined = WaitForSingleObject(thread, kJoinMs);
         DWORD code = 0;
         GetExitCodeThread(thread, &code);
         if (joined == WAIT_OBJECT_0) CloseHandle(thread);
       }},
  };
  for (const Step& step : kSteps) {
    // Planted afresh for each step, so a call that changes the last error spoils its own record
    // and not those after it.
    SetLastError(kUntouched);
    step.call(e, m);
    Record(step.name, GetLastError());
  }
  SetLastError(kUntouched);
  CloseHandle(e);
  Record("close", GetLastError());
  CloseHandle(m);
}

void WaitClosedHandle() {
  // Created set, so a wait that still reached the event would succeed and stand out from one that
  // fails.
  HANDLE e = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  Record("close", CloseHandle(e));
  // No new object is created between the close and the last use of the stale handle. The system
  // may give a closed handle's value to a new object, and these calls would then act on that one.
  SetLastError(kUntouched);
  Record("wait", ExpectingDefect([&] { return WaitForSingleObject(e, 0); }));
  Record("wait_error", GetLastError());
  SetLastError(kUntouched);
  Record("set", ExpectingDefect([&] { return EventModify(e, EVENT_SET); }));
  Record("set_error", GetLastError());
  SetLastError(kUntouched);
  Record("close_again", ExpectingDefect([&] { return CloseHandle(e); }));
  Record("close_again_error", GetLastError());

  HANDLE thread = CreateThread(nullptr, 0, ReturnAtOnce, nullptr, 0, nullptr);
  // The thread has ended before its handle is closed, so what follows tests the stale handle and
  // not a running thread.
  WaitForSingleObject(thread, kJoinMs);
  CloseHandle(thread);
  DWORD code = kUntouched;
  SetLastError(kUntouched);
  Record("exit_code", ExpectingDefect([&] { return GetExitCodeThread(thread, &code); }));
  Record("exit_code_error", GetLastError());
}

// --- Mutexes ----------------------------------------------------------------------------

struct MutexProbe {
  LPCWSTR name = nullptr;  // opens the mutex by name with ownership asked for, when set
  // Used when name is null. The probe borrows it and does not close it.
  HANDLE mutex = nullptr;
  DWORD timeoutMs = 0;
  bool keep = false;       // ends still owning what it took
  HANDLE ready = nullptr;  // set just before the wait, when given
  // Starts as TRUE, so a refusal appears only if the probe really made the call and was turned
  // down.
  std::atomic<BOOL> foreignRelease{TRUE};
  std::atomic<DWORD> foreignReleaseError{0};
  std::atomic<DWORD> openError{0};
  std::atomic<DWORD> result{0};
  std::atomic<DWORD> elapsedMs{0};
};

// The order is fixed: open by name if asked, try a release without owning the mutex, announce,
// then wait. The release comes before the wait because afterwards the thread may own the mutex,
// and a release would then be legitimate.
DWORD WINAPI ProbeMutex(LPVOID parameter) {
  auto& probe = *static_cast<MutexProbe*>(parameter);
  HANDLE mutex = probe.mutex;
  if (probe.name) {
    mutex = CreateMutexW(nullptr, TRUE, probe.name);
    // Read at once, since the reset of the last error below would wipe out what the open reported.
    probe.openError = GetLastError();
  }
  // Releasing a mutex this thread does not own.
  SetLastError(0);
  probe.foreignRelease = ReleaseMutex(mutex);
  probe.foreignReleaseError = GetLastError();
  if (probe.ready) EventModify(probe.ready, EVENT_SET);
  DWORD start = GetTickCount();
  probe.result = WaitForSingleObject(mutex, probe.timeoutMs);
  probe.elapsedMs = GetTickCount() - start;
  // Gives back what the wait took so that the next probe or poll finds the mutex as it was. With
  // keep set the thread ends as owner, which MutexLeftByEndedThread relies on.
  if (probe.result == WAIT_OBJECT_0 && !probe.keep) ReleaseMutex(mutex);
  if (probe.name) CloseHandle(mutex);
  return 0;
}

// Runs one probe on a thread of its own and returns once it has ended.
void RunProbe(MutexProbe& probe) {
  // The probe usually sits on the caller's stack, and its results are valid after the join below.
  HANDLE thread = CreateThread(nullptr, 0, ProbeMutex, &probe, 0, nullptr);
  WaitForSingleObject(thread, kJoinMs);
  CloseHandle(thread);
}

void MutexCreatedOwned() {
  const auto* name = TEXT("MorwickConformance.Mutex");
  SetLastError(kUntouched);
  HANDLE m = CreateMutexW(nullptr, TRUE, name);
  Record("create_error", GetLastError());
  // The owner's own wait succeeds at once and adds a second hold, so ownership now has a count of
  // 2.
  Record("owner_waits", Poll(m));

  MutexProbe timed;
  timed.mutex = m;
  timed.timeoutMs = kTimeoutMs;
  RunProbe(timed);
  Record("other_waits", timed.result);
  Record("other_elapsed_ok", ElapsedOk(timed.elapsedMs, kTimeoutMs));
  Record("other_releases", timed.foreignRelease);
  Record("other_releases_error", timed.foreignReleaseError);

  // Asking for ownership when opening an existing mutex is not granted.
  MutexProbe opener;
  opener.name = name;
  RunProbe(opener);
  Record("other_open_error", opener.openError);
  Record("other_open_owns", opener.result);

  // Created owned and taken once more: two releases free it.
  Record("release_first", ReleaseMutex(m));
  MutexProbe early;
  early.mutex = m;
  // With the default timeout of 0 the probe tries once. It should time out here, because the count
  // has dropped from 2 to 1 and not to 0.
  RunProbe(early);
  Record("other_after_one_release", early.result);
  Record("release_second", ReleaseMutex(m));
  MutexProbe late;
  late.mutex = m;
  RunProbe(late);
  Record("other_after_two_releases", late.result);
  SetLastError(kUntouched);
  // Both holds are gone and the last probe released what it took, so this third release comes from
  // a thread that owns nothing.
  Record("release_unowned", ReleaseMutex(m));
  Record("release_unowned_error", GetLastError());
  CloseHandle(m);
}

// A release hands the mutex to a thread blocked on it.
void MutexReleaseWakesWaiter() {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  MutexProbe waiter;
  waiter.mutex = m;
  waiter.timeoutMs = kJoinMs;
  waiter.ready = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE thread = CreateThread(nullptr, 0, ProbeMutex, &waiter, 0, nullptr);
  WaitForSingleObject(waiter.ready, kJoinMs);
  // The ready event is set just before the wait, so this pause gives the probe time to block.
  // Without it the release could come first and the probe would find a free mutex.
  Sleep(50);
  Record("release", ReleaseMutex(m));
  Record("join", WaitForSingleObject(thread, kJoinMs));
  Record("waiter_took", waiter.result);
  // The probe released the mutex before it ended, so this poll succeeds and takes it; the release
  // after it pairs with that.
  Record("free_again", Poll(m));
  ReleaseMutex(m);
  CloseHandle(thread);
  CloseHandle(waiter.ready);
  CloseHandle(m);
}

void MutexLeftByEndedThread() {
  HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
  MutexProbe keeper;
  keeper.mutex = m;
  keeper.keep = true;
  RunProbe(keeper);
  Record("keeper_took", keeper.result);
  // Win32 says WAIT_ABANDONED (0x80) here; the handset's platform has no such result.
  DWORD result = WaitForSingleObject(m, 0);
  // Either result makes this thread the owner, so the two are folded into one answer and the
  // release that follows must succeed.
  Record("taken_over", result == WAIT_OBJECT_0 || result == 0x80);
  Record("release", ReleaseMutex(m));
  CloseHandle(m);
}

// --- Threads ----------------------------------------------------------------------------

struct Gate {
  // Holds a test thread back until its running state has been recorded; otherwise it could end
  // before the first look.
  HANDLE open = nullptr;
};

DWORD WINAPI ReturnAfterGate(LPVOID parameter) {
  WaitForSingleObject(static_cast<Gate*>(parameter)->open, kJoinMs);
  // 42 here and 7 in LeaveThread are distinct from each other and from 0, so the recorded code
  // shows which way the thread ended.
  return 42;
}

// Marked as not returning so that ExitThreadAfterGate can end on this call without a return
// statement.
[[noreturn]] void LeaveThread() {
  ExitThread(7);
}

DWORD WINAPI ExitThreadAfterGate(LPVOID parameter) {
  WaitForSingleObject(static_cast<Gate*>(parameter)->open, kJoinMs);
  LeaveThread();
}

// Records the same steps for both ways of ending, so the two cases can differ in the exit code
// alone. The routine must wait on the Gate it is given, which lives on this stack until the join.
void RecordThreadLife(LPTHREAD_START_ROUTINE routine) {
  Gate gate{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  DWORD id = 0;
  HANDLE thread = CreateThread(nullptr, 0, routine, &gate, 0, &id);
  RecordHandle("created", thread);
  Record("has_id", id != 0);
  DWORD code = 0;
  Record("running_get", GetExitCodeThread(thread, &code));
  // Expected to be 259 (STILL_ACTIVE) while the gate is shut.
  Record("running_code", code);
  Record("running_poll", Poll(thread));
  EventModify(gate.open, EVENT_SET);
  Record("join", WaitForSingleObject(thread, kJoinMs));
  Record("ended_get", GetExitCodeThread(thread, &code));
  Record("ended_code", code);
  // An ended thread stays signalled and a wait does not use that up, so this poll succeeds even
  // after the join.
  Record("ended_poll", Poll(thread));
  CloseHandle(thread);
  CloseHandle(gate.open);
}

DWORD WINAPI SetOwnError(LPVOID) {
  SetLastError(5);
  // The exit code carries the worker's last error back to the thread that started it.
  return GetLastError();
}

void ThreadLastErrorIsItsOwn() {
  SetLastError(kUntouched);
  HANDLE thread = CreateThread(nullptr, 0, SetOwnError, nullptr, 0, nullptr);
  WaitForSingleObject(thread, kJoinMs);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  Record("worker_error", code);
  // Should still be 1234 although the worker set 5, since the last error is kept per thread.
  Record("own_error", GetLastError());
  CloseHandle(thread);
}

void ThreadExitByReturn() {
  RecordThreadLife(ReturnAfterGate);
}
void ThreadExitByExitThread() {
  RecordThreadLife(ExitThreadAfterGate);
}

// --- Time -------------------------------------------------------------------------------

void TimeSleep() {
  DWORD start = GetTickCount();
  Sleep(kTimeoutMs);
  Record("sleep_elapsed_ok", ElapsedOk(GetTickCount() - start, kTimeoutMs));
  start = GetTickCount();
  // Sleep(0) gives up the rest of the time slice without a delay, so the expected time is 0.
  Sleep(0);
  Record("sleep_zero_elapsed_ok", ElapsedOk(GetTickCount() - start, 0));
}

// --- The module name --------------------------------------------------------------------

std::size_t Length(const WCHAR* text) {
  return std::char_traits<WCHAR>::length(text);
}

void ModuleFileName() {
  WCHAR full[260];
  SetLastError(kUntouched);
  DWORD length = GetModuleFileNameW(nullptr, full, 260);
  Record("full_error", GetLastError());
  // The returned length leaves out the terminator, so it must equal the distance to the first
  // zero. The test for more than 0 stops an empty result from passing as a match.
  Record("full_length_matches", length == Length(full) && length > 0);
  std::basic_string<WCHAR> path(full, length);
  // The size test comes first because size() - 4 would wrap around for a shorter path and substr
  // would throw.
  Record("ends_with_exe", path.size() > 4 && path.substr(path.size() - 4) == TEXT(".exe"));
  Record("has_backslash", path.find(TEXT('\\')) != path.npos);

  // A buffer too small takes what fits. Its last character is the terminator on the handset
  // (and on Windows since Vista) but the path's own character under Wine (as on XP); the table
  // accepts those two and nothing else.
  WCHAR small[5];
  SetLastError(kUntouched);
  Record("small_result", GetModuleFileNameW(nullptr, small, 5));
  Record("small_error", GetLastError());
  // Four characters are compared because the fifth is the one on which platforms differ. For
  // C:\app\x.exe the buffer must begin with C:\a and end in a zero or p.
  Record("small_prefix", path.compare(0, 4, small, 4) == 0);
  Record("small_last_cut", small[4] == 0 || small[4] == path[4]);

  // Room for the name but not for its terminator is too small as well.
  std::basic_string<WCHAR> exact(length, TEXT('x'));
  SetLastError(kUntouched);
  // A path of 20 characters gets a buffer of 20 but needs 21. The result is then the buffer size,
  // which equals the length of the path, so the last error is what reveals the cut.
  Record("exact_result_is_size", GetModuleFileNameW(nullptr, exact.data(), length) == length);
  Record("exact_error", GetLastError());
  Record("exact_prefix", path.compare(0, length - 1, exact.data(), length - 1) == 0);
  Record("exact_last_cut", exact[length - 1] == 0 || exact[length - 1] == path[length - 1]);

  WCHAR untouched = TEXT('x');
  SetLastError(kUntouched);
  // The pointer is valid and the size is 0, so a write would land in untouched and be noticed by
  // the check below.
  Record("zero_result", GetModuleFileNameW(nullptr, &untouched, 0));
  Record("zero_error", GetLastError());
  Record("zero_untouched", untouched == TEXT('x'));

  std::basic_string<WCHAR> roomy(length + 1, TEXT('x'));
  SetLastError(kUntouched);
  // One more character is enough. The number returned is the same as in the exact case, and the
  // last error tells the two apart.
  Record("roomy_result_is_length", GetModuleFileNameW(nullptr, roomy.data(), length + 1) == length);
  Record("roomy_error", GetLastError());
}

// A case function is reached through this table alone, so a new one needs an entry here to run.
constexpr Case kKernelCases[] = {
    {"event.unnamed-auto", EventUnnamedAuto},
    {"event.unnamed-manual", EventUnnamedManual},
    {"event.initial-state", EventInitialState},
    {"event.named", EventNamed},
    {"event.name-rules", EventNameRules},
    {"event.set-releases-one-waiter", EventSetReleasesOneWaiter},
    {"event.set-releases-every-manual-waiter", EventSetReleasesEveryManualWaiter},
    {"event.pulse", EventPulse},
    {"wait.any-lowest-index", WaitAnyLowestIndex},
    {"wait.all", WaitAll},
    {"wait.all-blocked", WaitAllBlocked},
    {"wait.timeout", WaitTimeout},
    {"wait.bad-arguments", WaitBadArguments},
    {"wait.closed-handle", WaitClosedHandle},
    {"handle.null", HandleNull},
    {"handle.wrong-kind", HandleWrongKind},
    {"error.kept-on-success", ErrorKeptOnSuccess},
    {"mutex.created-owned", MutexCreatedOwned},
    {"mutex.release-wakes-waiter", MutexReleaseWakesWaiter},
    {"mutex.left-by-ended-thread", MutexLeftByEndedThread},
    {"thread.exit-by-return", ThreadExitByReturn},
    {"thread.exit-by-exitthread", ThreadExitByExitThread},
    {"thread.last-error-is-its-own", ThreadLastErrorIsItsOwn},
    {"time.sleep", TimeSleep},
    {"module.file-name", ModuleFileName},
};

}  // namespace

// The span points into an array with static storage, so it stays valid for the whole run and the
// caller owns nothing.
std::span<const Case> KernelCases() {
  return kKernelCases;
}

}  // namespace conformance
