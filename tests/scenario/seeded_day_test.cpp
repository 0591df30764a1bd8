// The day of the suspend mode under many seeded schedules: every promise holds for every seed.
#include <gtest/gtest.h>

#include <sstream>

#include "morwick-sim/promises.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

// The first cycles of the day are enough to meet every path of a lock; the whole day runs
// under the exploration in CI.
std::string FirstCycles(const std::string& day, int cycles) {
  std::istringstream in(day);
  std::string line, out;
  int seen = 0;
  while (std::getline(in, line)) {
    if (line.find("# cycle ") != std::string::npos && ++seen > cycles) break;
    out += line + "\n";
  }
  return out;
}

TEST(SeededDay, EveryPromiseHoldsUnderEverySeed) {
  std::string text = FirstCycles(testing_support::ReadScenarioFile("day.scn"), 4);
  for (std::uint64_t seed = 1; seed <= 24; ++seed) {
    morwick::tool::RunOptions options;
    options.seed = seed;
    auto run = testing_support::RunScenarioText(text, options);
    auto report = morwick::tool::CheckPromises(*run.handset, run.scenario);
    for (const auto& failure : report.failures)
      ADD_FAILURE() << "seed " << seed << ": " << failure.promise << ": " << failure.detail;
    EXPECT_EQ(run->DefectCount(), 0) << "seed " << seed;
    // The user's time-outs are in force after every unlock.
    auto loads = testing_support::Events(*run, "timeouts-loaded");
    ASSERT_FALSE(loads.empty());
    EXPECT_EQ(loads.back().fields["ac"], 600) << "seed " << seed;
    EXPECT_EQ(loads.back().fields["batt"], 300) << "seed " << seed;
    // Every wake watcher started has ended.
    std::size_t started = 0, ended = 0;
    for (const auto& line : run->trace().Lines()) {
      if (line.proc != "Morwick.exe" || line.isCall) continue;
      if (line.name == "thread-start") ++started;
      if (line.name == "thread-exit") ++ended;
    }
    EXPECT_EQ(started, ended + 1) << "seed " << seed << ": only the resident main thread is left";
  }
}

TEST(SeededDay, TheSameSeedGivesTheSameTrace) {
  std::string text = FirstCycles(testing_support::ReadScenarioFile("day.scn"), 2);
  morwick::tool::RunOptions options;
  options.seed = 7;
  auto a = testing_support::RunScenarioText(text, options);
  auto b = testing_support::RunScenarioText(text, options);
  EXPECT_EQ(a->trace().ToJsonLines(), b->trace().ToJsonLines());
}

}  // namespace
