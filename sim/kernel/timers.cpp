// Virtual time: wall timers and awake timers, and firing what is due.
#include "sim/handset.h"
#include "sim/kernel/kernel.h"
#include "sim/seeded_random.h"

namespace sim {

std::uint64_t Kernel::AddTimer(Clock clock, std::uint64_t delayMs, std::function<void()> fire) {
  std::uint64_t id = ++timerSeq_;
  auto& timers = clock == Clock::Wall ? wallTimers_ : awakeTimers_;
  std::uint64_t base = clock == Clock::Wall ? wallMs_ : awakeMs_;
  // Saturates at kNever instead of wrapping round, which would make a very long delay due at once.
  // With a base of 1000, a delay of 50 is due at 1050.
  std::uint64_t due = delayMs > kNever - base ? kNever : base + delayMs;
  timers.emplace(std::make_pair(due, id), Timer{clock, due, std::move(fire)});
  timerIndex_[id] = {clock, {due, id}};
  return id;
}

void Kernel::CancelTimer(std::uint64_t id) {
  auto it = timerIndex_.find(id);
  // A timer that has fired is no longer in the index, so cancelling it late does nothing.
  if (it == timerIndex_.end()) return;
  auto& timers = it->second.first == Clock::Wall ? wallTimers_ : awakeTimers_;
  timers.erase(it->second.second);
  timerIndex_.erase(it);
}

std::optional<std::uint64_t> Kernel::NextDueWall() const {
  std::optional<std::uint64_t> due;
  if (!wallTimers_.empty()) due = wallTimers_.begin()->first.first;
  if (!suspended_ && !awakeTimers_.empty()) {
    std::uint64_t awakeDue = awakeTimers_.begin()->first.first;
    // Converts awake time to wall time by the distance still to go: with the wall clock at 5000,
    // the awake clock at 3000 and a timer due at 3200, the result is 5200. While suspended the
    // awake clock stands still, so its timers have no wall time and are left out.
    std::uint64_t wall = awakeDue == kNever ? kNever : wallMs_ + (awakeDue - awakeMs_);
    if (!due || wall < *due) due = wall;
  }
  return due;
}

bool Kernel::DueNow() const {
  return (!wallTimers_.empty() && wallTimers_.begin()->first.first == wallMs_) ||
         (!suspended_ && !awakeTimers_.empty() && awakeTimers_.begin()->first.first == awakeMs_);
}

bool Kernel::FireNextTimer(std::uint64_t limitWallMs) {
  auto due = NextDueWall();
  if (!due || *due == kNever || *due > limitWallMs) return false;
  std::uint64_t delta = *due - wallMs_;
  wallMs_ = *due;
  if (!suspended_) awakeMs_ += delta;
  // Fire everything due now; a seeded schedule may let threads run between two of them.
  for (;;) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, Timer>* timers = nullptr;
    if (!wallTimers_.empty() && wallTimers_.begin()->first.first == wallMs_) {
      timers = &wallTimers_;
    }
    if (!suspended_ && !awakeTimers_.empty() && awakeTimers_.begin()->first.first == awakeMs_) {
      // When both clocks have a timer due, the lower id goes first, so timers due together fire in
      // the order they were added.
      if (!timers || awakeTimers_.begin()->first.second < wallTimers_.begin()->first.second) {
        timers = &awakeTimers_;
      }
    }
    if (!timers) break;
    // Taken out of the map and the index before it fires, so the callback may add or cancel timers
    // freely. One it adds with no delay is due now and fires in this same loop.
    auto node = timers->extract(timers->begin());
    timerIndex_.erase(node.key().second);
    node.mapped().fire();
    if (chooser_) {
      // A tie only when something else is due in this millisecond and a thread could run first.
      if (!ready_.empty() && DueNow() && Ask(ChoiceKind::kTie, 2, nullptr) == 1) break;
    } else if (seeded_ && !ready_.empty() && DrawBelow(scheduleRandom_, 2) == 0) {
      // What is still due stays queued; the next call finds it with a delta of 0 and goes on
      // without moving time.
      break;
    }
  }
  return true;
}

}  // namespace sim
