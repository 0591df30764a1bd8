/*
 * Numbers the faultable calls from 0 by their place in seen_ and adds the forced failures to what
 * the fault table decided. Each forced fault waits without a call name, takes the name of the call
 * at its ordinal, and is then over at once or, if lasting, at the next NewLockCycle.
 */
#include "sim/fault_plan.h"

#include <algorithm>

#include "sim/seeded_random.h"

namespace sim {

void FaultPlan::NewLockCycle() {
  ++cycle_;
  for (auto& active : forced_) {
    // A fault whose ordinal has not been reached has no name yet and stays pending across the
    // unlock.
    if (!active.call.empty()) active.over = true;
  }
}

std::uint64_t FaultPlan::Key() const {
  std::uint64_t key = 0;
  for (const auto& active : forced_) {
    key = Mix64(key ^ active.fault.ordinal);
    key = Mix64(key ^ (active.fault.lasting ? 1u : 0u) ^ (active.over ? 2u : 0u) ^
                (active.call.empty() ? 4u : 0u));
  }
  return key;
}

bool FaultPlan::Decide(std::string_view call, bool failing) {
  if (!faultable_(call)) return failing;
  if (seen_.size() >= kMaxCalls) {
    ranAway_ = true;
    return failing;
  }
  auto count = std::find_if(counts_.begin(), counts_.end(),
                            [&](const auto& entry) { return entry.first == call; });
  if (count == counts_.end()) count = counts_.insert(counts_.end(), {std::string(call), 0});
  const std::uint64_t ordinal = seen_.size();
  bool forced = false;
  for (auto& active : forced_) {
    if (active.over) continue;
    if (active.call.empty()) {
      if (active.fault.ordinal != ordinal) continue;
      active.call = call;
      active.over = !active.fault.lasting;
      forced = true;
    } else if (active.call == call) {
      forced = true;
    }
  }
  seen_.push_back(Seen{std::string(call), cycle_, count->second++, forced});
  return failing || forced;
}

}  // namespace sim
