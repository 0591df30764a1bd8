// The simulated LED as the simulator builds it: must build.
#include "sim/led/leds.cpp"
