#pragma once
#include "platform/types.h"

namespace morwick::app {

// Blinks the notification LED `count` times, 200 ms on and 200 ms off; returns after them.
void BlinkNotifyLed(INT count);

}  // namespace morwick::app
