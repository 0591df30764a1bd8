// The seeded draws are our own arithmetic over std::mt19937_64, whose output the standard fixes,
// so a seed gives the same schedule and the same faults with any standard library: these values
// hold everywhere.
#include "sim/seeded_random.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(SeededRandom, DrawsAreTheSameOnEveryLibrary) {
  std::mt19937_64 below(7);
  std::vector<std::uint64_t> drawn;
  for (int i = 0; i < 5; ++i) drawn.push_back(sim::DrawBelow(below, 10));
  EXPECT_EQ(drawn, (std::vector<std::uint64_t>{5, 0, 8, 6, 1}));

  std::mt19937_64 unit(7);
  EXPECT_DOUBLE_EQ(sim::DrawUnit(unit), 0.75438530415285798);
  EXPECT_DOUBLE_EQ(sim::DrawUnit(unit), 0.94930120289264419);

  // The published FNV-1a test values.
  EXPECT_EQ(sim::StableHash(""), 0xcbf29ce484222325u);
  EXPECT_EQ(sim::StableHash("a"), 0xaf63dc4c8601ec8cu);
  EXPECT_EQ(sim::StableHash("foobar"), 0x85944171f73967e8u);
}

TEST(SeededRandom, DrawsStayInRange) {
  std::mt19937_64 random(1);
  for (std::uint64_t n : {1u, 2u, 3u, 1000u}) {
    for (int i = 0; i < 1000; ++i) EXPECT_LT(sim::DrawBelow(random, n), n);
  }
  // A bound near the top of the range: a third of the draws lie past its last multiple.
  std::mt19937_64 huge(1);
  const std::uint64_t n = (std::numeric_limits<std::uint64_t>::max() / 3) * 2;
  for (int i = 0; i < 1000; ++i) EXPECT_LT(sim::DrawBelow(huge, n), n);
  for (int i = 0; i < 1000; ++i) {
    const double x = sim::DrawUnit(random);
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
  }
}

}  // namespace
