/*
 * Requests system power states by flags alone, with no state name.
 */
#include "device/power_manager.h"

namespace morwick::device {

void RequestScreenOff() {
  SetSystemPowerState(nullptr, kScreenOffFlags, 0);
}

void RequestWake() {
  SetSystemPowerState(nullptr, kWakeFlags, 0);
}

}  // namespace morwick::device
