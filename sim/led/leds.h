#pragma once
// The notification LED driver. The handset has two LEDs: 0 (power) and 1 (notification).
#include <array>
#include <cstdint>

#include "sim/handset.h"

namespace sim {

enum class LedState : int { Off = 0, On = 1, Blink = 2 };

class Leds : public Family {
 public:
  static constexpr unsigned kCount = 2;
  explicit Leds(Handset& handset) : handset_(handset) {}
  LedState State(unsigned led) const { return led < kCount ? states_[led] : LedState::Off; }
  // Records a led event when the state changes.
  void Set(unsigned led, LedState state);

 private:
  Handset& handset_;
  std::array<LedState, kCount> states_{};
};

const char* LedStateName(LedState state);

}  // namespace sim
