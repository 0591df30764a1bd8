#include "morwick-sim/explore.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <system_error>
#include <thread>

#include "morwick-sim/input_file.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/utf8.h"

namespace morwick::tool {

namespace {

// One run in twenty is run again: the same seed must give the same trace, byte for byte.
constexpr std::uint64_t kTwiceEvery = 20;

struct Loaded {
  std::string path;
  std::string text;
  Scenario scenario;
};

std::string Describe(const sim::TraceLine& line) {
  std::string json = sim::Trace::ToJson(line);
  return json.size() > 240 ? json.substr(0, 240) + "..." : json;
}

bool IsSafeInShell(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

std::string ShellWord(const std::string& given) {
  const std::string path = given.starts_with('-') ? "./" + given : given;
  if (path.empty()) return "''";
  if (std::all_of(path.begin(), path.end(), IsSafeInShell)) return path;
  std::string out;
  if (!NeedsEscaping(path)) {
    out = "'";
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  out = "$'";
  for (char c : path) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char buffer[8];
      std::snprintf(buffer, sizeof buffer, "\\x%02X", u);
      out += buffer;
    }
  }
  return out + "'";
}

std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults) {
  std::string line = "morwick-sim run " + ShellWord(path) + " --seed " + std::to_string(seed);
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
    text << "FAIL " << EscapeControls(path) << " seed " << seed << ": promise " << failure.promise
         << ": " << EscapeControls(failure.detail) << "\n";
    if (failure.line && *failure.line < lines.size()) {
      text << "  first broken at trace line " << (*failure.line + 1) << ": "
           << EscapeControls(Describe(lines[*failure.line])) << "\n";
    }
  }
  text << "  replay: " << run.replay << "\n";
  return text.str();
}

JobSource::JobSource(std::size_t scenarios, std::uint64_t firstSeed, std::uint64_t seeds)
    : scenarios_(scenarios), firstSeed_(firstSeed), seeds_(seeds) {}

std::optional<JobSource::Job> JobSource::Next() {
  std::lock_guard lock(mutex_);
  if (scenario_ >= scenarios_ || seeds_ == 0) return std::nullopt;
  Job job{scenario_, firstSeed_ + offset_};
  if (++offset_ == seeds_) {
    offset_ = 0;
    ++scenario_;
  }
  return job;
}

void JobSource::Stop() {
  std::lock_guard lock(mutex_);
  scenario_ = scenarios_;
}

unsigned WorkerCount(std::uint64_t asked, std::uint64_t runs, unsigned cores) {
  std::uint64_t count = std::max(1u, cores);
  if (asked != 0) count = std::min<std::uint64_t>(count, asked);
  count = std::min(count, std::max<std::uint64_t>(runs, 1));
  return static_cast<unsigned>(count);
}

std::optional<std::string> CheckExploreArgs(const ExploreArgs& args) {
  constexpr std::uint64_t kLastSeed = std::numeric_limits<std::uint64_t>::max();
  if (args.seeds == 0) return "--seeds must be at least 1";
  if (args.seeds - 1 > kLastSeed - args.firstSeed) {
    return "--first-seed " + std::to_string(args.firstSeed) + " with --seeds " +
           std::to_string(args.seeds) + " goes past the last seed, " + std::to_string(kLastSeed) +
           " (--seeds " + std::to_string(kLastSeed - args.firstSeed + 1) + " at most from there)";
  }
  if (!(args.faults >= 0 && args.faults <= 1)) return "--faults must be a rate from 0 to 1";
  return std::nullopt;
}

int Explore(const ExploreArgs& args) {
  if (auto error = CheckExploreArgs(args)) {
    std::cerr << "morwick-sim: " << *error << "\n";
    return 2;
  }
  std::vector<Loaded> loaded;
  for (const auto& path : args.scenarios) {
    std::string error;
    std::optional<LoadedScenario> scenario = LoadScenarioFile(path, error);
    if (!scenario) {
      std::cerr << error << "\n";
      return 2;
    }
    loaded.push_back({path, std::move(scenario->text), std::move(scenario->scenario)});
  }

  JobSource jobs(loaded.size(), args.firstSeed, args.seeds);
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::uint64_t totalRuns = args.seeds > std::numeric_limits<std::uint64_t>::max() /
                                                   std::max<std::size_t>(loaded.size(), 1)
                                      ? std::numeric_limits<std::uint64_t>::max()
                                      : args.seeds * loaded.size();
  const unsigned wanted = WorkerCount(args.jobs, totalRuns, cores);

  std::mutex mutex;
  std::uint64_t runs = 0, failedRuns = 0, determinismChecks = 0, busyAtLimit = 0;
  std::map<std::string, std::uint64_t> reached, notApplicable, brokenPromises;
  std::string stoppedBy;  // why a run could not be finished: the exploration stops

  auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    std::optional<JobSource::Job> job;
    try {
      while ((job = jobs.Next())) {
        const Loaded& item = loaded[job->scenario];
        ExploreOneOptions options;
        options.seed = job->seed;
        options.faults = args.faults;
        options.twice = job->seed % kTwiceEvery == 0;
        ExploreRun run = ExploreOne(item.scenario, item.text, item.path, options);
        std::string failureText;
        if (!run.report.failures.empty()) failureText = DescribeFailures(run, item.path, job->seed);
        std::lock_guard lock(mutex);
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
    } catch (const std::exception& error) {
      const bool noMemory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
      jobs.Stop();
      std::lock_guard lock(mutex);
      if (stoppedBy.empty()) {
        stoppedBy = (noMemory ? std::string("out of memory")
                              : "internal error: " + EscapeControls(error.what()));
        if (job) {
          stoppedBy += " in the run of " + EscapeControls(loaded[job->scenario].path) + " seed " +
                       std::to_string(job->seed);
        }
      }
    }
  };
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the machine gives no more threads: the ones running do the work
    }
  }
  if (pool.empty()) work();
  for (auto& thread : pool) thread.join();
  const std::size_t workers = std::max<std::size_t>(pool.size(), 1);
  if (!stoppedBy.empty()) {
    std::cerr << "morwick-sim: explore stopped after " << runs << " runs: " << stoppedBy << "\n";
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::cout << "explore: " << runs << " runs of " << loaded.size() << " scenario(s), seeds "
            << args.firstSeed << ".." << (args.firstSeed + args.seeds - 1) << ", faults up to "
            << args.faults << ", " << workers << " jobs";
  if (args.jobs > workers) std::cout << " (" << args.jobs << " asked)";
  std::cout << "\n";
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
  std::cout << "  failures: " << failedRuns << "\n";
  for (const auto& [promise, count] : brokenPromises)
    std::cout << "    " << promise << ": " << count << " runs\n";
  return failedRuns == 0 ? 0 : 1;
}

}  // namespace morwick::tool
