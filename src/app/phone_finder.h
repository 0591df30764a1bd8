#pragma once
#include "platform/types.h"

namespace morwick::app {

// Finds the phone application's window, waiting for it and asking the user as the options
// say; returns it (also left in State().phoneWindow) or null when the user gave up.
HWND LocatePhoneWindow();

// Searches once every findIntervalMs until the window appears or the finder event is set.
DWORD WINAPI PhoneFinderThread(LPVOID parameter);

}  // namespace morwick::app
