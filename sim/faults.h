#pragma once
// Faults on demand: the program's platform calls can be made to fail by name, from a scenario
// or from a seed. The handset's own software is never failed.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/seeded_random.h"

namespace sim {

struct FaultRule {
  std::string call;
  std::int64_t times = 1;  // -1: always
  std::uint64_t skip = 0;
  std::optional<std::u16string> when;  // only calls with a string argument equal to this
};

// The classes of call that seeded faults are drawn for, each with the calls it covers and
// the way a real handset's call of that class fails.
struct FaultClass {
  const char* name;
  std::vector<const char*> calls;
};
const std::vector<FaultClass>& FaultClasses();

// Calls that belong to no class, each with the reason it is never failed by a seed.
struct UnfailedCall {
  const char* call;
  const char* why;
};
const std::vector<UnfailedCall>& UnfailedCalls();

// Why `call` has no failure at all on a handset, or null when it can fail. A scenario's `fail`
// rule for such a call is refused: the program could never meet that failure, and a run that
// made one up would blame the program for what the handset cannot do.
const char* NeverFails(std::string_view call);

class Faults {
 public:
  void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  // Seeded faults: every call of every class fails at its class's rate, drawn (as the
  // decisions are) from sub-streams of the seed, so adding a class leaves the others' unchanged.
  void AddSeeded(std::uint64_t seed, double maxRate);
  // One call fails at `rate`, deciding from `stream`.
  void SetRate(const std::string& call, double rate, SeedStream stream);
  // Decides whether this call fails; `strings` are its text arguments.
  bool ShouldFail(std::string_view call, std::span<const std::u16string_view> strings);

 private:
  struct Rate {
    double rate;
    SeedStream random;
  };
  std::vector<FaultRule> rules_;
  std::map<std::string, Rate, std::less<>> rates_;
};

}  // namespace sim
