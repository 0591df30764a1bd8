#include "power/wake_watcher.h"

#include <cstddef>

#include "device/phone_software.h"
#include "device/power_manager.h"
#include "lifecycle.h"
#include "planted.h"
#include "records.h"

namespace morwick::power {

namespace {

constexpr DWORD kQueueMaxMessages = 4;
// A power-broadcast record with room for a state name of up to a path's 260 characters.
constexpr DWORD kRecordBytes = sizeof(POWER_BROADCAST) + 260 * sizeof(WCHAR);
static_assert(kRecordBytes == 536);
constexpr WCHAR kWakePassMutexName[] = TEXT("MorwickPowerNotifyMutex");
// A turn that could read nothing although the queue reported a record (no buffer to be had, a
// failed read) pauses this long on the stop event: the queue stays signalled, and going
// straight back to the wait would spin without ever seeing the stop event.
constexpr DWORD kEmptyTurnPauseMs = 120;

// Only the bytes the read filled in are looked at.
bool IsBacklightOnTransition(const POWER_BROADCAST& record, DWORD bytesRead) {
  return bytesRead >= offsetof(POWER_BROADCAST, Length) && record.Message == PBT_TRANSITION &&
         (record.Flags & device::kBacklightOnFlag) != 0;
}

// The watcher's lock is over (its unlock has run, though the phone may still read locked) or
// removal has begun: the clock goes at once and the screen is left as the unlock made it.
bool PassCut() {
  const ResidentState& state = State();
  return state.wakeWatcherStop.load() != FALSE || state.removing.load() != FALSE;
}

// Shows the clock for as long as the keys stay locked, at most 50 steps, then puts the screen
// out again if they still are.
void RunWakePass() {
  HANDLE mutex = CreateMutexW(nullptr, TRUE, kWakePassMutexName);
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
    // Another watcher's pass is showing the clock.
    CloseHandle(mutex);
    return;
  }
  STARTUPINFOW startup = {};
  PROCESS_INFORMATION clock = {};
  BOOL launched = FALSE;
  if (lifecycle::Step step; step && !PassCut()) {
    launched = CreateProcessW(device::kClockApplicationPath, nullptr, nullptr, nullptr, FALSE, 0,
                              nullptr, nullptr, &startup, &clock);
  }
  if (launched) {
    for (DWORD step = 0; step < kClockWaitSteps; ++step) {
      if (PassCut() || !device::PhoneIsKeyLocked()) break;
      if (WaitForSingleObject(clock.hProcess, kClockWaitStepMs) != WAIT_TIMEOUT) break;
    }
    // Also when the clock has already gone by itself; the result does not matter.
    TerminateProcess(clock.hProcess, 0);
    CloseHandle(clock.hThread);
    CloseHandle(clock.hProcess);
  }
  if ((kPlant == Plant::kPassIgnoresUnlock || !PassCut()) && device::PhoneIsKeyLocked()) {
    if (lifecycle::Step step; step) device::RequestScreenOff();
  }
  if (mutex != nullptr) CloseHandle(mutex);
}

// Told to stop (the word or removal): the watcher ends, unless a lock that went on beside it
// took it back to serve that lock before it read the word.
bool EndsNow() {
  ResidentState& state = State();
  if (state.removing.load() != FALSE) return true;
  BOOL seen = TRUE;
  return state.wakeWatcherStop.compare_exchange_strong(seen, lifecycle::kWatcherEnding) ||
         seen == lifecycle::kWatcherEnding;
}

// Reads records until a backlight-on transition, which gets a wake pass, or until none is
// left; the rest wait for the next turn. False when nothing at all could be read.
bool ReadTurn(HANDLE queue) {
  void* buffer = LocalAlloc(LMEM_FIXED, kRecordBytes);
  if (buffer == nullptr) return false;
  bool readAny = false;
  DWORD bytesRead = 0;
  DWORD flags = 0;
  while (ReadMsgQueue(queue, buffer, kRecordBytes, &bytesRead, 0, &flags)) {
    readAny = true;
    if (IsBacklightOnTransition(*static_cast<const POWER_BROADCAST*>(buffer), bytesRead)) {
      RunWakePass();
      break;
    }
  }
  LocalFree(buffer);
  return readAny;
}

// Everything the watcher holds is let go here, and the count of live watchers drops last of
// all: a lock or a removal waiting for this thread to end goes on only after it.
DWORD EndWatcher(HANDLE stop) {
  ResidentState& state = State();
  lifecycle::ReleaseStopEvent(stop);
  // After removal no unlock comes to let go of the lock's own hold: the watcher that serves the
  // lock does. One that was told to stop and not taken back serves no lock yet: the lock path
  // after it may still be in its network check, whose watcher waits through that handle, and
  // lets go of it itself once it is back.
  if (lifecycle::Removing() && state.wakeWatcherStop.load() == FALSE) {
    lifecycle::ReleaseLockStopEvent(state.stopEvent.exchange(nullptr));
  }
  state.wakeWatchers.fetch_sub(1);
  return 0;
}

DWORD WatchUntilStopped(HANDLE stop) {
  MSGQUEUEOPTIONS options = {sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, kQueueMaxMessages,
                             kRecordBytes, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  if (queue == nullptr) return 0;
  HANDLE notifications = RequestPowerNotifications(queue, POWER_NOTIFY_TRANSITION);
  if (notifications == nullptr) {
    CloseMsgQueue(queue);
    return 0;
  }
  const HANDLE waitFor[] = {queue, stop};
  const DWORD waitCount = kPlant == Plant::kWatcherIgnoresStop ? 1 : 2;
  while (WaitForMultipleObjects(waitCount, waitFor, FALSE, INFINITE) == WAIT_OBJECT_0) {
    if (!ReadTurn(queue) && WaitForSingleObject(stop, kEmptyTurnPauseMs) != WAIT_TIMEOUT) break;
    // Told through the word as well as the event: a watcher whose stop event could not be set
    // ends at the first notification after its unlock (the unlock's wake request makes one).
    if (EndsNow()) break;
  }
  StopPowerNotifications(notifications);
  CloseMsgQueue(queue);
  return 0;
}

}  // namespace

// The handle is the one the lock made for this watcher, which holds it until it ends; the
// unlock lets go of its own hold without waiting for this thread. An empty handle (the event
// could not be made at lock) fails the first wait and ends the thread.
DWORD WINAPI WakeWatcher(LPVOID /*parameter*/) {
  HANDLE stop = State().wakeStopEvent;
  WatchUntilStopped(stop);
  return EndWatcher(stop);
}

}  // namespace morwick::power
