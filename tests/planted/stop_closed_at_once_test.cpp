// The program built with the unlock closing the stop event at once (Plant::kStopClosedAtOnce).
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {

TEST(StopClosedAtOnce, CaughtUnderSomeSeedsAndReplayed) {
  const Scenario scenario = Parse();
  Hunt hunt = Explore(scenario, "no-defect", kSeeds);
  ASSERT_FALSE(hunt.failing.empty()) << "no seed caught the closed stop event";
  // A fault of the schedule, not of every run: the default order of things hides it.
  EXPECT_LT(hunt.failing.size(), kSeeds);
  const ExploreRun& failed = *hunt.first;
  std::string printed = morwick::tool::DescribeFailures(failed, kPath, hunt.failing.front());
  EXPECT_THAT(printed, testing::HasSubstr("promise no-defect"));
  EXPECT_THAT(printed, testing::HasSubstr("closed"));
  EXPECT_THAT(printed, testing::HasSubstr("replay: " + failed.replay));
  ExpectExactReplay(scenario, failed);
}

TEST(StopClosedAtOnce, CaughtUnderFaultsTooAndReplayedWithTheirRate) {
  const Scenario scenario = Parse();
  Hunt hunt = Explore(scenario, "no-defect", kSeeds, 0.05);
  ASSERT_FALSE(hunt.failing.empty());
  EXPECT_THAT(hunt.first->replay, testing::HasSubstr("--faults 0.05"));
  ExpectExactReplay(scenario, *hunt.first);
}

TEST(StopClosedAtOnce, CaughtWhenCheckedInWindowsToo) {
  const Scenario scenario = ParseInChapters();
  bool caught = false;
  for (std::uint64_t seed = 1; seed <= 40 && !caught; ++seed) {
    caught = Breaks(RunSeedInChapters(scenario, seed), "no-defect");
  }
  EXPECT_TRUE(caught);
}

}  // namespace
}  // namespace planted_hunt
