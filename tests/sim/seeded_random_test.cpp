// The seeded draws are our own arithmetic over generators whose output is fixed (the standard's
// std::mt19937_64 for the schedule, SplitMix64 for faults and generated stories), so a seed gives
// the same schedule, the same faults and the same story with any standard library: these values
// hold everywhere.
#include "sim/seeded_random.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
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

TEST(SeedStream, GivesSplitMixNumbersAndUnbiasedBoundsOfItsOwn) {
  // SplitMix64's published first outputs for seed 0: no standard library in between.
  sim::SeedStream stream(0);
  EXPECT_EQ(stream.Next(), 0xE220A8397B1DCDAFull);
  EXPECT_EQ(stream.Next(), 0x6E789E6AA1B965F4ull);
  EXPECT_EQ(stream.Next(), 0x06C45D188009454Full);

  sim::SeedStream bounded(42);
  std::map<std::uint64_t, int> seen;
  for (int i = 0; i < 6000; ++i) {
    std::uint64_t x = bounded.Between(3, 8);
    ASSERT_GE(x, 3u);
    ASSERT_LE(x, 8u);
    ++seen[x];
    double u = bounded.Unit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  EXPECT_EQ(seen.size(), 6u);
  for (const auto& [value, count] : seen) EXPECT_NEAR(count, 1000, 150) << value;
  EXPECT_EQ(bounded.Below(0), 0u);
  EXPECT_EQ(bounded.Between(5, 5), 5u);
  // Sub-streams of one seed differ by name, and each is the same every time.
  EXPECT_NE(sim::SeedStream::Sub(1, "a").Next(), sim::SeedStream::Sub(1, "b").Next());
  EXPECT_EQ(sim::SeedStream::Sub(1, "a", 3).Next(), sim::SeedStream::Sub(1, "a", 3).Next());
  EXPECT_NE(sim::SeedStream::Sub(1, "a", 3).Next(), sim::SeedStream::Sub(1, "a", 4).Next());
  // A fault class's stream and a generated story's: what replay lines rest on.
  EXPECT_EQ(sim::SeedStream::Sub(1234, "fault decisions/CreateEventW").Next(),
            0xF0E7AA9C46DF61CAull);
  sim::SeedStream story = sim::SeedStream::Sub(7, "generate", 2);
  EXPECT_EQ(story.Next(), 0xD2E218E1F3698717ull);
  EXPECT_EQ(story.Below(1000), 801u);
}

}  // namespace
