#pragma once
#include "platform/types.h"

namespace morwick::phone {

// Set to end the watch a lock starts: the lock path creates it, the unlock path and a remover
// set it.
inline constexpr WCHAR kStopEventName[] = TEXT("MorwickRemovePowerNofityEvent");

// Turns the phone's key-lock notification into the lock or the unlock path.
void HandleKeyLockNotification();

// Runs the unlock path for a notification that passed through while a removal ran, if one did
// with a lock in force, and leaves the lock flag clear: the next notification reads the keys.
void CatchUpMissedUnlock();

}  // namespace morwick::phone
