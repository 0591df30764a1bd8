#include "morwick-sim/explore.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"

namespace morwick::tool {

namespace {

struct Job {
  std::size_t scenario;
  std::uint64_t seed;
};

struct Loaded {
  std::string path;
  std::string text;
  Scenario scenario;
};

std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults) {
  std::ostringstream line;
  line << "morwick-sim run " << path << " --seed " << seed;
  if (faults > 0) line << " --faults " << faults;
  return line.str();
}

std::string Describe(const sim::TraceLine& line) {
  std::string json = sim::Trace::ToJson(line);
  return json.size() > 240 ? json.substr(0, 240) + "..." : json;
}

}  // namespace

int Explore(const ExploreArgs& args) {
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
  std::map<std::string, std::size_t> reached, notApplicable;
  std::vector<std::string> failureReports;

  auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    for (;;) {
      std::size_t index = next.fetch_add(1);
      if (index >= jobs.size()) return;
      const Job& job = jobs[index];
      const Loaded& item = loaded[job.scenario];
      RunOptions options;
      options.seed = job.seed;
      options.faultRate = args.faults;
      RunOutcome outcome = RunScenario(item.scenario, item.text, options);
      PromiseReport report = CheckPromises(*outcome.handset, item.scenario);
      // One run in twenty is run again: the same seed must give the same trace, byte for byte.
      bool checkedTwice = job.seed % 20 == 0;
      if (checkedTwice) {
        RunOutcome again = RunScenario(item.scenario, item.text, options);
        if (again.handset->trace().ToJsonLines() != outcome.handset->trace().ToJsonLines()) {
          report.failures.push_back({"deterministic", "a second run with the same seed gave another trace", std::nullopt});
        }
      }
      std::lock_guard lock(mutex);
      ++runs;
      if (checkedTwice) ++determinismChecks;
      if (outcome.stoppedByLimit) ++busyAtLimit;
      for (const auto& path : report.reached) ++reached[path];
      for (const auto& why : report.notApplicable) ++notApplicable[why];
      if (!report.failures.empty()) {
        ++failedRuns;
        std::ostringstream text;
        for (const auto& failure : report.failures) {
          text << "FAIL " << item.path << " seed " << job.seed << ": promise " << failure.promise << ": "
               << failure.detail << "\n";
          if (failure.line) {
            text << "  first broken at trace line " << (*failure.line + 1) << ": "
                 << Describe(outcome.handset->trace().Lines()[*failure.line]) << "\n";
          }
        }
        text << "  replay: " << ReplayLine(item.path, job.seed, args.faults) << "\n";
        failureReports.push_back(text.str());
        std::cerr << text.str();
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < workers; ++i) pool.emplace_back(work);
  for (auto& thread : pool) thread.join();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::cout << "explore: " << runs << " runs of " << loaded.size() << " scenario(s), seeds " << args.firstSeed
            << ".." << (args.firstSeed + args.seeds - 1) << ", faults up to " << args.faults << ", " << workers
            << " jobs\n";
  std::cout << "  " << seconds << " s, " << (seconds > 0 ? runs / seconds : 0.0) << " seeds/s ("
            << (seconds > 0 ? runs / seconds / workers : 0.0) << " per job)\n";
  std::cout << "  determinism: " << determinismChecks << " runs repeated, byte for byte\n";
  if (busyAtLimit) std::cout << "  " << busyAtLimit << " runs were still busy at the quiet limit\n";
  std::cout << "  rare paths reached:\n";
  if (reached.empty()) std::cout << "    (none)\n";
  for (const auto& [path, count] : reached) std::cout << "    " << path << ": " << count << " runs\n";
  if (!notApplicable.empty()) {
    std::cout << "  promises a fault set aside:\n";
    for (const auto& [why, count] : notApplicable) std::cout << "    " << why << ": " << count << " runs\n";
  }
  std::cout << "  failures: " << failedRuns << "\n";
  return failedRuns == 0 ? 0 : 1;
}

}  // namespace morwick::tool
