#pragma once
// Kernel calls. The SDK has all but EventModify, the handset's one entry point for setting,
// resetting and pulsing an event (desktop Windows has SetEvent, ResetEvent and PulseEvent).
#include "platform/types.h"

constexpr DWORD EVENT_PULSE = 1;
constexpr DWORD EVENT_RESET = 2;
constexpr DWORD EVENT_SET = 3;

extern "C" BOOL WINAPI EventModify(HANDLE event, DWORD function);

static_assert(sizeof(PROCESS_INFORMATION) == 16);
static_assert(INFINITE == 0xFFFFFFFFu && WAIT_TIMEOUT == 258 && STILL_ACTIVE == 259);
static_assert(LPTR == 0x0040);
