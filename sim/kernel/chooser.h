#pragma once
// Who makes the schedule's choices when a driver wants to control every one of them
// (systematic exploration, PCT): each point where the seeded schedule would draw asks the
// chooser instead. Option 0 is always what the default schedule does, so a chooser that
// answers 0 everywhere gives the default schedule's run, byte for byte.
#include <cstddef>
#include <span>

#include "platform/types.h"

namespace sim {

enum class ChoiceKind {
  kSwitch,  // at a platform call: 0 goes on, k switches to the k-th ready thread
  kPick,    // the running thread gave up the token: which ready thread runs (0: the first)
  kTie,     // timers due in the same millisecond: 0 fires the next, 1 lets ready threads run
};

class Chooser {
 public:
  virtual ~Chooser() = default;
  // One of `options` (at least 2). `threads` are the ids of the threads the options stand for:
  // for a switch the running thread first, then the ready ones; for a pick the ready ones; for
  // a tie none.
  virtual std::size_t Choose(ChoiceKind kind, std::size_t options,
                             std::span<const DWORD> threads) = 0;
};

}  // namespace sim
