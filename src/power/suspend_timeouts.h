#pragma once
// Shortening the power manager's suspend time-outs while the registry keeps the user's values.
#include "platform/platform.h"

namespace morwick::power {

// Saves the user's time-outs, writes `seconds` into both, has the power manager load them,
// and writes the user's values back without a reload once it has. Blocks 3000 ms when the
// short values were written. True only when all four writes succeeded. Sets
// timeoutsOverridden as it reads, so that the next unlock restores what it saved.
bool OverrideSuspendTimeouts(DWORD seconds);
// Writes the saved time-outs once more and has the power manager load them.
void RestoreSuspendTimeouts();

}  // namespace morwick::power
