// The program built with the unlock closing the stop event at once (Plant::kStopClosedAtOnce).
#include <unistd.h>

#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "morwick-sim/input_file.h"
#include "morwick-sim/systematic.h"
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

// Systematic exploration finds the planted fault with no seed, within two departures from the
// default schedule, and the scenario it writes back breaks the promise again when run.
TEST(StopClosedAtOnce, FoundSystematicallyAndReplayedFromItsChoices) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("morwick-systematic-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / kPath) << kQuickUnlock; }
  morwick::tool::SystematicArgs args;
  args.scenarios = {(dir / kPath).string()};
  args.bound = 2;
  args.budgetRuns = 20000;
  args.failuresDir = (dir / "failures").string();
  args.shrinkTries = 0;
  args.jobs = 2;
  std::ostringstream out;
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  const int code = morwick::tool::ExploreSystematic(args);
  std::cout.rdbuf(oldOut);
  EXPECT_EQ(code, 1) << out.str();
  EXPECT_THAT(out.str(), testing::HasSubstr("promise no-defect"));
  // The departures that found it, if any were needed (a schedule's as a choices line, a forced
  // fault's as a fail line), are written in.
  const std::string replay = (dir / "failures" / "sys-planted-1.scn").string();
  std::string error;
  auto loaded = morwick::tool::LoadScenarioFile(replay, error);
  ASSERT_TRUE(loaded) << error << "\n" << out.str();
  auto outcome = morwick::tool::RunScenario(loaded->scenario, loaded->text, {});
  auto report = morwick::tool::CheckPromises(*outcome.handset, loaded->scenario);
  ASSERT_FALSE(report.failures.empty());
  EXPECT_EQ(report.failures.front().promise, "no-defect");
  std::filesystem::remove_all(dir);
}

struct Explored {
  int code;
  std::string err;
};

Explored ExploreQuietly(const morwick::tool::ExploreArgs& args) {
  std::ostringstream err, out;
  std::streambuf* oldErr = std::cerr.rdbuf(err.rdbuf());
  std::streambuf* oldOut = std::cout.rdbuf(out.rdbuf());
  const int code = morwick::tool::Explore(args);
  std::cerr.rdbuf(oldErr);
  std::cout.rdbuf(oldOut);
  return {code, err.str()};
}

// What exploration prints of a batch with many failing seeds: the same text whether one job ran
// them or several finished them in whatever order their schedules took.
std::string PrintedFailures(const std::filesystem::path& dir, std::uint64_t jobs) {
  morwick::tool::ExploreArgs args;
  args.scenarios = {(dir / kPath).string()};
  args.seeds = kSeeds;
  args.jobs = jobs;
  args.failuresDir = (dir / "failures").string();
  const Explored explored = ExploreQuietly(args);
  EXPECT_EQ(explored.code, 1);
  return explored.err;
}

TEST(StopClosedAtOnce, ExplorePrintsFailuresInSeedOrderOnAnyNumberOfJobs) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morwick-order-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  std::ofstream(dir / kPath, std::ios::binary) << kQuickUnlock;
  const std::string oneJob = PrintedFailures(dir, 1);
  ASSERT_THAT(oneJob, testing::HasSubstr("FAIL "));
  for (int batch = 0; batch < 3; ++batch) EXPECT_EQ(PrintedFailures(dir, 6), oneJob);
  std::error_code error;
  std::filesystem::remove_all(dir, error);
}

// A failed generated story that cannot be kept is exit 2, said; one whose file is an input of
// the exploration is not written over.
TEST(StopClosedAtOnce, AFailedStoryThatCannotBeKeptIsExitTwo) {
  std::string pattern = (std::filesystem::temp_directory_path() / "morwick-keep-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const std::filesystem::path dir = pattern;
  morwick::tool::ExploreArgs args;
  args.generate = 40;
  args.shrinkTries = 0;
  args.jobs = 2;
  args.failuresDir = (dir / "kept").string();
  const Explored first = ExploreQuietly(args);
  ASSERT_EQ(first.code, 1) << "no generated story failed: " << first.err;
  std::filesystem::path failed;
  for (const auto& entry : std::filesystem::directory_iterator(dir / "kept")) {
    if (failed.empty() || entry.path() < failed) failed = entry.path();
  }
  ASSERT_FALSE(failed.empty());
  const std::string name = failed.filename().string();

  // Given as a scenario, the story is an input: the failing seed must not write over it.
  std::ofstream(failed, std::ios::app) << "# kept by hand\n";
  std::ifstream in(failed);
  const std::string given((std::istreambuf_iterator<char>(in)), {});
  morwick::tool::ExploreArgs again = args;
  again.scenarios = {failed.string()};
  again.seeds = 1;
  const Explored clash = ExploreQuietly(again);
  EXPECT_EQ(clash.code, 2);
  EXPECT_THAT(clash.err, testing::HasSubstr("cannot write " + failed.string()));
  EXPECT_THAT(clash.err, testing::HasSubstr("would overwrite an input"));
  std::ifstream after(failed);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(after)), {}), given);

  // A file in the way that cannot be written: a folder of the story's name.
  morwick::tool::ExploreArgs blocked = args;
  blocked.failuresDir = (dir / "blocked").string();
  std::filesystem::create_directories(dir / "blocked" / name);
  const Explored lost = ExploreQuietly(blocked);
  EXPECT_EQ(lost.code, 2);
  EXPECT_THAT(lost.err, testing::HasSubstr("cannot write " + (dir / "blocked" / name).string() +
                                           ": Is a directory"));
  EXPECT_THAT(lost.err, testing::HasSubstr("could not all be kept in --failures-dir"));
  std::error_code error;
  std::filesystem::remove_all(dir, error);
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
