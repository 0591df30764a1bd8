// Whole runs: the day of use, exploration, and how the cost grows with the length of a run.
#include <benchmark/benchmark.h>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "alternate.h"
#include "figures.h"
#include "morwick-sim/demo_scenario.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"

namespace {

using morwick::tool::RunOptions;
using morwick::tool::RunScenario;
using morwick::tool::Scenario;

constexpr std::uint64_t kDayMs = 86400ull * 1000;
constexpr double kDayScenarioSeconds = 84600;  // the day scenario ends there
constexpr int kSeedsPerIteration = 50;

struct Loaded {
  std::string text;
  Scenario scenario;
};

Loaded LoadScenarioFile(const std::string& name) {
  std::string path = std::string(MORWICK_SOURCE_DIR) + "/scenarios/" + name;
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  Loaded loaded{text.str(), {}};
  loaded.scenario =
      morwick::tool::ParseScenario(loaded.text, path, MORWICK_SOURCE_DIR "/scenarios");
  return loaded;
}

Loaded ParseText(std::string text, const char* name) {
  Loaded loaded{std::move(text), {}};
  loaded.scenario = morwick::tool::ParseScenario(
      loaded.text, name, [](const std::filesystem::path& path) -> std::string {
        throw std::runtime_error("no host files here: " + path.string());
      });
  return loaded;
}

const Loaded& Day() {
  static const Loaded day = LoadScenarioFile("day.scn");
  return day;
}

// The day repeated: its start-up steps (the phone, the wireless LAN, the program's start, all
// before the first wake-up) once, then its use each day, N x 86400 s later, and one end.
Scenario ScaledDay(int days) {
  const Scenario& day = Day().scenario;
  Scenario out;
  out.fileName = day.fileName;
  out.setup = day.setup;
  std::size_t firstUse = 0;
  while (firstUse < day.steps.size() &&
         !std::holds_alternative<morwick::tool::step::Wake>(day.steps[firstUse].action))
    ++firstUse;
  out.steps.assign(day.steps.begin(), day.steps.begin() + static_cast<std::ptrdiff_t>(firstUse));
  std::optional<morwick::tool::Step> end;
  for (int d = 0; d < days; ++d) {
    for (std::size_t i = firstUse; i < day.steps.size(); ++i) {
      morwick::tool::Step step = day.steps[i];
      step.timeMs += static_cast<std::uint64_t>(d) * kDayMs;
      if (std::holds_alternative<morwick::tool::step::End>(step.action)) {
        end = step;
      } else {
        out.steps.push_back(std::move(step));
      }
    }
  }
  if (end) out.steps.push_back(*end);
  return out;
}

void RunOnce(benchmark::State& state, const Scenario& scenario, const std::string& text) {
  auto outcome = RunScenario(scenario, text, RunOptions{});
  if (outcome.handset->DefectCount() != 0) state.SkipWithError("the run found a defect");
  benchmark::DoNotOptimize(outcome);
}

void WholeDay(benchmark::State& state) {
  for (auto _ : state) RunOnce(state, Day().scenario, Day().text);
}

// N days, each time beside one day.
void ScaledDays(benchmark::State& state) {
  Scenario scenario = ScaledDay(static_cast<int>(state.range(0)));
  bench::Alternate(
      state, 1, [&] { RunOnce(state, scenario, Day().text); },
      [&] { RunOnce(state, Day().scenario, Day().text); }, [] {});
}

// A resident program with nothing to do, for a week, beside the same for an hour.
Loaded IdleFor(std::uint64_t seconds) {
  return ParseText(
      "0 phone start\n1 run \"\\Windows\\Morwick.exe\"\n" + std::to_string(seconds) + " end\n",
      "idle.scn");
}

void IdleWeek(benchmark::State& state) {
  Loaded week = IdleFor(7 * 86400), hour = IdleFor(3600);
  bench::Alternate(
      state, 1, [&] { RunOnce(state, week.scenario, week.text); },
      [&] { RunOnce(state, hour.scenario, hour.text); }, [] {});
}

// Seeded runs of the demonstration, each checked against the promises, as explore does.
void ExploreSeeds(int firstSeed) {
  static const Loaded demo = ParseText(std::string(morwick::tool::DemoScenarioText()), "demo.scn");
  for (int i = 0; i < kSeedsPerIteration; ++i) {
    RunOptions options;
    options.seed = static_cast<std::uint64_t>(firstSeed + i);
    auto outcome = RunScenario(demo.scenario, demo.text, options);
    auto report = morwick::tool::CheckPromises(*outcome.handset, demo.scenario);
    benchmark::DoNotOptimize(report);
  }
}

void ExploreOneCore(benchmark::State& state) {
  int seed = 1;
  for (auto _ : state) {
    ExploreSeeds(seed);
    seed += kSeedsPerIteration;
  }
}

unsigned Cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

void ExploreAllCores(benchmark::State& state) {
  int seed = 1;
  for (auto _ : state) {
    std::vector<std::thread> workers;
    for (unsigned core = 0; core < Cores(); ++core) {
      workers.emplace_back(ExploreSeeds, seed);
      seed += kSeedsPerIteration;
    }
    for (auto& worker : workers) worker.join();
  }
}

BENCHMARK(WholeDay)->Name("Run/Day")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExploreOneCore)->Name("Explore/OneCore")->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ExploreAllCores)->Name("Explore/AllCores")->UseRealTime()->Unit(benchmark::kMillisecond);
// A few turns of ten days, so that the ratio rests on more than one run of each.
BENCHMARK(ScaledDays)
    ->Name("Scale/Days")
    ->Arg(10)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ScaledDays)
    ->Name("Scale/Days")
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(IdleWeek)->Name("Idle/Week")->UseManualTime()->Unit(benchmark::kMillisecond);

const bench::Figures figures(
    3, {
           {.title = "A day of use (scenarios/day.scn)",
            .measured = "Run/Day",
            .referenceNs = 200e6,
            .referenceTitle = "goal",
            .goal = 1.0,
            .note = "virtual s per wall s",
            .noteScale = kDayScenarioSeconds},
           {.title = "Exploration, one core: one seeded run of the demonstration with its checks",
            .measured = "Explore/OneCore",
            .measuredPer = kSeedsPerIteration,
            .referenceTitle = "",
            .note = "seeds/s",
            .noteScale = 1},
           {.title = "Exploration on every core: core time of one seeded run",
            .measured = "Explore/AllCores",
            .measuredPer = static_cast<double>(kSeedsPerIteration),
            .reference = "Explore/OneCore",
            .referencePer = kSeedsPerIteration,
            .referenceTitle = "one core",
            .note = "seeds/s per core",
            .noteScale = 1},
           {.title = "10 days of use, per day",
            .measured = "Scale/Days/10",
            .measuredPer = 10,
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "one day",
            .goal = 1.25},
           {.title = "100 days of use, per day",
            .measured = "Scale/Days/100",
            .measuredPer = 100,
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "one day",
            .goal = 1.25},
           {.title = "An idle week, resident",
            .measured = "Idle/Week",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "an idle hour",
            .goal = 1.25},
       });

}  // namespace
