#include "app/led.h"

#include "platform/platform.h"

namespace morwick::app {

namespace {
constexpr UINT kNotificationLed = 1;
constexpr INT kLedOff = 0;
constexpr INT kLedOn = 1;
constexpr DWORD kBlinkHalfMs = 200;
}  // namespace

void BlinkNotifyLed(INT count) {
  // Each blink is one on and one off request: the driver's own blink mode is not used.
  NLED_SETTINGS_INFO settings{};
  settings.LedNum = kNotificationLed;
  for (INT i = 0; i < count; ++i) {
    settings.OffOnBlink = kLedOn;
    NLedSetDevice(NLED_SETTINGS_INFO_ID, &settings);
    Sleep(kBlinkHalfMs);
    settings.OffOnBlink = kLedOff;
    NLedSetDevice(NLED_SETTINGS_INFO_ID, &settings);
    Sleep(kBlinkHalfMs);
  }
}

}  // namespace morwick::app
