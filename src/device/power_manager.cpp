#include "device/power_manager.h"

namespace device {

void RequestScreenOff() {
  SetSystemPowerState(nullptr, kScreenOffFlags, 0);
}

void RequestWake() {
  SetSystemPowerState(nullptr, kWakeFlags, 0);
}

}  // namespace device
