// The energy estimate of the day of use beside the run it estimates: the pass over the trace
// must stay a small part of the run, and so must the second run without the program.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "alternate.h"
#include "figures.h"
#include "morwick-sim/energy.h"
#include "morwick-sim/power_profile.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"

namespace {

using morwick::tool::RunOptions;
using morwick::tool::RunScenario;

struct Day {
  std::string text;
  morwick::tool::Scenario scenario;
};

const Day& TheDay() {
  static const Day day = [] {
    std::string path = std::string(MORWICK_SOURCE_DIR) + "/scenarios/day.scn";
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    Day loaded{text.str(), {}};
    loaded.scenario =
        morwick::tool::ParseScenario(loaded.text, path, MORWICK_SOURCE_DIR "/scenarios");
    return loaded;
  }();
  return day;
}

void RunDay(const morwick::tool::Scenario& scenario) {
  auto outcome = RunScenario(scenario, TheDay().text, RunOptions{});
  benchmark::DoNotOptimize(outcome);
}

// Measured: the estimate (with the report's lanes or without) over the day's trace.
// Reference: the day's run itself.
void Estimate(benchmark::State& state) {
  bool lanes = state.range(0) != 0;
  auto outcome = RunScenario(TheDay().scenario, TheDay().text, RunOptions{});
  const auto& lines = outcome.handset->trace().Lines();
  const auto& profile = morwick::tool::DefaultPowerProfile();
  bench::Alternate(
      state, 1,
      [&] {
        auto estimate = morwick::tool::EstimateEnergy(lines, profile, lanes);
        benchmark::DoNotOptimize(estimate);
      },
      [&] { RunDay(TheDay().scenario); }, [] {});
}

// Measured: the day without the program, which --energy runs as well. Reference: the day.
void WithoutProgram(benchmark::State& state) {
  auto bare = morwick::tool::WithoutProgram(TheDay().scenario);
  bench::Alternate(
      state, 1, [&] { RunDay(bare); }, [&] { RunDay(TheDay().scenario); }, [] {});
}

BENCHMARK(Estimate)
    ->Name("Energy/Estimate")
    ->Arg(0)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(Estimate)
    ->Name("Energy/Estimate")
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(WithoutProgram)
    ->Name("Energy/WithoutProgram")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const bench::Figures figures(
    6, {
           {.title = "Energy estimate of the day (one pass over its trace)",
            .measured = "Energy/Estimate/0",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "the day's run",
            .goal = 0.10},
           {.title = "The same, keeping the report's lanes and battery curve",
            .measured = "Energy/Estimate/1",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "the day's run",
            .goal = 0.10},
           {.title = "The day without the program (the estimate's second run)",
            .measured = "Energy/WithoutProgram",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "the day's run"},
       });

}  // namespace
