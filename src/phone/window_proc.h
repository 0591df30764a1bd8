#pragma once
#include "platform/types.h"

namespace morwick::phone {

// Installed on the phone application's window: drops the keypad messages the options ask
// for, hands the key-lock notification to the controller, and passes everything on.
LRESULT CALLBACK PhoneWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// What removal sends to the window before it puts the phone's own procedure back, when a lock
// is in force and nothing else runs on the phone thread for it: the phone thread lets go of
// the lock's stop event, which only a thread of the process that owns it may close. The null
// message with this wParam is ours and is not passed on.
inline constexpr UINT kLetGoMessage = 0x0000;       // the null message
inline constexpr WPARAM kLetGoWParam = 0x4D4F5257;  // "MORW"

}  // namespace morwick::phone
