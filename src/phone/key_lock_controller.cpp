#include "phone/key_lock_controller.h"

#include "config/configuration.h"
#include "device/phone_software.h"
#include "device/power_manager.h"
#include "lifecycle.h"
#include "net/network_idle.h"
#include "planted.h"
#include "power/suspend_timeouts.h"
#include "power/wake_watcher.h"
#include "records.h"

namespace morwick::phone {

namespace {

constexpr DWORD kLockSuspendTimeoutSeconds = 10;
// How often a lock looks again while the wake watcher of the lock before is still ending.
constexpr DWORD kWatcherEndPollMs = 20;
// How many times a lock looks again for a stop event of its own (a second at most).
constexpr DWORD kOwnEventLooks = 50;
// How many times a lock looks again for the wake watcher of the lock before to end (a second).
constexpr DWORD kEarlierWatcherLooks = 50;
// How many times an unlock gives the processor to a wake pass inside its screen-off request:
// one call that never blocks, done at the first; the bound only keeps the phone thread from
// being held for good.
constexpr DWORD kPassScreenOffLooks = 50;

void RequestScreenOffStep() {
  if (lifecycle::Step step; step) device::RequestScreenOff();
}

// A watcher that no set reached is taken back to serve this lock (false), unless it has already
// read its word and is ending: then it is let go first (it ends at once; the pause only gives it
// the processor), and true once it has gone, for a watcher of this lock's own.
bool TakeBackOrLetEnd() {
  ResidentState& state = State();
  BOOL seen = TRUE;
  if (state.wakeWatcherStop.compare_exchange_strong(seen, FALSE) || seen == FALSE) return false;
  for (DWORD look = 0; state.wakeWatchers.load() > 0; ++look) {
    if (look == kEarlierWatcherLooks) return false;
    Sleep(kWatcherEndPollMs);
  }
  return true;
}

// The watcher gets this lock's stop event and holds it until it ends (lifecycle.h). Only one
// wake watcher lives at a time: a lock first lets the one of the lock before end, or goes on
// beside one that could not be told to stop, which then serves this lock.
void StartWakeWatcher() {
  ResidentState& state = State();
  // Before the step: a step never waits, and letting an ending watcher go changes nothing.
  if (state.wakeWatchers.load() > 0 && !TakeBackOrLetEnd()) return;
  lifecycle::Step step;
  if (!step) return;
  HANDLE stopEvent = state.stopEvent;
  if (state.stopEventShared) {
    // Made beside that watcher, which has ended since: the lock's hold is counted again, for a
    // watcher of its own.
    state.stopEventShared = FALSE;
    if (stopEvent != nullptr) lifecycle::HoldStopEvent();
  }
  if (stopEvent != nullptr) lifecycle::HoldStopEvent();
  state.wakeStopEvent = stopEvent;
  state.wakeWatcherStop = FALSE;
  state.wakeWatchers.fetch_add(1);
  HANDLE thread = CreateThread(nullptr, 0, power::WakeWatcher, nullptr, 0, nullptr);
  if (thread == nullptr) {
    state.wakeWatchers.fetch_sub(1);
    lifecycle::ReleaseStopEvent(stopEvent);
    return;
  }
  CloseHandle(thread);
}

// Sets the stop event of a wake watcher that outlived its unlock, through a hold of our own:
// had the unlock's set failed, the watcher would wait on it for good.
void TellEarlierWatcherAgain() {
  // Only this thread writes it: it names the watcher's event for as long as that one holds it.
  HANDLE stopEvent = State().wakeStopEvent.load();
  if (State().wakeWatchers.load() == 0 || stopEvent == nullptr ||
      !lifecycle::HoldStopEventIfHeld()) {
    return;
  }
  EventModify(stopEvent, EVENT_SET);
  lifecycle::ReleaseStopEvent(stopEvent);
}

// The wake watcher of the lock before was told to stop at its unlock and ends within one
// clock step; until it has, the stop event's name still names that lock's event. It is told
// again at every look, or this lock would wait for it for good, holding the phone thread. False
// when it still runs after a second: every set failed, and it ends at its next notification.
bool LetEarlierWatcherEnd() {
  for (DWORD look = 0; State().wakeWatchers.load() > 0; ++look) {
    if (look == kEarlierWatcherLooks) return false;
    TellEarlierWatcherAgain();
    Sleep(kWatcherEndPollMs);
  }
  return true;
}

// A removed instance may still be ending (its wake watcher within a clock step or two): until
// then the stop event's name names that instance's event, which its removal sets again every
// 100 ms and which may hold a set no watcher has taken yet. Sharing it, this lock's watchers
// would end at once. So the lock waits for an event of its own, as for its own earlier watcher.
HANDLE MakeOwnStopEvent() {
  for (DWORD look = 0;; ++look) {
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, phone::kStopEventName);
    if (event == nullptr || GetLastError() != ERROR_ALREADY_EXISTS || look == kOwnEventLooks) {
      return event;
    }
    CloseHandle(event);
    Sleep(kWatcherEndPollMs);
  }
}

// The override marks the time-outs for the next unlock's restore itself, in the step that
// reads the user's values.
void OverrideTimeouts() {
  {
    lifecycle::Step step;
    if (!step) return;
    device::RequestScreenOff();
  }
  power::OverrideSuspendTimeouts(kLockSuspendTimeoutSeconds);
}

// Beside an earlier watcher that could not be told to stop the name stays its event: the lock
// opens it and goes on rather than hold the phone thread, and its handle is counted apart.
HANDLE LockStopEvent(bool earlierEnded, bool& shared) {
  shared = false;
  if (earlierEnded) return MakeOwnStopEvent();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, phone::kStopEventName);
  shared = event != nullptr && GetLastError() == ERROR_ALREADY_EXISTS;
  return event;
}

void LockPath() {
  ResidentState& state = State();
  const Settings& options = Options();
  // Removal leaves the lock's stop event to a lock path under way, which lets go of it below.
  state.lockPathRunning = TRUE;
  const bool earlierEnded = LetEarlierWatcherEnd();
  state.locked = TRUE;
  bool shared = false;
  HANDLE stopEvent = LockStopEvent(earlierEnded, shared);
  if (stopEvent != nullptr && !shared) lifecycle::HoldStopEvent();
  state.stopEventShared = shared ? TRUE : FALSE;
  state.stopEvent = stopEvent;
  if (options.keyLockSuspend) {
    if (state.hasDoNotSuspendApps && config::IsDoNotSuspendAppRunning()) {
      RequestScreenOffStep();
    } else if (net::CheckNetworkIdle() == 0) {
      OverrideTimeouts();
    }
    StartWakeWatcher();
  } else {
    RequestScreenOffStep();
    if (options.keyLockForce) StartWakeWatcher();
  }
  // Removal began while this lock path ran: no unlock will come to let go of the lock's hold
  // on the stop event, so it is let go here, on the thread that made it (a wake watcher that
  // still started does the same at its end; only one of them finds the handle). The word is
  // cleared first: a removal that still finds it set has begun before this look.
  state.lockPathRunning = FALSE;
  if (lifecycle::Removing()) lifecycle::ReleaseLockStopEvent(state.stopEvent.exchange(nullptr));
}

// Sets the stop event and lets go of the lock's hold on it; the wake watcher still holds it
// until it has seen the set, so the phone thread never waits for a wake pass here.
void StopWorkers() {
  ResidentState& state = State();
  // A watcher already ending keeps its word as it is (lifecycle.h).
  BOOL serving = FALSE;
  state.wakeWatcherStop.compare_exchange_strong(serving, TRUE);
  if (HANDLE stopEvent = state.stopEvent.exchange(nullptr)) {
    EventModify(stopEvent, EVENT_SET);
    if constexpr (kPlant == Plant::kStopClosedAtOnce) {
      CloseHandle(stopEvent);
    } else {
      lifecycle::ReleaseLockStopEvent(stopEvent);
    }
  } else {
    // No lock of its own (the phone still read locked at the last unlock, or read unlocked
    // at this lock): a watcher left from before is told again.
    TellEarlierWatcherAgain();
  }
}

// A wake pass that looked at its word just before StopWorkers told it may still be inside its
// screen-off request; the wake request comes after that, or the unlock would leave the display
// dark. Only that one call is waited for, never a pass's clock, and with Sleep(0): the phone
// application still gets its notification in the same millisecond.
void LetPassScreenOffEnd() {
  for (DWORD look = 0; State().passScreenOffs.load() > 0 && look < kPassScreenOffLooks; ++look) {
    Sleep(0);
  }
}

// One step as a whole: it waits for no clock and no other step, and removal either waits for it
// or it does not run.
void UnlockPath() {
  ResidentState& state = State();
  lifecycle::Step step;
  if (!step) return;
  if (state.timeoutsOverridden) {
    power::RestoreSuspendTimeouts();
    state.timeoutsOverridden = FALSE;
  }
  state.locked = device::PhoneIsKeyLocked() ? TRUE : FALSE;
  StopWorkers();
  LetPassScreenOffEnd();
  device::RequestWake();
  if (state.wlanPoweredOff) {
    state.wlanPoweredOff = FALSE;
    device::SignalNamedEvent(device::kWlanPowerOnEvent);
  }
}

// A notification passed through while a removal ran, with a lock in force, and the removal then
// failed: its unlock path runs first, and the lock flag is left clear, since the keys may have
// been locked again since; the notification at hand then decides from the phone.
void CatchUpMissedUnlock() {
  ResidentState& state = State();
  if (state.unlockMissed == FALSE) return;
  state.unlockMissed = FALSE;
  UnlockPath();
  state.locked = FALSE;
}

}  // namespace

void HandleKeyLockNotification() {
  ResidentState& state = State();
  // Once removal has begun the notification only passes through (lifecycle.h). One that finds
  // a lock in force is remembered: should the removal fail, the instance stays, and its idea of
  // the lock must still follow the keys.
  if (lifecycle::Removing()) {
    if (state.locked) state.unlockMissed = TRUE;
    return;
  }
  CatchUpMissedUnlock();
  // Lock and unlock send the same notification: our own flag decides first, then the phone.
  if (state.locked || !device::PhoneIsKeyLocked()) {
    UnlockPath();
  } else {
    LockPath();
  }
}

}  // namespace morwick::phone
