#pragma once
#include "platform/platform.h"

namespace morwick::net {

// At lock: for the dial-up link and then the wireless LAN, if up, turns the screen off and
// waits for that link's watcher to end. Returns the last watcher's exit code, 0 when none ran;
// 0 means every link that was up is idle and shut down.
DWORD CheckNetworkIdle();

}  // namespace morwick::net
