#pragma once
// Faults on demand: the program's platform calls can be made to fail by name, from a scenario
// or from a seed. The handset's own software is never failed.
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace sim {

struct FaultRule {
  std::string call;
  std::int64_t times = 1;  // -1: always
  std::uint64_t skip = 0;
  std::optional<std::u16string> when;  // only calls with a string argument equal to this
};

class Faults {
 public:
  void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  // Seeded faults: each call class fails with its own rate, drawn from its own sub-stream.
  void SetRate(const std::string& call, double rate, std::uint64_t stream);
  // Decides whether this call fails; `strings` are its text arguments.
  bool ShouldFail(const std::string& call, const std::vector<std::u16string>& strings);

 private:
  struct Rate {
    double rate;
    std::mt19937_64 random;
  };
  std::vector<FaultRule> rules_;
  std::map<std::string, Rate> rates_;
};

}  // namespace sim
