// The program built with a wake watcher that waits on its queue only
// (Plant::kWatcherIgnoresStop).
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {

TEST(WatcherIgnoresStop, BreaksWatchersEndedUnderEverySeed) {
  const Scenario scenario = Parse();
  Hunt hunt = Explore(scenario, "watchers-ended", 20);
  EXPECT_EQ(hunt.failing.size(), 20u) << "every schedule leaves the watcher running";
  ASSERT_TRUE(hunt.first);
  ExpectExactReplay(scenario, *hunt.first);
}

TEST(WatcherIgnoresStop, BrokenInEveryWindowedCheckToo) {
  const Scenario scenario = ParseInChapters();
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    EXPECT_TRUE(Breaks(RunSeedInChapters(scenario, seed), "watchers-ended")) << "seed " << seed;
  }
}

}  // namespace
}  // namespace planted_hunt
