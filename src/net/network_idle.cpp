#include "net/network_idle.h"

#include "device/phone_software.h"
#include "device/power_manager.h"
#include "lifecycle.h"
#include "net/dialup_watcher.h"
#include "net/wlan_watcher.h"

namespace morwick::net {

namespace {

// How long to pause before waiting again after a wait that failed.
constexpr DWORD kFailedWaitPauseMs = 1000;

// What a watcher stopped through the stop event ends with.
constexpr DWORD kWatchStopped = 1;

// A watcher that cannot be started leaves the result as it was. Once removal has begun no
// watch begins: the link is left as it is, and the result is that of a stopped watch.
void RunWatcher(LPTHREAD_START_ROUTINE watcher, DWORD& result) {
  HANDLE thread = nullptr;
  {
    lifecycle::Step step;
    if (!step) {
      result = kWatchStopped;
      return;
    }
    device::RequestScreenOff();
    thread = CreateThread(nullptr, 0, watcher, nullptr, 0, nullptr);
  }
  if (thread == nullptr) return;
  // A wait that failed has not seen the watcher end (it may still use the stop event). Its
  // exit code tells: once it is no longer "still active" the thread has ended, and a wait that
  // keeps failing cannot hold the phone thread for good; until then the wait is tried again
  // after a pause.
  DWORD code = STILL_ACTIVE;
  while (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) {
    if (GetExitCodeThread(thread, &code) && code != STILL_ACTIVE) break;
    Sleep(kFailedWaitPauseMs);
  }
  GetExitCodeThread(thread, &result);
  CloseHandle(thread);
}

}  // namespace

DWORD CheckNetworkIdle() {
  DWORD result = 0;
  if (device::DialUpFlagSet()) {
    RunWatcher(DialUpIdleWatcher, result);
  }
  // Read only now: the dial-up watch may have taken a long time.
  if (device::WlanActive()) {
    RunWatcher(WlanIdleWatcher, result);
  }
  return result;
}

}  // namespace morwick::net
