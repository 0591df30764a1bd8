#pragma once
#include "platform/types.h"

// Blinks the notification LED `count` times, 200 ms on and 200 ms off; returns after them.
void BlinkNotifyLed(INT count);
