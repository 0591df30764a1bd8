#pragma once
// The notification LED driver: the handset's.
#include "platform/shared/nled.h"
#include "platform/types.h"

extern "C" BOOL WINAPI NLedSetDevice(UINT deviceId, void* input);
