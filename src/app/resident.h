#pragma once
#include "platform/types.h"

namespace morwick::app {

// One start of the program, from entry to end: becomes the resident instance, or removes
// the one that is resident. Returns the process's exit code.
int RunResidentLifecycle(LPCWSTR commandLine);

}  // namespace morwick::app
