#pragma once
// Power manager: power-state requests, point-to-point message queues, transition notifications.
// None of it is in the desktop SDK: these are the handset's declarations.
#include "platform/shared/power.h"
#include "platform/types.h"

// ReadMsgQueue found no record within its time-out: the SDK's code.
static_assert(ERROR_TIMEOUT == 1460);

extern "C" {
DWORD WINAPI SetSystemPowerState(LPCWSTR stateName, DWORD stateFlags, DWORD options);

HANDLE WINAPI CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options);
BOOL WINAPI ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead,
                         DWORD timeout, DWORD* flags);
BOOL WINAPI CloseMsgQueue(HANDLE queue);
HANDLE WINAPI RequestPowerNotifications(HANDLE queue, DWORD flags);
DWORD WINAPI StopPowerNotifications(HANDLE notifications);
}
