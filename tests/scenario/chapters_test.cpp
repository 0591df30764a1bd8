// A run checked in chapters reaches the same verdict as the same run checked whole: the same
// promises broken, the same rare paths reached and the same promises set aside, for every
// committed scenario (plain and under seeded faults) and for generated stories with faults.
// The chapters are cut at every quiet point, so that the windows are as small as they get.
#include "morwick-sim/chapters.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "morwick-sim/generate.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "sim/handset.h"
#include "support/scenario_files.h"

namespace {

namespace fs = std::filesystem;
using morwick::tool::PromiseReport;

struct Verdict {
  std::set<std::string> broken, reached, notApplicable;
  bool operator==(const Verdict&) const = default;
};

Verdict VerdictOf(const PromiseReport& report) {
  Verdict verdict;
  for (const auto& failure : report.failures) verdict.broken.insert(failure.promise);
  verdict.reached.insert(report.reached.begin(), report.reached.end());
  verdict.notApplicable.insert(report.notApplicable.begin(), report.notApplicable.end());
  return verdict;
}

std::string Show(const Verdict& verdict) {
  std::ostringstream out;
  for (const auto& [what, items] :
       {std::pair{"broken", &verdict.broken}, std::pair{"reached", &verdict.reached},
        std::pair{"not applicable", &verdict.notApplicable}}) {
    out << "  " << what << ":";
    for (const auto& item : *items) out << " [" << item << "]";
    out << "\n";
  }
  return out.str();
}

struct Compared {
  std::size_t windows = 0;
};

// Runs the scenario whole and in chapters cut at every quiet point; the verdicts must agree.
Compared ExpectSameVerdict(const morwick::tool::Scenario& scenario, const std::string& text,
                           const morwick::tool::RunOptions& options, const std::string& what) {
  auto whole = morwick::tool::RunScenario(scenario, text, options);
  const PromiseReport wholeReport = morwick::tool::CheckPromises(*whole.handset, scenario);
  const Verdict expected = VerdictOf(wholeReport);
  morwick::tool::ChapterOptions chapters;
  chapters.bound = 0;
  auto run = morwick::tool::RunCheckedInChapters(scenario, text, options, chapters);
  const Verdict got = VerdictOf(run.inChapters);
  EXPECT_EQ(got, expected) << what << " in " << run.windows << " windows\nwhole:\n"
                           << Show(expected) << "in chapters:\n"
                           << Show(got);
  // A failure is reported from the whole run: the same texts and lines as a whole check.
  if (got == expected && expected.broken.empty()) {
    // In the order one check of the whole run gives them.
    EXPECT_EQ(run.report.reached, wholeReport.reached) << what;
    EXPECT_EQ(run.report.notApplicable, wholeReport.notApplicable) << what;
  }
  if (!expected.broken.empty()) {
    EXPECT_TRUE(run.checkedWhole) << what;
  }
  return {run.windows};
}

class ChapteredScenario : public testing::TestWithParam<std::string> {};

TEST_P(ChapteredScenario, GivesTheWholeCheckVerdictPlainAndUnderFaults) {
  const std::string path = GetParam();
  const std::string text = testing_support::ReadWholeFile(path);
  const auto scenario = morwick::tool::ParseScenario(text, path, fs::path(path).parent_path());
  ExpectSameVerdict(scenario, text, {}, path + " unseeded");
  for (std::uint64_t seed : {1, 2, 3}) {
    for (double faults : {0.0, 0.05, 0.2}) {
      morwick::tool::RunOptions options;
      options.seed = seed;
      options.faultRate = faults;
      ExpectSameVerdict(
          scenario, text, options,
          path + " seed " + std::to_string(seed) + " faults " + std::to_string(faults));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(All, ChapteredScenario,
                         testing::ValuesIn(testing_support::CommittedScenarioPaths()),
                         testing_support::ScenarioTestName);

TEST(Chapters, GeneratedStoriesWithFaultsGiveTheWholeCheckVerdict) {
  // Seeds 82 and 549 remove an instance long after a wake pass that its watcher's end cut.
  std::vector<std::uint64_t> seeds = {82, 549};
  for (std::uint64_t seed = 1; seed <= 60; ++seed) seeds.push_back(seed);
  for (std::uint64_t seed : seeds) {
    const std::string text = morwick::tool::Render(morwick::tool::Generate(seed));
    const auto scenario = morwick::tool::ParseScenario(
        text, "generated.scn", [](const fs::path& host) -> std::string {
          throw std::runtime_error("no host files: " + host.string());
        });
    morwick::tool::RunOptions options;
    options.seed = seed;
    options.faultRate = 0.1;
    ExpectSameVerdict(scenario, text, options, "generated seed " + std::to_string(seed));
  }
}

// A day of use has many quiet points: cut at each, it is checked in many windows, and what
// the check keeps stays small beside the whole trace.
TEST(Chapters, ADayIsCutIntoManyWindowsThatStaySmall) {
  const std::string path = std::string(MORWICK_SOURCE_DIR) + "/scenarios/day.scn";
  const std::string text = testing_support::ReadWholeFile(path);
  const auto scenario = morwick::tool::ParseScenario(text, path, fs::path(path).parent_path());
  morwick::tool::ChapterOptions chapters;
  chapters.bound = 0;
  std::size_t mostKept = 0, endIndex = 0;
  chapters.onWindow = [&](const morwick::tool::CheckedWindow& window) {
    mostKept = std::max(mostKept, window.linesKept);
    endIndex = window.endIndex;
  };
  auto run = morwick::tool::RunCheckedInChapters(scenario, text, {}, chapters);
  EXPECT_TRUE(run.inChapters.failures.empty());
  EXPECT_GE(run.windows, 20u);
  EXPECT_LT(mostKept * 10, endIndex) << "a window held " << mostKept << " of " << endIndex;
  // At the default bound the day is a few chapters.
  auto once = morwick::tool::RunCheckedInChapters(scenario, text, {});
  EXPECT_LE(once.windows, 4u);
}

}  // namespace
