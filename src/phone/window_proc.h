#pragma once
#include "platform/types.h"

// Installed on the phone application's window: drops the keypad messages the options ask
// for, hands the key-lock notification to the controller, and passes everything on.
LRESULT PhoneWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
