#pragma once
// The notification LED driver.
#include "platform/shared/nled.h"
#include "platform/types.h"

BOOL NLedSetDevice(UINT deviceId, void* input);
