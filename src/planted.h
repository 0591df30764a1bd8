#pragma once
// A test build may plant one known fault in the program, to show that exploration catches it:
// tests/planted/ builds the program's sources again with MORWICK_PLANT naming one of these.
// The product names none, so kPlant is kNone and every `if constexpr (kPlant == ...)` branch
// is discarded as the program compiles: no code of a plant is ever in the product.

#ifndef MORWICK_PLANT
#define MORWICK_PLANT kNone
#endif

namespace morwick {

enum class Plant {
  kNone,
  // The unlock closes the stop event at once instead of letting go of its hold, while the
  // wake watcher it started may have taken the handle but not yet be waiting on it.
  kStopClosedAtOnce,
  // The wake watcher waits on its queue only: nothing ever stops it.
  kWatcherIgnoresStop,
  // The keypad family stops at key 11: key 12's message is passed on to the phone application.
  kKeyTwelvePassedOn,
  // A wake pass waits for the clock in steps of 1200 ms instead of 120 ms.
  kClockStepLong,
  // A wake pass puts the screen out after the clock whenever the phone still reads locked, even
  // once its lock's unlock has asked for display and backlight on.
  kPassIgnoresUnlock,
  // A remover that finds the stop event of a lock in force leaves it to the resident instance.
  kRemoverSkipsStopSet,
  // The remover tries its set of the remove event once, not up to ten times.
  kRemoveSetTriedOnce,
};

// A constant of each translation unit (internal linkage), so that code built without the
// switch, the tool's, never shares a definition with a planted build.
constexpr Plant kPlant = Plant::MORWICK_PLANT;

}  // namespace morwick
