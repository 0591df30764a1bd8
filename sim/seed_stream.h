#pragma once
// A seeded stream of numbers of our own (SplitMix64), with our own bounded integers and
// doubles: the same seed gives the same numbers with every compiler and standard library,
// which the standard distributions do not promise. Sub-streams are named, so that adding a
// stream leaves the others' numbers unchanged.
#include <cstdint>
#include <string_view>

namespace sim {

// SplitMix64's finaliser: a good 64-bit mix of one word.
constexpr std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// FNV-1a over the bytes of a name: fixed, unlike std::hash.
constexpr std::uint64_t NameHash(std::string_view name) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (char c : name) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3ull;
  }
  return h;
}

class SeedStream {
 public:
  constexpr explicit SeedStream(std::uint64_t seed = 0) : state_(seed) {}

  // The stream called `name` (and `index`) of `seed`.
  static constexpr SeedStream Sub(std::uint64_t seed, std::string_view name,
                                  std::uint64_t index = 0) {
    return SeedStream(Mix64(seed ^ Mix64(NameHash(name) + Mix64(index + 0x9E3779B97F4A7C15ull))));
  }

  constexpr std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix64(state_);
  }
  // Uniform in [0, n); n = 0 gives 0. Rejection keeps it free of bias.
  constexpr std::uint64_t Below(std::uint64_t n) {
    if (n == 0) return 0;
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
    std::uint64_t x = Next();
    while (x >= limit) x = Next();
    return x % n;
  }
  // Uniform in [lo, hi], both included.
  constexpr std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) {
    return hi <= lo ? lo : lo + (hi - lo == UINT64_MAX ? Next() : Below(hi - lo + 1));
  }
  // Uniform in [0, 1), in steps of 2^-53.
  constexpr double Unit() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }
  constexpr bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t state_;
};

}  // namespace sim
