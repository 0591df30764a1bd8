#include "app/phone_finder.h"

#include "app/led.h"
#include "app/messages.h"
#include "device/phone_software.h"
#include "records.h"

namespace {

HWND SearchPhoneWindow() {
  HWND window = FindWindowW(device::kPhoneWindowClass, device::kPhoneWindowTitle);
  State().phoneWindow = window;
  return window;
}

// Tells a finder that is still running to stop. Only an event that already exists is set:
// one this call creates itself has no finder behind it.
void StopFinder() {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, app::kFinderEventName);
  if (event == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) EventModify(event, EVENT_SET);
  CloseHandle(event);
}

}  // namespace

DWORD PhoneFinderThread(LPVOID /*parameter*/) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, app::kFinderEventName);
  if (event == nullptr) ExitThread(1);
  const Settings& options = Options();
  while (WaitForSingleObject(event, options.findIntervalMs) == WAIT_TIMEOUT) {
    if (SearchPhoneWindow() != nullptr) break;
    if (options.notifyOnFailure) BlinkNotifyLed(1);
  }
  CloseHandle(event);
  ExitThread(0);
}

HWND LocatePhoneWindow() {
  if (HWND window = SearchPhoneWindow()) return window;
  const Settings& options = Options();
  if (options.findWaitMs == 0) return nullptr;
  if (options.notifyOnFailure) BlinkNotifyLed(1);
  for (;;) {
    HANDLE finder = CreateThread(nullptr, 0, PhoneFinderThread, nullptr, 0, nullptr);
    if (finder != nullptr) {
      if (WaitForSingleObject(finder, options.findWaitMs) == WAIT_TIMEOUT) StopFinder();
      CloseHandle(finder);
    }
    if (HWND window = State().phoneWindow) return window;
    if (MessageBoxW(nullptr, app::kSearchAgainText, app::kCaption, app::kQuestionFlags) != IDOK) break;
  }
  // A finder told to stop may have found the window after all.
  return State().phoneWindow;
}
