#include "app/resident.h"

#include "app/led.h"
#include "app/messages.h"
#include "app/options.h"
#include "app/phone_finder.h"
#include "config/configuration.h"
#include "phone/key_lock_controller.h"
#include "phone/window_proc.h"
#include "planted.h"
#include "records.h"

namespace morwick::app {

namespace {

constexpr int kExitStartFailed = 0;
constexpr int kExitRemoved = 1;
// How long the main thread pauses before it waits again on the remove event after a failed wait.
constexpr DWORD kFailedWaitPauseMs = 1000;
// How often removal looks again while a call is still inside the window procedure.
constexpr DWORD kDrainPollMs = 100;
// How many times removal asks the phone thread to let go of a lock's stop event.
constexpr int kLetGoTries = 10;
// Looks at the stop event's name that could not be made, 100 ms apart, that count as one look
// that found nothing once the window is gone.
constexpr int kBlindLooks = 10;
// How many times a remover tries to set the remove event.
constexpr int kRemoveSetTries = kPlant == Plant::kRemoveSetTriedOnce ? 1 : 10;

void ShowFailure(LPCWSTR text) {
  MessageBoxW(nullptr, text, app::kCaption, app::kFailureFlags);
}

// True while a handle of this instance to its own stop event is still open (the lock's, a
// wake watcher's): each holder counts itself out before it closes its handle, so while one is
// counted the event is alive, and the event's name names it and no other instance's.
bool OwnStopEventOpen() {
  return State().stopEventHolds.load() > 0 || State().stopEventShared.load() != FALSE;
}

enum class Whose { Any, Ours };

// Sets the stop event through a handle of our own, opened by name: the phone thread may close
// State().stopEvent at unlock at any moment, so removal never touches that handle. False when
// no event of that name was left to set: nothing holds one.
//
// A removed instance sets only its own event (Whose::Ours). The name is shared by every
// instance: when this instance's last handle closes while the open is under way, a newer
// instance's lock may make an event of that name, and a set through it would end that lock's
// wake watcher at once, so its lock showed no clock. What the open found is ours only if a
// handle of ours is still open after it (the event was alive throughout, so the name named it);
// otherwise it is left unset and counts as nothing of ours.
enum class Named { Ours, Nothing, Unknown };

Named LookUpAndSetStopEvent(Whose whose) {
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, phone::kStopEventName);
  if (event == nullptr) return Named::Unknown;  // the look could not be made
  const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  const bool ours = existed && (whose == Whose::Any || OwnStopEventOpen());
  if (ours) EventModify(event, EVENT_SET);
  CloseHandle(event);
  return ours ? Named::Ours : Named::Nothing;
}

bool SetStopEventByName(Whose whose) {
  return LookUpAndSetStopEvent(whose) != Named::Nothing;  // a look not made: not known gone
}

int RemoveResidentInstance(HANDLE removeEvent) {
  // A set that failed told the resident instance nothing: it is tried again, every 100 ms for a
  // second at most, and a remover that could not tell it says so instead of a removal.
  bool told = EventModify(removeEvent, EVENT_SET) != FALSE;
  for (int tries = 1; !told && tries < kRemoveSetTries; ++tries) {
    Sleep(kDrainPollMs);
    told = EventModify(removeEvent, EVENT_SET) != FALSE;
  }
  CloseHandle(removeEvent);
  if (!told) {
    ShowFailure(app::kRemoveFailedText);
    return kExitStartFailed;
  }
  if constexpr (kPlant != Plant::kRemoverSkipsStopSet) {
    SetStopEventByName(Whose::Any);  // the resident instance's event: this one has none
  }
  MessageBoxW(nullptr, app::kRemovedText, app::kCaption, app::kNoticeFlags);
  return kExitRemoved;
}

// Sets the stop event again while a lock's event or a wake watcher is left, so that a watcher
// that began after the first set ends too. False when its name named nothing any more.
Named StopAgain() {
  if (State().stopEvent == nullptr && State().wakeWatchers == 0) return Named::Ours;
  return LookUpAndSetStopEvent(Whose::Ours);
}

void WaitUntilNoStepInProgress() {
  while (State().stepsInProgress != 0) {
    Sleep(kDrainPollMs);
    StopAgain();
  }
}

bool WindowGone(HWND window) {
  return GetWindowLongW(window, GWL_WNDPROC) == 0 && GetLastError() == ERROR_INVALID_WINDOW_HANDLE;
}

// Waits until no call is inside PhoneWindowProc and no wake watcher of ours runs. A watcher
// counts itself out as it ends; where the handset made it a thread of the phone application's
// process, it ends with that process without doing so, and whatever it held is closed with it.
// So once the stop event's name has named nothing at two looks in a row and the window is gone
// (the phone application ended, before or after the restore), no watcher is left: a live one
// holds that event to its end. A handset short of memory may make no look at all: with the
// window gone, a second of looks that could not be made counts as one that named nothing, so
// that removal still ends (the phone application's threads ended with it, and a watcher of our
// own process ends with ours).
//
// Once a look after removal began found nothing of ours, the name never names our event again:
// no lock path of ours makes one once removal has begun. A later event of that name is another
// instance's (a newer one, on a restarted phone application), and neither a set nor the holds we
// count may touch it: under `ownership thread` a holder of ours that ended with the phone
// application never counted itself out, so the holds alone would take that event for ours.
void WaitUntilNothingRunsOurCode(HWND installedOn, bool windowGone, bool oursGone) {
  int emptyLooks = 0;
  int blindLooks = 0;
  while (State().windowProcCalls != 0 || (State().wakeWatchers > 0 && emptyLooks < 2)) {
    Sleep(kDrainPollMs);
    const Named named = oursGone ? Named::Nothing : StopAgain();
    if (named == Named::Nothing) oursGone = true;
    if (named == Named::Unknown && ++blindLooks < kBlindLooks) continue;  // no news either way
    blindLooks = 0;
    const bool nothing = named != Named::Ours;
    if (nothing && !windowGone) windowGone = WindowGone(installedOn);
    emptyLooks = windowGone && nothing ? emptyLooks + 1 : 0;
  }
}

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

// A lock in force with no wake watcher and no lock path under way to let go of its stop event
// (the screen-off mode without "/klforce", or a watcher that could not be started): the phone
// thread is asked to, while our procedure is still on the window; a call of another message in
// progress there lets go of nothing, and the send is handled after it. A send that failed on a
// window still there is tried again, every 100 ms for a second at most; once the window is
// gone its thread has let go. False when the lock still holds its event after that: the event
// may be the phone application's (made on its thread), and only its thread may close it.
bool PhoneThreadLetGo(HWND installedOn) {
  const ResidentState& state = State();
  auto needed = [&state] {
    return state.stopEvent != nullptr && state.wakeWatchers == 0 && state.lockPathRunning == FALSE;
  };
  for (int tries = 0; tries < kLetGoTries && needed(); ++tries) {
    if (tries > 0) Sleep(kDrainPollMs);
    SendMessageW(installedOn, phone::kLetGoMessage, phone::kLetGoWParam, 0);
    if (state.stopEvent != nullptr && GetLastError() == ERROR_INVALID_WINDOW_HANDLE) return true;
  }
  return !needed();
}

// The instance stays resident and says so; the next start tries the removal again. An unlock
// that came while the removal ran passed through unhandled: the phone thread catches up with it
// at its next key-lock notification.
bool StayResident() {
  State().removing = FALSE;
  ShowFailure(app::kRemoveFailedText);
  return false;
}

// Removal, as lifecycle.h describes it. False when the procedure could not be put back on a
// window that still exists, or the phone thread could not be made to let go of the lock's stop
// event there: the instance then stays resident, since the phone application would otherwise
// call into a process that has ended, or keep a handle of it open for good.
bool Remove(HANDLE removeEvent, HWND installedOn) {
  ResidentState& state = State();
  state.removing = TRUE;
  WaitUntilNoStepInProgress();
  const bool anyHeld = state.stopEvent != nullptr || state.wakeWatchers > 0;
  const bool oursGone = anyHeld && LookUpAndSetStopEvent(Whose::Ours) == Named::Nothing;
  if (!PhoneThreadLetGo(installedOn)) return StayResident();
  const Restore restored = PutProcedureBack(installedOn);
  if (restored == Restore::Failed) return StayResident();
  // From here a new start installs: the phone window has its own procedure again.
  CloseHandle(removeEvent);
  // A call still inside PhoneWindowProc (a lock can hold the phone thread for seconds) and a
  // wake watcher finishing its pass still run this process's code, which must outlive them.
  WaitUntilNothingRunsOurCode(installedOn, restored == Restore::WindowGone, oursGone);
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
  config::LoadConfiguration();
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
    if (SetWindowLongW(phoneWindow, GWL_WNDPROC,
                       reinterpret_cast<LONG_PTR>(&phone::PhoneWindowProc)) == 0) {
      CloseHandle(removeEvent);
      ShowFailure(app::kSubclassFailedText);
      return kExitStartFailed;
    }
    if (Options().notifyOnSuccess) BlinkNotifyLed(2);
  }

  // Only this thread writes it: a finder still ending may write phoneWindow after the search.
  const HWND installedOn = phoneWindow;
  do {
    // Only the remover's set ends the residency: a wait that failed is tried again after a
    // pause, never taken for a removal request.
    while (WaitForSingleObject(removeEvent, INFINITE) != WAIT_OBJECT_0) Sleep(kFailedWaitPauseMs);
  } while (!Remove(removeEvent, installedOn));
  return kExitRemoved;
}

}  // namespace morwick::app
