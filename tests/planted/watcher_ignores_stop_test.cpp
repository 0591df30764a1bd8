// The program built with a wake watcher that waits on its queue only
// (Plant::kWatcherIgnoresStop).
#include <fstream>

#include "morwick-sim/cli.h"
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

// A replayed failure, as a user runs the printed line: the timeline ends on the promise broken,
// after the summary, not on "defects: 0", and standard error says it too.
TEST(WatcherIgnoresStop, TheReplayedRunEndsOnTheBrokenPromise) {
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / "morwick-planted-replay.scn";
  std::ofstream(path) << kQuickUnlock;
  std::vector<std::string> args{"morwick-sim", "run", path.string(), "--seed", "1", "--check"};
  std::vector<char*> argv;
  argv.reserve(args.size());
  for (auto& arg : args) argv.push_back(arg.data());
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = morwick::tool::Main(static_cast<int>(argv.size()), argv.data());
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::remove(path);
  EXPECT_EQ(status, 1);
  const std::size_t summary = out.rfind("defects: 0\n");
  ASSERT_NE(summary, std::string::npos);
  EXPECT_THAT(out.substr(summary),
              testing::StartsWith("defects: 0\npromise watchers-ended broken"));
  EXPECT_THAT(err, testing::HasSubstr("promise watchers-ended broken"));
}

}  // namespace
}  // namespace planted_hunt
