#pragma once
// Draws from a seeded generator that come out alike on every standard library. The standard
// fixes what std::mt19937_64 and std::seed_seq produce, but not how a distribution turns that
// into a number nor what std::hash gives, so a seed would mean another run elsewhere.
#include <cstdint>
#include <limits>
#include <random>
#include <string_view>

namespace sim {

// Uniform in [0, n) for n > 0, without bias: draws at or past the last whole multiple of n
// are drawn again.
inline std::uint64_t DrawBelow(std::mt19937_64& random, std::uint64_t n) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t end = kMax - kMax % n;  // a multiple of n
  for (;;) {
    const std::uint64_t x = random();
    if (x < end) return x % n;
  }
}

// Uniform in [0, 1), from the top 53 bits of one draw.
inline double DrawUnit(std::mt19937_64& random) {
  return static_cast<double>(random() >> 11) * 0x1.0p-53;
}

// 64-bit FNV-1a: a key for a name that is the same in every build.
inline std::uint64_t StableHash(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325u;
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3u;
  }
  return hash;
}

}  // namespace sim
