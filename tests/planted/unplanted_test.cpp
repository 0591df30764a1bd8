// The product under the hunt the planted builds fail: every seed keeps every promise, so what
// the planted builds break is their plant's doing.
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {

TEST(Unplanted, TheProgramKeepsEveryPromiseUnderEverySeed) {
  const Scenario scenario = Parse();
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    ExploreRun run = RunSeed(scenario, seed);
    ASSERT_TRUE(run.report.failures.empty()) << morwick::tool::DescribeFailures(run, kPath, seed);
  }
}

TEST(Unplanted, KeepsEveryPromiseCheckedInWindows) {
  const Scenario scenario = ParseInChapters();
  for (std::uint64_t seed = 1; seed <= 40; ++seed) {
    ExploreRun run = RunSeedInChapters(scenario, seed);
    ASSERT_TRUE(run.report.failures.empty()) << morwick::tool::DescribeFailures(run, kPath, seed);
  }
}

// The stories the planted builds of the lifecycle fail on: the product keeps them under every seed.
TEST(Unplanted, KeepsThePlantedStoriesUnderEverySeed) {
  for (const char* text : {kUnlockDuringThePass, kRemovalDuringALock}) {
    const Scenario scenario = ParseText(text);
    for (std::uint64_t seed = 1; seed <= 20; ++seed) {
      ExploreRun run = RunSeed(scenario, seed, 0, text);
      EXPECT_TRUE(run.report.failures.empty()) << morwick::tool::DescribeFailures(run, kPath, seed);
    }
  }
}

}  // namespace
}  // namespace planted_hunt
