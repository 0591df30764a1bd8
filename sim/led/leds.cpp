/*
 * Turns the platform's LED call into a state kept for each handset's LEDs and a trace event for
 * each change. NLedSetDevice records the call with its settings, checks them, and hands the LED
 * number and state to Leds, which drops repeats.
 */
#include "sim/led/leds.h"

#include "platform/nled.h"
#include "sim/kernel/call.h"
#include "sim/trace_names.h"

namespace sim {

const char* LedStateName(LedState state) {
  switch (state) {
    case LedState::Off:
      return "off";
    case LedState::On:
      return "on";
    case LedState::Blink:
      return "blink";
  }
  return "off";
}

void Leds::Set(unsigned led, LedState state) {
  // The range test comes first, so states_ is not indexed past its end. Setting the state an LED
  // already has sends no event.
  if (led >= kCount || states_[led] == state) return;
  states_[led] = state;
  handset_.Event(sim::event::kLed, Json{{"led", led}, {"state", LedStateName(state)}});
}

}  // namespace sim

using sim::Call;
using sim::Json;

BOOL NLedSetDevice(UINT deviceId, void* input) {
  const auto* settings = static_cast<const NLED_SETTINGS_INFO*>(input);
  Json shown = input ? Json("ptr") : Json(nullptr);
  // The input is read as settings only when the id says that is what it holds; otherwise the trace
  // shows just that a pointer was given.
  if (deviceId == NLED_SETTINGS_INFO_ID && settings) {
    shown = Json{{"LedNum", settings->LedNum},
                 {"OffOnBlink", settings->OffOnBlink},
                 {"TotalCycleTime", settings->TotalCycleTime},
                 {"OnTime", settings->OnTime},
                 {"OffTime", settings->OffTime},
                 {"MetaCycleOn", settings->MetaCycleOn},
                 {"MetaCycleOff", settings->MetaCycleOff}};
  }
  Call c(sim::call::NLedSetDevice, Json::array({deviceId, shown}));
  if (c.Failing()) return c.Fail(FALSE, ERROR_GEN_FAILURE, FALSE);
  // The id and the null check must precede the reads of the fields. Limiting OffOnBlink to 0 to 2
  // makes the cast to LedState below match one of its values.
  if (deviceId != NLED_SETTINGS_INFO_ID || !settings || settings->LedNum >= sim::Leds::kCount ||
      settings->OffOnBlink < 0 || settings->OffOnBlink > 2) {
    return c.Fail(FALSE, ERROR_INVALID_PARAMETER, FALSE);
  }
  // The cycle times appear in the trace but have no effect on the LED's state.
  c.handset().Get<sim::Leds>().Set(settings->LedNum,
                                   static_cast<sim::LedState>(settings->OffOnBlink));
  return c.Return(TRUE, TRUE);
}
