#include "morwick-sim/pct.h"

#include <algorithm>

namespace morwick::tool {

PctChooser::PctChooser(std::uint64_t seed, std::uint32_t depth, std::uint64_t steps)
    : random_(sim::SeedStream::Sub(seed, "pct")), depth_(std::max<std::uint32_t>(depth, 1)) {
  sim::SeedStream changes = sim::SeedStream::Sub(seed, "pct change points");
  for (std::uint32_t i = 1; i < depth_; ++i) changeAt_.push_back(changes.Below(steps + 1));
  std::sort(changeAt_.begin(), changeAt_.end());
}

std::uint64_t PctChooser::PriorityOf(DWORD thread) {
  auto it = priorities_.find(thread);
  if (it != priorities_.end()) return it->second;
  // Above every priority a change point gives (below depth), and distinct in practice.
  const std::uint64_t priority = depth_ + random_.Below(std::uint64_t{1} << 40);
  priorities_.emplace(thread, priority);
  return priority;
}

std::size_t PctChooser::Choose(sim::ChoiceKind kind, std::size_t options,
                               std::span<const DWORD> threads) {
  const std::uint64_t position = position_++;
  if (kind == sim::ChoiceKind::kTie || threads.size() != options) return random_.Below(options);
  auto best = [&] {
    std::size_t index = 0;
    for (std::size_t i = 1; i < threads.size(); ++i) {
      if (PriorityOf(threads[i]) > PriorityOf(threads[index])) index = i;
    }
    return index;
  };
  std::size_t chosen = best();
  while (nextChange_ < changeAt_.size() && changeAt_[nextChange_] <= position) {
    // The thread about to run drops below all others: the i-th change point gives depth - 1 - i.
    priorities_[threads[chosen]] = depth_ - 1 - nextChange_;
    ++nextChange_;
    chosen = best();
  }
  return chosen;
}

}  // namespace morwick::tool
