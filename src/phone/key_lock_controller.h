#pragma once
#include "platform/types.h"

namespace morwick::phone {

// Set to end the watch a lock starts: the lock path creates it, the unlock path and a remover
// set it.
inline constexpr WCHAR kStopEventName[] = TEXT("MorwickRemovePowerNofityEvent");

// Turns the phone's key-lock notification into the lock or the unlock path.
void HandleKeyLockNotification();

}  // namespace morwick::phone
