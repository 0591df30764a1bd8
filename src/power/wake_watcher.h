#pragma once
// The thread that shows the clock application on each wake-up while the keys are locked.
#include "planted.h"
#include "platform/platform.h"

namespace morwick::power {

// A wake pass shows the clock for at most this many steps of this many milliseconds, looking
// at the key lock between steps.
inline constexpr DWORD kClockWaitStepMs = kPlant == Plant::kClockStepLong ? 1200 : 120;
inline constexpr DWORD kClockWaitSteps = 50;

// Thread routine, started at lock. Listens to the power manager's transitions until the stop
// event of the lock in force is set; exit code 0 on every path. The parameter is not used.
DWORD WINAPI WakeWatcher(LPVOID parameter);

}  // namespace morwick::power
