#pragma once
// Seeded numbers of the simulator's own, which come out alike with every compiler and
// standard library: the standard fixes what std::mt19937_64 produces, but not how its
// distributions turn that into a number nor what std::hash gives, so a seed would mean another
// run elsewhere. Here are the bounded integers and doubles drawn from any 64-bit generator (the
// schedule's std::mt19937_64, or a SeedStream), the SeedStream itself (SplitMix64) with its
// named sub-streams, and the fixed hash that names them.
#include <cstdint>
#include <limits>
#include <string_view>

namespace sim {

// 64-bit FNV-1a: a key for a name that is the same in every build.
constexpr std::uint64_t StableHash(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (char c : text) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// SplitMix64's finaliser: a good 64-bit mix of one word.
constexpr std::uint64_t Mix64(std::uint64_t z) {
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Uniform in [0, n), without bias: draws at or past the last whole multiple of n are drawn
// again. n = 0 gives 0 and draws nothing.
template <class Generator>
constexpr std::uint64_t DrawBelow(Generator& random, std::uint64_t n) {
  if (n == 0) return 0;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = kMax - kMax % n;  // a multiple of n
  for (;;) {
    const std::uint64_t x = random();
    if (x < end) return x % n;
  }
}

// Uniform in [0, 1), in steps of 2^-53: the top 53 bits of one draw.
template <class Generator>
constexpr double DrawUnit(Generator& random) {
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// A seeded stream (SplitMix64). Sub-streams are named, so that adding a stream leaves the
// others' numbers unchanged.
class SeedStream {
 public:
  using result_type = std::uint64_t;
  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return std::numeric_limits<result_type>::max(); }

  constexpr explicit SeedStream(std::uint64_t seed = 0) : state_(seed) {}

  // The stream called `name` (and `index`) of `seed`.
  static constexpr SeedStream Sub(std::uint64_t seed, std::string_view name,
                                  std::uint64_t index = 0) {
    return SeedStream(Mix64(seed ^ Mix64(StableHash(name) + Mix64(index + 0x9E3779B97F4A7C15ull))));
  }

  constexpr std::uint64_t Next() {
    state_ += 0x9E3779B97F4A7C15ull;
    return Mix64(state_);
  }
  constexpr result_type operator()() { return Next(); }

  // Uniform in [0, n); n = 0 gives 0.
  constexpr std::uint64_t Below(std::uint64_t n) { return DrawBelow(*this, n); }
  // Uniform in [lo, hi], both included.
  constexpr std::uint64_t Between(std::uint64_t lo, std::uint64_t hi) {
    return hi <= lo ? lo : lo + (hi - lo == max() ? Next() : Below(hi - lo + 1));
  }
  constexpr double Unit() { return DrawUnit(*this); }
  constexpr bool Chance(double p) { return Unit() < p; }

 private:
  std::uint64_t state_;
};

}  // namespace sim
