#pragma once
#include "platform/platform.h"

namespace morwick::net {

// Thread routine: watches the first dial-up connection's frame counters once a second and
// hangs it up after more than 3000 ms without a change. Exit code 0 when the link went or was
// hung up; 1 when no connection is listed or the stop event ended the watch.
DWORD WINAPI DialUpIdleWatcher(LPVOID unused);

// Hangs up the first listed connection if it is connected, then gives it time to go down.
void HangUpDialUp();

}  // namespace morwick::net
