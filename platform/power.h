#pragma once
// Power manager: power-state requests, point-to-point message queues, transition notifications.
#include "platform/types.h"

constexpr DWORD POWER_STATE_ON = 0x00010000;
constexpr DWORD POWER_STATE_IDLE = 0x00100000;
constexpr DWORD POWER_STATE_SUSPEND = 0x00200000;
constexpr DWORD POWER_STATE_BACKLIGHTON = 0x02000000;

constexpr DWORD PBT_TRANSITION = 0x00000001;
constexpr DWORD PBT_RESUME = 0x00000002;
constexpr DWORD PBT_POWERSTATUSCHANGE = 0x00000004;
constexpr DWORD POWER_NOTIFY_TRANSITION = PBT_TRANSITION;

constexpr DWORD MSGQUEUE_NOPRECOMMIT = 0x00000001;
constexpr DWORD MSGQUEUE_ALLOW_BROKEN = 0x00000002;

// ReadMsgQueue found no record within its time-out.
constexpr DWORD ERROR_TIMEOUT = 1460;

struct MSGQUEUEOPTIONS {
  DWORD dwSize;
  DWORD dwFlags;
  DWORD dwMaxMessages;
  DWORD cbMaxMessage;
  BOOL bReadAccess;
};

struct POWER_BROADCAST {
  DWORD Message;
  DWORD Flags;
  DWORD Length;
  WCHAR SystemPowerState[1];
};

DWORD SetSystemPowerState(LPCWSTR stateName, DWORD stateFlags, DWORD options);

HANDLE CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options);
BOOL ReadMsgQueue(HANDLE queue, LPVOID buffer, DWORD bufferSize, DWORD* bytesRead, DWORD timeout,
                  DWORD* flags);
BOOL CloseMsgQueue(HANDLE queue);
HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags);
DWORD StopPowerNotifications(HANDLE notifications);
