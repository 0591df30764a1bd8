#pragma once
// Power manager: power-state requests, point-to-point message queues, transition notifications.
#include "platform/shared/power.h"
#include "platform/types.h"

// ReadMsgQueue found no record within its time-out.
constexpr DWORD ERROR_TIMEOUT = 1460;

DWORD SetSystemPowerState(LPCWSTR stateName, DWORD stateFlags, DWORD options);

HANDLE CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options);
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeout,
                  DWORD* flags);
BOOL CloseMsgQueue(HANDLE queue);
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
DWORD StopPowerNotifications(HANDLE notifications);
