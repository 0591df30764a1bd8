#include "morwick-sim/explore.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "morwick-sim/energy.h"
#include "morwick-sim/power_profile.h"
#include "morwick-sim/runner.h"

namespace morwick::tool {

namespace {

// One run in twenty is run again: the same seed must give the same trace, byte for byte.
constexpr std::uint64_t kTwiceEvery = 20;

struct Job {
  std::size_t scenario;
  std::uint64_t seed;
};

struct Loaded {
  std::string path;
  std::string text;
  Scenario scenario;
};

std::string Describe(const sim::TraceLine& line) {
  std::string json = sim::Trace::ToJson(line);
  return json.size() > 240 ? json.substr(0, 240) + "..." : json;
}

std::string Quoted(const std::string& path) {
  return path.find_first_of(" \t\"'") == std::string::npos ? path : "\"" + path + "\"";
}

}  // namespace

std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults) {
  std::string line = "morwick-sim run " + Quoted(path) + " --seed " + std::to_string(seed);
  if (faults > 0) {
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, faults);
    line += " --faults " + std::string(buffer, written.ptr);
  }
  return line + " --check";
}

ExploreRun ExploreOne(const Scenario& scenario, std::string_view text, const std::string& path,
                      const ExploreOneOptions& options) {
  RunOptions runOptions;
  runOptions.seed = options.seed;
  runOptions.faultRate = options.faults;
  runOptions.program = options.program;
  RunOutcome outcome = RunScenario(scenario, text, runOptions);
  ExploreRun run;
  run.report = CheckPromises(*outcome.handset, scenario);
  run.replay = ReplayLine(path, options.seed, options.faults);
  run.stoppedByLimit = outcome.stoppedByLimit;
  run.ranTwice = options.twice;
  if (options.twice) {
    RunOutcome again = RunScenario(scenario, text, runOptions);
    const auto& first = outcome.handset->trace().Lines();
    const auto& second = again.handset->trace().Lines();
    std::size_t n = std::min(first.size(), second.size());
    std::size_t differs = n;
    for (std::size_t i = 0; i < n && differs == n; ++i) {
      if (sim::Trace::ToJson(first[i]) != sim::Trace::ToJson(second[i])) differs = i;
    }
    if (differs < n || first.size() != second.size()) {
      run.report.failures.push_back(
          {"deterministic", "a second run with the same seed gave another trace from here on",
           std::min(differs, first.size() ? first.size() - 1 : 0)});
    }
  }
  run.handset = std::move(outcome.handset);
  return run;
}

std::string DescribeFailures(const ExploreRun& run, const std::string& path, std::uint64_t seed) {
  std::ostringstream text;
  const auto& lines = run.handset->trace().Lines();
  for (const auto& failure : run.report.failures) {
    text << "FAIL " << path << " seed " << seed << ": promise " << failure.promise << ": "
         << failure.detail << "\n";
    if (failure.line && *failure.line < lines.size()) {
      text << "  first broken at trace line " << (*failure.line + 1) << ": "
           << Describe(lines[*failure.line]) << "\n";
    }
  }
  text << "  replay: " << run.replay << "\n";
  return text.str();
}

int Explore(const ExploreArgs& args) {
  if (!args.powerProfile.empty() && !args.energy) {
    std::cerr << "morwick-sim: --power-profile needs --energy\n";
    return 2;
  }
  std::optional<PowerProfile> profile;
  if (args.energy) {
    try {
      profile = LoadPowerProfile(args.powerProfile);
    } catch (const ProfileError& error) {
      std::cerr << error.what() << "\n";
      return 2;
    }
  }
  std::vector<Loaded> loaded;
  for (const auto& path : args.scenarios) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::cerr << path << ":1:1: cannot read the scenario file\n";
      return 2;
    }
    std::ostringstream buffer;
    buffer << in.rdbuf();
    Loaded item{path, buffer.str(), {}};
    try {
      item.scenario = ParseScenario(item.text, path, std::filesystem::path(path).parent_path());
    } catch (const ScenarioError& error) {
      std::cerr << error.what() << "\n";
      return 2;
    }
    loaded.push_back(std::move(item));
  }

  std::vector<Job> jobs;
  for (std::size_t s = 0; s < loaded.size(); ++s) {
    for (std::uint64_t i = 0; i < args.seeds; ++i) jobs.push_back({s, args.firstSeed + i});
  }
  unsigned workers = args.jobs ? args.jobs : std::max(1u, std::thread::hardware_concurrency());

  std::atomic<std::size_t> next{0};
  std::mutex mutex;
  std::size_t runs = 0, failedRuns = 0, determinismChecks = 0, busyAtLimit = 0;
  std::map<std::string, std::size_t> reached, notApplicable, brokenPromises;
  std::vector<std::pair<EnergyEstimate, EnergyEstimate>> energy(loaded.size());

  auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    for (;;) {
      std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const Job& job = jobs[index];
      const Loaded& item = loaded[job.scenario];
      ExploreOneOptions options;
      options.seed = job.seed;
      options.faults = args.faults;
      options.twice = job.seed % kTwiceEvery == 0;
      ExploreRun run = ExploreOne(item.scenario, item.text, item.path, options);
      std::string failureText;
      if (!run.report.failures.empty()) failureText = DescribeFailures(run, item.path, job.seed);
      std::optional<std::pair<EnergyEstimate, EnergyEstimate>> estimates;
      if (profile) {
        RunOptions bareOptions;
        bareOptions.seed = job.seed;
        bareOptions.faultRate = args.faults;
        RunOutcome bare = RunScenario(WithoutProgram(item.scenario), item.text, bareOptions);
        estimates.emplace(EstimateEnergy(run.handset->trace().Lines(), *profile, false),
                          EstimateEnergy(bare.handset->trace().Lines(), *profile, false));
      }
      std::lock_guard lock(mutex);
      if (estimates) {
        AddEstimate(energy[job.scenario].first, estimates->first);
        AddEstimate(energy[job.scenario].second, estimates->second);
      }
      ++runs;
      if (run.ranTwice) ++determinismChecks;
      if (run.stoppedByLimit) ++busyAtLimit;
      for (const auto& path : run.report.reached) ++reached[path];
      for (const auto& why : run.report.notApplicable) ++notApplicable[why];
      if (!run.report.failures.empty()) {
        ++failedRuns;
        for (const auto& failure : run.report.failures) ++brokenPromises[failure.promise];
        std::cerr << failureText;
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  for (auto& thread : pool) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::cout << "explore: " << runs << " runs of " << loaded.size() << " scenario(s), seeds "
            << args.firstSeed << ".." << (args.firstSeed + args.seeds - 1) << ", faults up to "
            << args.faults << ", " << workers << " jobs\n";
  std::cout << "  " << seconds << " s, " << (seconds > 0 ? runs / seconds : 0.0) << " seeds/s ("
            << (seconds > 0 ? runs / seconds / workers : 0.0) << " per job)\n";
  std::cout << "  promises checked after every run:";
  for (const auto& name : PromiseNames()) std::cout << " " << name;
  std::cout << "\n  determinism: " << determinismChecks << " runs repeated, byte for byte\n";
  if (busyAtLimit) std::cout << "  " << busyAtLimit << " runs were still busy at the quiet limit\n";
  std::cout << "  rare paths reached:\n";
  if (reached.empty()) std::cout << "    (none)\n";
  for (const auto& [path, count] : reached)
    std::cout << "    " << path << ": " << count << " runs\n";
  if (!notApplicable.empty()) {
    std::cout << "  promises a fault set aside:\n";
    for (const auto& [why, count] : notApplicable)
      std::cout << "    " << why << ": " << count << " runs\n";
  }
  if (profile) {
    for (std::size_t s = 0; s < loaded.size(); ++s) {
      std::cout << "  energy, " << loaded[s].path << ": "
                << FormatEnergyComparison(energy[s].first, energy[s].second, *profile, args.seeds);
    }
  }
  std::cout << "  failures: " << failedRuns << "\n";
  for (const auto& [promise, count] : brokenPromises)
    std::cout << "    " << promise << ": " << count << " runs\n";
  return failedRuns == 0 ? 0 : 1;
}

}  // namespace morwick::tool
