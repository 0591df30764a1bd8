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

// Waits for the in-flight work removal must outlive, setting the stop event again while a
// lock is in force so that a watcher that began after the first set ends too.
void WaitUntil(bool (*done)()) {
  while (!done()) {
    Sleep(kDrainPollMs);
    if (State().stopEvent != nullptr || State().wakeWatchers > 0) SetStopEventByName();
  }
}

bool NoStepInProgress() { return State().stepsInProgress == 0; }
bool NothingRunsOurCode() { return State().windowProcCalls == 0 && State().wakeWatchers == 0; }

enum class Restore { Done, WindowGone, Failed };

// Puts the phone window's own procedure back on the window it was installed on (never on a
// window found later).
Restore PutProcedureBack(HWND installedOn) {
  WNDPROC saved = State().savedWndProc;
  if (saved == nullptr) return Restore::Done;
  if (SetWindowLongW(installedOn, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(saved)) != 0) {
    return Restore::Done;
  }
  // A window that is gone calls no procedure any more; one still there would call ours.
  return GetLastError() == ERROR_INVALID_WINDOW_HANDLE ? Restore::WindowGone : Restore::Failed;
}

// Removal, as lifecycle.h describes it. False when the procedure could not be put back on a
// window that still exists: the instance then stays resident, since the phone application
// would otherwise call into a process that has ended.
bool Remove(HANDLE removeEvent, HWND installedOn) {
  ResidentState& state = State();
  state.removing = TRUE;
  WaitUntil(NoStepInProgress);
  if (state.stopEvent != nullptr || state.wakeWatchers > 0) SetStopEventByName();
  // A lock in force with no wake watcher and no call in progress to let go of its stop event
  // (the screen-off mode without "/klforce"): the phone thread is asked to, while our
  // procedure is still on the window.
  if (state.stopEvent != nullptr && state.wakeWatchers == 0 && state.windowProcCalls == 0) {
    SendMessageW(installedOn, kLetGoMessage, kLetGoWParam, 0);
  }
  if (PutProcedureBack(installedOn) == Restore::Failed) {
    state.removing = FALSE;
    ShowFailure(app::kRemoveFailedText);
    return false;
  }
  // From here a new start installs: the phone window has its own procedure again.
  CloseHandle(removeEvent);
  // A call still inside PhoneWindowProc (a lock can hold the phone thread for seconds) and a
  // wake watcher finishing its pass still run this process's code, which must outlive them.
  WaitUntil(NothingRunsOurCode);
  return true;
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

  // Only this thread writes it: a finder still ending may write phoneWindow after the search.
  const HWND installedOn = phoneWindow;
  do {
    WaitForSingleObject(removeEvent, INFINITE);
  } while (!Remove(removeEvent, installedOn));
  return kExitRemoved;
}
