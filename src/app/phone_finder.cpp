#include "app/phone_finder.h"

#include "app/led.h"
#include "app/messages.h"
#include "device/phone_software.h"
#include "records.h"

namespace morwick::app {

namespace {

HWND SearchPhoneWindow() {
  HWND window = FindWindowW(device::kPhoneWindowClass, device::kPhoneWindowTitle);
  State().phoneWindow = window;
  return window;
}

// Tells the finder of the current attempt to stop: through the word it looks at after every
// wait, which always reaches it, and through the finder event, which ends its wait at once.
// Only an event that already exists is set: one this call creates itself has no finder behind
// it.
void StopFinder() {
  State().finderStoppedAttempt = State().finderAttempt.load();
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, app::kFinderEventName);
  if (event == nullptr) return;
  if (GetLastError() == ERROR_ALREADY_EXISTS) EventModify(event, EVENT_SET);
  CloseHandle(event);
}

// A finder told to stop ends before its next search and its next blink.
bool Stopped(DWORD attempt) {
  return State().finderStoppedAttempt.load() >= attempt;
}

}  // namespace

DWORD WINAPI PhoneFinderThread(LPVOID /*parameter*/) {
  const DWORD attempt = State().finderAttempt;
  // Told to stop before it began (the main thread's wait for it failed at once): the event did
  // not exist to be set, so only the word tells it, and it makes nothing.
  if (Stopped(attempt)) ExitThread(0);
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, app::kFinderEventName);
  if (event == nullptr) ExitThread(1);
  const Settings& options = Options();
  // The word is read again before the first wait: told while the event was being made, it may
  // have been made too late to take the set.
  while (!Stopped(attempt)) {
    const DWORD waited = WaitForSingleObject(event, options.findIntervalMs);
    if (Stopped(attempt)) break;
    // The event is auto-reset and shared by name with the finder of an earlier attempt, which
    // may still be ending: a set this finder was not told by was meant for that one.
    if (waited == WAIT_OBJECT_0) continue;
    if (waited != WAIT_TIMEOUT) break;
    if (SearchPhoneWindow() != nullptr || Stopped(attempt)) break;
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
  HWND window = nullptr;
  for (;;) {
    // Each attempt starts at once: a finder told to stop ends by itself and is not waited for
    // (one whose stop could not be set would hold the next attempt for up to a whole interval).
    State().finderAttempt.fetch_add(1);
    HANDLE finder = CreateThread(nullptr, 0, PhoneFinderThread, nullptr, 0, nullptr);
    if (finder != nullptr) {
      // A wait that failed has not seen the finder end either.
      if (WaitForSingleObject(finder, options.findWaitMs) != WAIT_OBJECT_0) StopFinder();
      CloseHandle(finder);
    }
    window = State().phoneWindow;
    if (window != nullptr) break;
    const int answer =
        MessageBoxW(nullptr, app::kSearchAgainText, app::kCaption, app::kQuestionFlags);
    // A finder told to stop may have found the window after all, while the question was up:
    // it is used at once, whatever the answer. Searching again could lose it to a failed search.
    window = State().phoneWindow;
    if (window != nullptr || answer != IDOK) break;
  }
  return window;
}

}  // namespace morwick::app
