#pragma once
// Faults on demand: the program's platform calls can be made to fail by name, from a scenario
// or from a seed. The handset's own software is never failed.
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct FaultRule {
  std::string call;
  std::int64_t times = 1;  // -1: always
  std::uint64_t skip = 0;
  std::optional<std::u16string> when;  // only calls with a string argument equal to this
};

// A small generator of the seed's sub-streams: SplitMix64, whose every draw is one multiply-xor
// mix of a counter, so that a stream costs nothing to seed and gives the same numbers on any
// standard library.
class SubStream {
 public:
  explicit SubStream(std::uint64_t seed) : state_(seed) {}
  std::uint64_t Next();
  // A draw in [0, 1), from the top 53 bits.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  // The stream of (seed, keys...): each key is mixed in turn, so that streams of different
  // keys are unrelated (names become keys through StableHash).
  static std::uint64_t Derive(std::uint64_t seed, std::initializer_list<std::uint64_t> keys);

 private:
  std::uint64_t state_;
};

class Faults {
 public:
  void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  // Seeded faults: each call class fails with its own rate, drawn from its own sub-stream
  // (`stream` seeds the call's SubStream).
  void SetRate(const std::string& call, double rate, std::uint64_t stream);
  // Decides whether this call fails; `strings` are its text arguments.
  bool ShouldFail(std::string_view call, const std::vector<std::u16string>& strings);
  std::uint64_t Injected() const { return injected_; }
  const std::map<std::string, std::uint64_t>& InjectedByCall() const { return byCall_; }

 private:
  struct Rate {
    double rate;
    SubStream random;
  };
  std::vector<FaultRule> rules_;
  std::map<std::string, Rate, std::less<>> rates_;
  std::uint64_t injected_ = 0;
  std::map<std::string, std::uint64_t> byCall_;
};

}  // namespace sim
