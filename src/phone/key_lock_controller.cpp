#include "phone/key_lock_controller.h"

#include "config/configuration.h"
#include "device/phone_software.h"
#include "device/power_manager.h"
#include "net/network_idle.h"
#include "power/suspend_timeouts.h"
#include "power/wake_watcher.h"
#include "records.h"

namespace {

constexpr DWORD kLockSuspendTimeoutSeconds = 10;
// Longer than the longest wake pass (its clock steps plus the status reads), so that a
// watcher still showing the clock for a phone that reads locked can finish its pass.
constexpr DWORD kWakeWatcherEndWaitMs = 10000;
static_assert(kWakeWatcherEndWaitMs > power::kClockWaitSteps * power::kClockWaitStepMs,
              "the unlock must outwait a whole wake pass");

void StartWakeWatcher() {
  HANDLE thread = CreateThread(nullptr, 0, power::WakeWatcher, nullptr, 0, nullptr);
  State().wakeWatcherThread = thread;
}

void LockPath() {
  ResidentState& state = State();
  const Settings& options = Options();
  state.locked = TRUE;
  state.stopEvent = CreateEventW(nullptr, FALSE, FALSE, phone::kStopEventName);
  if (options.keyLockSuspend) {
    if (state.hasDoNotSuspendApps && IsDoNotSuspendAppRunning()) {
      device::RequestScreenOff();
    } else if (CheckNetworkIdle() == 0) {
      device::RequestScreenOff();
      // Set before the override and whatever it achieves: the next unlock always restores.
      state.timeoutsOverridden = TRUE;
      power::OverrideSuspendTimeouts(kLockSuspendTimeoutSeconds);
    }
    StartWakeWatcher();
  } else {
    device::RequestScreenOff();
    if (options.keyLockForce) StartWakeWatcher();
  }
}

// Sets the stop event and closes our handle to it. The wake watcher waits through this very
// handle, so it is closed only once the watcher has seen the set and ended; a watcher that
// does not end in time keeps the handle, which is then left open rather than pulled from
// under it. A watcher started without a stop event ends at its first wait; its thread handle
// is closed here all the same.
void StopWorkers() {
  ResidentState& state = State();
  HANDLE stopEvent = state.stopEvent;
  if (stopEvent != nullptr) EventModify(stopEvent, EVENT_SET);
  bool watcherEnded = true;
  if (HANDLE watcher = state.wakeWatcherThread.exchange(nullptr)) {
    watcherEnded = WaitForSingleObject(watcher, kWakeWatcherEndWaitMs) != WAIT_TIMEOUT;
    CloseHandle(watcher);
  }
  if (stopEvent == nullptr) return;
  if (watcherEnded) CloseHandle(stopEvent);
  state.stopEvent = nullptr;
}

void UnlockPath() {
  ResidentState& state = State();
  if (state.timeoutsOverridden) {
    power::RestoreSuspendTimeouts();
    state.timeoutsOverridden = FALSE;
  }
  state.locked = device::PhoneIsKeyLocked() ? TRUE : FALSE;
  StopWorkers();
  device::RequestWake();
  if (state.wlanPoweredOff) {
    state.wlanPoweredOff = FALSE;
    device::SignalNamedEvent(device::kWlanPowerOnEvent);
  }
}

}  // namespace

void HandleKeyLockNotification() {
  // Lock and unlock send the same notification: our own flag decides first, then the phone.
  if (State().locked || !device::PhoneIsKeyLocked()) {
    UnlockPath();
  } else {
    LockPath();
  }
}
