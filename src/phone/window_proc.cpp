#include "phone/window_proc.h"

#include <type_traits>

#include "device/phone_software.h"
#include "device/power_manager.h"
#include "lifecycle.h"
#include "phone/key_lock_controller.h"
#include "records.h"

namespace morwick::phone {

namespace {

// Counts the calls in progress, so that removal can wait for them to leave this code.
class CallInProgress {
 public:
  explicit CallInProgress(Interlocked<int>& calls) : calls_(calls) { calls_.fetch_add(1); }
  ~CallInProgress() { calls_.fetch_sub(1); }
  CallInProgress(const CallInProgress&) = delete;
  CallInProgress& operator=(const CallInProgress&) = delete;

 private:
  Interlocked<int>& calls_;
};

LRESULT HandleMessage(ResidentState& state, HWND window, UINT message, WPARAM wParam,
                      LPARAM lParam) {
  const Settings& options = Options();
  switch (message) {
    case device::kKeypadMessage:
      if (options.blockKeypadMessages && device::IsKeypadWParam(wParam)) return 0;
      break;
    case device::kKeyLockMessage:
      if (wParam == device::kKeyLockWParam &&
          (options.keyLockSuspend || options.keyLockScreenOff)) {
        HandleKeyLockNotification();
      }
      break;
    case kLetGoMessage:
      if (wParam == kLetGoWParam && lifecycle::Removing()) {
        lifecycle::ReleaseLockStopEvent(state.stopEvent.exchange(nullptr));
        return 0;
      }
      break;
    case device::kScreenOffHintMessage:
      if (state.timeoutsOverridden) {
        if (lifecycle::Step step; step) device::RequestScreenOff();
      }
      break;
    default:
      break;
  }
  return CallWindowProcW(state.savedWndProc, window, message, wParam, lParam);
}

}  // namespace

// The window manager calls it through a WNDPROC: on 32-bit Windows a procedure of another
// calling convention would unbalance the phone thread's stack at every message.
static_assert(std::is_same_v<decltype(&PhoneWindowProc), WNDPROC>);

LRESULT CALLBACK PhoneWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  ResidentState& state = State();
  CallInProgress inProgress(state.windowProcCalls);
  const LRESULT result = HandleMessage(state, window, message, wParam, lParam);
  // With no wake watcher to let go of a lock's stop event at its end, removal asks the phone
  // thread to, but only while no call is in progress; so a call that ends once removal has
  // begun lets go of it, whatever its message: no unlock will come to, and under some handsets
  // the event is the phone application's, which only its own thread may close.
  if (state.removing != FALSE && state.wakeWatchers == 0) {
    lifecycle::ReleaseLockStopEvent(state.stopEvent.exchange(nullptr));
  }
  return result;
}

}  // namespace morwick::phone
