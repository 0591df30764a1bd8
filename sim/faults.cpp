#include "sim/faults.h"

#include <algorithm>

namespace sim {

std::uint64_t SubStream::Next() {
  std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

std::uint64_t SubStream::Derive(std::uint64_t seed, std::initializer_list<std::uint64_t> keys) {
  std::uint64_t state = seed;
  for (std::uint64_t key : keys) state = SubStream(state ^ key).Next();
  return state;
}

void Faults::SetRate(const std::string& call, double rate, std::uint64_t stream) {
  rates_.insert_or_assign(call, Rate{rate, SubStream(stream)});
}

bool Faults::ShouldFail(std::string_view call, const std::vector<std::u16string>& strings) {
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
    if (it != rates_.end()) fail = it->second.random.Unit() < it->second.rate;
  }
  if (fail) {
    ++injected_;
    ++byCall_[std::string(call)];
  }
  return fail;
}

}  // namespace sim
