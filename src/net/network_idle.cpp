#include "net/network_idle.h"

#include "device/phone_software.h"
#include "device/power_manager.h"
#include "net/dialup_watcher.h"
#include "net/wlan_watcher.h"

namespace {

// A watcher that cannot be started leaves the result as it was.
void RunWatcher(LPTHREAD_START_ROUTINE watcher, DWORD& result) {
  HANDLE thread = CreateThread(nullptr, 0, watcher, nullptr, 0, nullptr);
  if (thread == nullptr) return;
  WaitForSingleObject(thread, INFINITE);
  GetExitCodeThread(thread, &result);
  CloseHandle(thread);
}

}  // namespace

DWORD CheckNetworkIdle() {
  DWORD result = 0;
  if (device::DialUpFlagSet()) {
    device::RequestScreenOff();
    RunWatcher(DialUpIdleWatcher, result);
  }
  // Read only now: the dial-up watch may have taken a long time.
  if (device::WlanActive()) {
    device::RequestScreenOff();
    RunWatcher(WlanIdleWatcher, result);
  }
  return result;
}
