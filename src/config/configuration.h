#pragma once

namespace morwick::config {

// Reads "MorwickConfig.xml" beside the running executable into State().doNotSuspendClasses.
// Returns false when no list could be read (no file, unreadable, not well-formed).
bool LoadConfiguration();

// True when a window of one of the listed classes exists now; searches in list order and
// stops at the first window found.
bool IsDoNotSuspendAppRunning();

}  // namespace morwick::config
