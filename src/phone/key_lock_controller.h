#pragma once

// Turns the phone's key-lock notification into the lock or the unlock path.
void HandleKeyLockNotification();
