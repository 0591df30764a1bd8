#include "sim/faults.h"

#include <algorithm>

#include "sim/seeded_random.h"

namespace sim {

void Faults::SetRate(const std::string& call, double rate, std::uint64_t stream) {
  rates_[call] = Rate{rate, std::mt19937_64(stream)};
}

bool Faults::ShouldFail(const std::string& call, const std::vector<std::u16string>& strings) {
  bool fail = false;
  for (auto& rule : rules_) {
    if (rule.call != call || rule.times == 0) continue;
    if (rule.when && std::find(strings.begin(), strings.end(), *rule.when) == strings.end())
      continue;
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (rule.times > 0) --rule.times;
    fail = true;
    break;
  }
  if (!fail) {
    auto it = rates_.find(call);
    if (it != rates_.end()) {
      fail = DrawUnit(it->second.random) < it->second.rate;
    }
  }
  return fail;
}

}  // namespace sim
