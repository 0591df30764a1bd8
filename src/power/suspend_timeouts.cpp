#include "power/suspend_timeouts.h"

#include "device/phone_software.h"
#include "device/power_manager.h"
#include "lifecycle.h"
#include "records.h"

namespace morwick::power {

namespace {

// The power manager reads the time-outs within this long of the reload signal.
constexpr DWORD kReloadPauseMs = 3000;

// A failed read keeps the value of the last good one: that is still the user's.
void ReadTimeout(LPCWSTR value, std::atomic<DWORD>& saved) {
  DWORD seconds = 0;
  if (RegistryGetDWORD(device::kTimeoutsRoot, device::kTimeoutsKey, value, &seconds) ==
      ERROR_SUCCESS) {
    saved = seconds;
  }
}

bool WriteTimeout(LPCWSTR value, DWORD seconds) {
  return RegistrySetDWORD(device::kTimeoutsRoot, device::kTimeoutsKey, value, seconds) ==
         ERROR_SUCCESS;
}

}  // namespace

// The short values go in as one step that removal waits for; the pause and the write-back of
// the user's values are then in flight, and finish even after a removal: they leave the
// registry as the user had it.
bool OverrideSuspendTimeouts(DWORD seconds) {
  ResidentState& state = State();
  {
    lifecycle::Step step;
    if (!step) return false;
    // Marked for the unlock's restore in the step that reads the user's values, whatever the
    // writes achieve: marked without a read (removal begun just before, then failed), the
    // restore would write the initial 60 and 60 over the user's values.
    state.timeoutsOverridden = TRUE;
    ReadTimeout(device::kAcSuspendTimeoutValue, state.savedAcSuspendTimeout);
    ReadTimeout(device::kBattSuspendTimeoutValue, state.savedBattSuspendTimeout);
    if (!WriteTimeout(device::kAcSuspendTimeoutValue, seconds)) return false;
    if (!WriteTimeout(device::kBattSuspendTimeoutValue, seconds)) return false;
    device::SignalNamedEvent(device::kReloadTimeoutsEvent);
  }
  Sleep(kReloadPauseMs);
  // No reload follows: the power manager keeps the short values, the registry the user's.
  if (!WriteTimeout(device::kAcSuspendTimeoutValue, state.savedAcSuspendTimeout)) return false;
  return WriteTimeout(device::kBattSuspendTimeoutValue, state.savedBattSuspendTimeout);
}

void RestoreSuspendTimeouts() {
  const ResidentState& state = State();
  if (!WriteTimeout(device::kAcSuspendTimeoutValue, state.savedAcSuspendTimeout)) return;
  if (!WriteTimeout(device::kBattSuspendTimeoutValue, state.savedBattSuspendTimeout)) return;
  device::SignalNamedEvent(device::kReloadTimeoutsEvent);
}

}  // namespace morwick::power
