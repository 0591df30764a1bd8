#pragma once
#include "platform/platform.h"

namespace morwick::net {

// Thread routine: finds the wireless adapter's interface, watches its unicast counters once a
// second and signals "WLanPowOff" after more than 3000 ms without a change. Exit code 0 when
// the wireless LAN went off or was powered off; 1 when the stop event ended the watch.
DWORD WINAPI WlanIdleWatcher(LPVOID unused);

// Makes sure wlanAdapterName holds the wireless adapter's device name, asking the open
// "UIO1:" device (State().uioDevice) for the physical medium of each binding in turn while the
// name is not yet known. True when a name is held.
BOOL FindWlanAdapter();

}  // namespace morwick::net
