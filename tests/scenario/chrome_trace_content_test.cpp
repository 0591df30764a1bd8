// The Perfetto trace written event by event holds the same events as the renderer that built
// one JSON value per event and sorted them all: every committed scenario, and seeded runs
// with injected faults.
#include <gtest/gtest.h>

#include <filesystem>

#include "morwick-sim/chrome_trace.h"
#include "morwick-sim/demo_scenario.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "support/chrome_trace_events.h"
#include "support/chrome_trace_reference.h"
#include "support/scenario_files.h"

namespace {

namespace fs = std::filesystem;

// Compares two renderings of one finished run, with the reference renderer's events passed first
// and RenderChromeTrace's second. Both suites end here with the trace lines the handset recorded.
// The committed suite reads a file, parses it and runs it with default options. The seeded one
// parses the demo text once and runs that same scenario four times, comparing each run's trace
// before the next run starts.
void ExpectSameAsJsonValues(const sim::TraceLines& lines) {
  testing_support::ExpectSameEvents(
      testing_support::chrome_reference::RenderChromeTraceAsJsonValues(lines),
      morwick::tool::RenderChromeTrace(lines));
}

class ChromeTraceContent : public testing::TestWithParam<std::string> {};

TEST_P(ChromeTraceContent, SameEventsAsOneJsonValuePerEvent) {
  const std::string path = GetParam();
  const std::string text = testing_support::ReadWholeFile(path);
  auto scenario = morwick::tool::ParseScenario(text, path, fs::path(path).parent_path());
  auto outcome = morwick::tool::RunScenario(scenario, text, {});
  ExpectSameAsJsonValues(outcome.handset->trace().Lines());
}

INSTANTIATE_TEST_SUITE_P(Committed, ChromeTraceContent,
                         testing::ValuesIn(testing_support::CommittedScenarioPaths()),
                         testing_support::ScenarioTestName);

TEST(ChromeTraceContent, SeededRunsWithFaults) {
  const std::string text(morwick::tool::DemoScenarioText());
  const auto scenario = morwick::tool::ParseScenario(text, "demo.scn", fs::path());
  for (std::uint64_t seed : {1, 2, 3, 4}) {
    // The comparison helper receives trace lines alone and cannot tell which run they came from,
    // so this scope adds the seed needed to repeat a failing one.
    SCOPED_TRACE("seed " + std::to_string(seed));
    morwick::tool::RunOptions options;
    options.seed = seed;
    options.faultRate = 0.2;
    auto outcome = morwick::tool::RunScenario(scenario, text, options);
    ExpectSameAsJsonValues(outcome.handset->trace().Lines());
  }
}

}  // namespace
