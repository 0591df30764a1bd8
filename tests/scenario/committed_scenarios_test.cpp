// Every committed scenario (scenarios/ and the regression cases that exploration found, under
// tests/scenario/found/) keeps every promise: in its own order of things and under a few
// seeded schedules. Exploration runs them under many more; this keeps the suite itself from
// passing with a promise broken in a story someone wrote down. A story kept as exploration
// wrote it, with the seed and fault rate of its replay line, is held under those as well: its
// faults came from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "morwick-sim/explore.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "support/scenario_files.h"

namespace {

namespace fs = std::filesystem;

class CommittedScenario : public testing::TestWithParam<std::string> {};

// The seed and fault rate of a story's "# replay: ... --seed N --faults R" line, if it has one.
struct Replayed {
  std::uint64_t seed;
  double faults;
};
std::optional<Replayed> ReplayedWith(const std::string& text) {
  static const std::regex line(R"(^# replay: .* --seed ([0-9]+) --faults ([0-9.]+))");
  std::smatch match;
  std::istringstream lines(text);
  for (std::string l; std::getline(lines, l);) {
    if (std::regex_search(l, match, line)) {
      return Replayed{std::stoull(match[1].str()), std::stod(match[2].str())};
    }
  }
  return std::nullopt;
}

TEST_P(CommittedScenario, KeepsEveryPromiseUnseededAndUnderSeeds) {
  const std::string path = GetParam();
  const std::string text = testing_support::ReadWholeFile(path);
  morwick::tool::Scenario scenario =
      morwick::tool::ParseScenario(text, path, fs::path(path).parent_path());
  // No seed: the scenario's own `seed` line, or the default order of things.
  std::vector<std::optional<std::uint64_t>> seeds = {std::nullopt, 1, 2, 3, 4};
  for (const auto& seed : seeds) {
    morwick::tool::ExploreOneOptions options;
    options.seed = seed.value_or(scenario.setup.seed.value_or(0));
    morwick::tool::ExploreRun run;
    if (seed || scenario.setup.seed) {
      run = morwick::tool::ExploreOne(scenario, text, path, options);
    } else {
      // Unseeded: the run the scenario describes as it stands.
      morwick::tool::RunOptions runOptions;
      auto outcome = morwick::tool::RunScenario(scenario, text, runOptions);
      run.report = morwick::tool::CheckPromises(*outcome.handset, scenario);
      run.handset = std::move(outcome.handset);
      run.replay = "morwick-sim run " + path + " --check";
    }
    EXPECT_TRUE(run.report.failures.empty())
        << morwick::tool::DescribeFailures(run, path, options.seed) << "("
        << (seed ? "seeded" : "unseeded") << ")";
  }
  if (auto replayed = ReplayedWith(text)) {
    morwick::tool::ExploreOneOptions options;
    options.seed = replayed->seed;
    options.faults = replayed->faults;
    morwick::tool::ExploreRun run = morwick::tool::ExploreOne(scenario, text, path, options);
    EXPECT_TRUE(run.report.failures.empty())
        << morwick::tool::DescribeFailures(run, path, options.seed) << "(its replay's faults)";
  }
}

INSTANTIATE_TEST_SUITE_P(All, CommittedScenario,
                         testing::ValuesIn(testing_support::CommittedScenarioPaths()),
                         testing_support::ScenarioTestName);

TEST(CommittedScenarios, AreFound) {
  auto paths = testing_support::CommittedScenarioPaths();
  EXPECT_TRUE(std::any_of(paths.begin(), paths.end(), [](const std::string& p) {
    return p.find("removal-during-watch.scn") != std::string::npos;
  }));
}

}  // namespace
