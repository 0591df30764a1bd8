// The simulated LED reading the program's records: must not build.
#include "records.h"
#include "sim/led/leds.cpp"

void LedsProbe() {
  static_cast<void>(State());
}
