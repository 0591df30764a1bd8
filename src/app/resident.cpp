#include "app/resident.h"

#include "app/led.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/phone_finder.h"
#include "config/configuration.h"
#include "phone/key_lock_controller.h"
#include "phone/window_proc.h"
#include "records.h"

namespace {

constexpr int kExitStartFailed = 0;
constexpr int kExitRemoved = 1;
// How often removal looks again while a call is still inside the window procedure.
constexpr DWORD kDrainPollMs = 100;

void ShowFailure(LPCWSTR text) { MessageBoxW(nullptr, text, app::kCaption, app::kFailureFlags); }

// Sets the stop event through a handle of our own, opened by name: the phone thread may close
// State().stopEvent at unlock at any moment, so removal never touches that handle.
void SetStopEventByName() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, phone::kStopEventName);
  if (event == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) EventModify(event, EVENT_SET);
  CloseHandle(event);
}

int RemoveResidentInstance(HANDLE removeEvent) {
  EventModify(removeEvent, EVENT_SET);
  CloseHandle(removeEvent);
  SetStopEventByName();
  MessageBoxW(nullptr, app::kRemovedText, app::kCaption, app::kNoticeFlags);
  return kExitRemoved;
}

void Remove() {
  ResidentState& state = State();
  if (state.stopEvent != nullptr) SetStopEventByName();
  if (WNDPROC saved = state.savedWndProc) {
    SetWindowLongW(state.phoneWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(saved));
  }
  // The phone thread may still be inside PhoneWindowProc (a lock can hold it for seconds);
  // this process's code must outlive that call. A network watch started meanwhile is stopped
  // the same way, so keep setting the stop event while a lock is in force.
  while (state.windowProcCalls > 0) {
    Sleep(kDrainPollMs);
    if (state.stopEvent != nullptr) SetStopEventByName();
  }
}

}  // namespace

int RunResidentLifecycle(LPCWSTR commandLine) {
  HANDLE removeEvent = CreateEventW(nullptr, FALSE, FALSE, app::kRemoveEventName);
  if (removeEvent == nullptr) {
    ShowFailure(app::kCreateEventFailedText);
    return kExitStartFailed;
  }
  if (GetLastError() == ERROR_ALREADY_EXISTS) return RemoveResidentInstance(removeEvent);

  ResidentState& state = State();
  ParseCommandLine(commandLine);
  state.doNotSuspendClasses.clear();
  LoadConfiguration();
  state.hasDoNotSuspendApps = state.doNotSuspendClasses.empty() ? FALSE : TRUE;

  HWND phoneWindow = LocatePhoneWindow();
  if (phoneWindow == nullptr) {
    CloseHandle(removeEvent);
    ShowFailure(app::kPhoneNotFoundText);
    return kExitStartFailed;
  }
  // Stored before installation: PhoneWindowProc forwards to it from its first message.
  state.savedWndProc = reinterpret_cast<WNDPROC>(GetWindowLongW(phoneWindow, GWL_WNDPROC));
  if (state.savedWndProc != nullptr) {
    if (SetWindowLongW(phoneWindow, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&PhoneWindowProc)) == 0) {
      CloseHandle(removeEvent);
      ShowFailure(app::kSubclassFailedText);
      return kExitStartFailed;
    }
    if (Options().notifyOnSuccess) BlinkNotifyLed(2);
  }

  WaitForSingleObject(removeEvent, INFINITE);
  Remove();
  CloseHandle(removeEvent);
  return kExitRemoved;
}
