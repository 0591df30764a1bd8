// The program's LED code reaching into the simulator: must not build.
#include "app/led.cpp"
#include "sim/handset.h"

void LedProbe() {
  static_cast<void>(sim::Handset::Current());
}
