// Whole runs: the day of use, exploration, and how the cost grows with the length of a run.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "alternate.h"
#include "days.h"
#include "figures.h"
#include "morwick-sim/chapters.h"
#include "morwick-sim/demo_scenario.h"
#include "morwick-sim/host_memory.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"

namespace {

using morwick::tool::RunOptions;
using morwick::tool::RunScenario;
using morwick::tool::Scenario;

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

void RunOnce(benchmark::State& state, const Scenario& scenario, const std::string& text) {
  auto outcome = RunScenario(scenario, text, RunOptions{});
  if (outcome.handset->DefectCount() != 0) state.SkipWithError("the run found a defect");
  benchmark::DoNotOptimize(outcome);
}

double CpuSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Processor time of the calling thread: a run's whole work, since every simulated thread runs
// on it; time the machine gives to other work does not count.
template <class Work>
double ThreadCpuOf(Work work) {
  double start = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
  work();
  return CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

// The reference for a day of use: a fixed piece of work of the same kind (small allocations,
// ordered maps, strings) that took a quarter of a day of use's processor time (77 ms, the
// process's, while each simulated thread was a host thread) in the same alternating loop on
// the machine where the goal was set: about 19 ms there.
void ReferenceWork() {
  constexpr int kRounds = 40;
  std::uint64_t mix = 0;
  for (int round = 0; round < kRounds; ++round) {
    std::map<std::string, std::uint64_t> map;
    for (std::uint64_t i = 0; i < 2000; ++i) map["key " + std::to_string(i * 7919 % 2003)] = i;
    for (const auto& [key, value] : map) mix += key.size() * value;
  }
  benchmark::DoNotOptimize(mix);
}

// A day of use, in processor time, each time beside the reference.
void WholeDay(benchmark::State& state) {
  double referenceSeconds = 0;
  bool dayFirst = false;
  for (auto _ : state) {
    auto day = [&] { RunOnce(state, Day().scenario, Day().text); };
    double seconds = 0;
    if (dayFirst) {
      seconds = ThreadCpuOf(day);
      referenceSeconds += ThreadCpuOf(ReferenceWork);
    } else {
      referenceSeconds += ThreadCpuOf(ReferenceWork);
      seconds = ThreadCpuOf(day);
    }
    dayFirst = !dayFirst;
    state.SetIterationTime(seconds);
  }
  state.counters[bench::kReferenceCounter] =
      benchmark::Counter(referenceSeconds * 1e9, benchmark::Counter::kAvgIterations);
}

const Loaded& Days(int days) {
  static std::map<int, Loaded> loaded;
  auto it = loaded.find(days);
  if (it == loaded.end())
    it = loaded.emplace(days, ParseText(bench::DaysText(Day().text, days), "days.scn")).first;
  return it->second;
}

// N days in processor time, beside `perTurn` runs of one day (the same generator's) each turn;
// both as `morwick-sim run --quiet` runs them, keeping no trace.
void RunQuiet(benchmark::State& state, const Loaded& loaded) {
  RunOptions options;
  options.keepTrace = false;
  auto outcome = RunScenario(loaded.scenario, loaded.text, options);
  if (outcome.handset->DefectCount() != 0) state.SkipWithError("the run found a defect");
  benchmark::DoNotOptimize(outcome);
}

void ScaledDays(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  const Loaded& many = Days(days);
  const Loaded& one = Days(1);
  const int perTurn = std::max(1, days / 10);
  double referenceSeconds = 0;
  for (auto _ : state) {
    referenceSeconds += ThreadCpuOf([&] {
                          for (int i = 0; i < perTurn; ++i) RunQuiet(state, one);
                        }) /
                        perTurn;
    state.SetIterationTime(ThreadCpuOf([&] { RunQuiet(state, many); }));
  }
  state.counters[bench::kReferenceCounter] =
      benchmark::Counter(referenceSeconds * 1e9, benchmark::Counter::kAvgIterations);
}

// A run checked against the promises as `morwick-sim run --check --quiet` does it: the trace
// kept, then read by the checker.
// A run checked as `run --check --quiet` checks it: in chapters.
void RunChecked(benchmark::State& state, const Loaded& loaded) {
  auto run = morwick::tool::RunCheckedInChapters(loaded.scenario, loaded.text, RunOptions{});
  if (run.outcome.handset->DefectCount() != 0) state.SkipWithError("the run found a defect");
  if (!run.report.failures.empty()) state.SkipWithError("the run broke a promise");
  benchmark::DoNotOptimize(run);
}

// `measured` and `reference` in processor time, each going first every other turn; the
// reference's time per turn is divided by `referenceRuns`.
template <class Measured, class Reference>
void AlternateCpu(benchmark::State& state, int referenceRuns, Measured measured,
                  Reference reference) {
  double referenceSeconds = 0;
  bool measuredFirst = false;
  auto referenceTurn = [&] {
    referenceSeconds += ThreadCpuOf([&] {
                          for (int i = 0; i < referenceRuns; ++i) reference();
                        }) /
                        referenceRuns;
  };
  for (auto _ : state) {
    double seconds = 0;
    if (measuredFirst) {
      seconds = ThreadCpuOf(measured);
      referenceTurn();
    } else {
      referenceTurn();
      seconds = ThreadCpuOf(measured);
    }
    measuredFirst = !measuredFirst;
    state.SetIterationTime(seconds);
  }
  state.counters[bench::kReferenceCounter] =
      benchmark::Counter(referenceSeconds * 1e9, benchmark::Counter::kAvgIterations);
}

// The day of use checked, beside the same day run without the check (run --quiet).
void CheckedDay(benchmark::State& state) {
  AlternateCpu(
      state, 1, [&] { RunChecked(state, Day()); }, [&] { RunQuiet(state, Day()); });
}

// N generated days checked, beside checked runs of one day of the same generator: the checker's
// cost per day must not grow with the length of the run.
void ScaledCheckedDays(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  const Loaded& many = Days(days);
  const Loaded& one = Days(1);
  AlternateCpu(
      state, std::max(1, days / 10), [&] { RunChecked(state, many); },
      [&] { RunChecked(state, one); });
}

// The peak memory of the tool running a scenario, --quiet and with `more` options, in a process
// of its own: started by /usr/bin/time, so that the peak is the run's alone (a process started
// straight from this one would count this one's memory as its own).
std::uint64_t PeakKiB(const std::string& scenarioPath, const std::string& reportPath,
                      const std::vector<std::string>& more = {}) {
  pid_t child = 0;
  std::vector<std::string> args = {"/usr/bin/time",  "-f",  "%M",         "-o",     reportPath,
                                   MORWICK_SIM_PATH, "run", scenarioPath, "--quiet"};
  args.insert(args.end(), more.begin(), more.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  if (posix_spawn(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
    throw std::runtime_error("cannot start /usr/bin/time");
  int status = 0;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("morwick-sim failed on " + scenarioPath);
  std::ifstream report(reportPath);
  std::uint64_t kib = 0;
  if (!(report >> kib)) throw std::runtime_error("no peak in " + reportPath);
  return kib;
}

void PeakMemory(benchmark::State& state, bool check) {
  const int days = static_cast<int>(state.range(0));
  std::string dir =
      std::filesystem::temp_directory_path() / ("morwick-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](int n) {
    std::string path = dir + "/days-" + std::to_string(n) + ".scn";
    std::ofstream(path, std::ios::binary) << bench::DaysText(Day().text, n);
    return path;
  };
  std::string many = write(days), one = write(1);
  std::uint64_t manyKiB = 0, oneKiB = 0;
  for (auto _ : state) {
    const std::vector<std::string> more =
        check ? std::vector<std::string>{"--check"} : std::vector<std::string>{};
    oneKiB = PeakKiB(one, dir + "/peak", more);
    manyKiB = PeakKiB(many, dir + "/peak", more);
    state.SetIterationTime(1);
  }
  std::filesystem::remove_all(dir);
  state.counters["peak KiB"] = static_cast<double>(manyKiB);
  state.counters["one day peak KiB"] = static_cast<double>(oneKiB);
}

void PeakMemoryQuiet(benchmark::State& state) {
  PeakMemory(state, false);
}
void PeakMemoryChecked(benchmark::State& state) {
  PeakMemory(state, true);
}

// Days checked in chapters as `run --check --quiet` checks them, per day, beside one day run
// and checked whole as before.
void ChapteredDays(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  const Loaded& many = Days(days);
  const Loaded& one = Days(1);
  const morwick::tool::ChapterOptions chapters;
  double referenceSeconds = 0;
  std::size_t windows = 0;
  for (auto _ : state) {
    referenceSeconds += ThreadCpuOf([&] {
      auto outcome = RunScenario(one.scenario, one.text, RunOptions{});
      auto report = morwick::tool::CheckPromises(*outcome.handset, one.scenario);
      if (!report.failures.empty()) state.SkipWithError("a promise broke");
      benchmark::DoNotOptimize(report);
    });
    state.SetIterationTime(ThreadCpuOf([&] {
                             auto run = morwick::tool::RunCheckedInChapters(
                                 many.scenario, many.text, RunOptions{}, chapters);
                             if (!run.report.failures.empty())
                               state.SkipWithError("a promise broke");
                             windows = run.windows;
                             benchmark::DoNotOptimize(run);
                           }) /
                           days);
  }
  state.counters[bench::kReferenceCounter] =
      benchmark::Counter(referenceSeconds * 1e9, benchmark::Counter::kAvgIterations);
  state.counters["windows"] = static_cast<double>(windows);
}

// N days written as a Perfetto trace, beside the same run written as a trace: both keep every
// line until the end (a resident thread's call that never returns holds the trace's stream), so
// the difference is what the Perfetto file costs on top.
void PeakMemoryChromeTrace(benchmark::State& state) {
  const int days = static_cast<int>(state.range(0));
  std::string dir =
      std::filesystem::temp_directory_path() / ("morwick-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::string path = dir + "/days-" + std::to_string(days) + ".scn";
  std::ofstream(path, std::ios::binary) << bench::DaysText(Day().text, days);
  std::uint64_t chromeKiB = 0, traceKiB = 0;
  for (auto _ : state) {
    traceKiB = PeakKiB(path, dir + "/peak", {"--trace", dir + "/trace.jsonl"});
    chromeKiB = PeakKiB(path, dir + "/peak", {"--chrome-trace", dir + "/trace.json"});
    state.SetIterationTime(1);
  }
  std::filesystem::remove_all(dir);
  state.counters["peak KiB"] = static_cast<double>(chromeKiB);
  state.counters["with --trace peak KiB"] = static_cast<double>(traceKiB);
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
const Loaded& Demo() {
  static const Loaded demo = ParseText(std::string(morwick::tool::DemoScenarioText()), "demo.scn");
  return demo;
}

void ExploreSeeds(int firstSeed, int count) {
  const Loaded& demo = Demo();
  for (int i = 0; i < count; ++i) {
    RunOptions options;
    options.seed = static_cast<std::uint64_t>(firstSeed + i);
    auto outcome = RunScenario(demo.scenario, demo.text, options);
    auto report = morwick::tool::CheckPromises(*outcome.handset, demo.scenario);
    benchmark::DoNotOptimize(report);
  }
}

// The cores this process may run on: all of the machine's, or the few `taskset` gives it.
unsigned Cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

// Processor time of the calling thread and its time spent ready but waiting for a core (the
// kernel's schedstat), in seconds: how much of a wall time the machine's other work took.
struct ThreadTimes {
  double cpu = 0;
  double waiting = 0;
};

ThreadTimes NowOfThread() {
  ThreadTimes times{CpuSeconds(CLOCK_THREAD_CPUTIME_ID), 0};
  std::ifstream in("/proc/thread-self/schedstat");
  std::uint64_t runNs = 0, waitNs = 0;
  if (in >> runNs >> waitNs) times.waiting = static_cast<double>(waitNs) * 1e-9;
  return times;
}

// Host threads that live as long as the benchmark, as explore's workers live as long as the
// exploration: each keeps its heap and its pool of stacks from one turn to the next.
class Workers {
 public:
  explicit Workers(unsigned count) {
    for (unsigned i = 0; i < count; ++i) threads_.emplace_back([this, i] { Serve(i); });
  }
  ~Workers() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& thread : threads_) thread.join();
  }
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Runs work(i) on the first `count` workers at once; returns once all have finished.
  void Run(unsigned count, std::function<void(unsigned)> work) {
    std::unique_lock lock(mutex_);
    work_ = std::move(work);
    active_ = count;
    busy_ = count;
    ++turn_;
    start_.notify_all();
    done_.wait(lock, [this] { return busy_ == 0; });
  }

 private:
  void Serve(unsigned index) {
    std::uint64_t seen = 0;
    std::unique_lock lock(mutex_);
    for (;;) {
      start_.wait(lock, [&] { return stopping_ || turn_ != seen; });
      if (stopping_) return;
      seen = turn_;
      if (index >= active_) continue;
      lock.unlock();
      work_(index);
      lock.lock();
      if (--busy_ == 0) done_.notify_one();
    }
  }

  std::mutex mutex_;
  std::condition_variable start_, done_;
  std::function<void(unsigned)> work_;
  std::uint64_t turn_ = 0;
  unsigned active_ = 0, busy_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

// Exploration on every core beside the same on one core, in one alternating loop: each turn
// runs the seeds of one core on one worker, then as many seeds on every core's worker at once.
// The wall times' ratio is the inverse of the efficiency (1 on a machine that scales
// perfectly); the processor time per seed says whether a seed costs more when every core runs
// one, and the time spent waiting for a core how much of the wall time other work took.
void Explore(benchmark::State& state) {
  morwick::tool::KeepFreedMemoryForNextRuns();  // as explore has it
  const unsigned cores = Cores();
  Workers workers(cores);
  int seed = 1;
  // One seed on every worker first, untimed: its heap and stacks come to the size runs need.
  workers.Run(cores, [&](unsigned i) { ExploreSeeds(seed + static_cast<int>(i), 1); });
  seed += static_cast<int>(cores);

  std::vector<ThreadTimes> spent(cores);
  // A turn's seeds are handed out one at a time, as explore hands out its runs, so that a
  // worker the machine holds back takes fewer of them instead of holding up the turn.
  std::atomic<int> handedOut{0};
  auto batch = [&](int first, int seeds) {
    handedOut.store(0);
    return [&, first, seeds](unsigned i) {
      ThreadTimes before = NowOfThread();
      for (int k = handedOut.fetch_add(1); k < seeds; k = handedOut.fetch_add(1))
        ExploreSeeds(first + k, 1);
      ThreadTimes after = NowOfThread();
      spent[i].cpu += after.cpu - before.cpu;
      spent[i].waiting += after.waiting - before.waiting;
    };
  };
  auto wallOf = [](auto work) {
    auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  };
  double oneCoreSeconds = 0;
  ThreadTimes one, all;
  for (auto _ : state) {
    oneCoreSeconds += wallOf([&] { workers.Run(1, batch(seed, kSeedsPerIteration)); });
    seed += kSeedsPerIteration;
    one.cpu += std::exchange(spent[0].cpu, 0);
    one.waiting += std::exchange(spent[0].waiting, 0);

    const int allSeeds = static_cast<int>(cores) * kSeedsPerIteration;
    state.SetIterationTime(wallOf([&] { workers.Run(cores, batch(seed, allSeeds)); }));
    seed += allSeeds;
    for (auto& times : spent) {
      all.cpu += std::exchange(times.cpu, 0);
      all.waiting += std::exchange(times.waiting, 0);
    }
  }
  state.counters[bench::kReferenceCounter] =
      benchmark::Counter(oneCoreSeconds * 1e9, benchmark::Counter::kAvgIterations);
  const double seeds = static_cast<double>(state.iterations()) * kSeedsPerIteration;
  state.counters["CPU ms/seed, every core"] = all.cpu * 1e3 / (seeds * cores);
  state.counters["CPU ms/seed, one core"] = one.cpu * 1e3 / seeds;
  state.counters["ms/seed waiting for a core, every core"] = all.waiting * 1e3 / (seeds * cores);
  state.counters["ms/seed waiting for a core, one core"] = one.waiting * 1e3 / seeds;
}

BENCHMARK(WholeDay)->Name("Run/Day")->Iterations(20)->UseManualTime()->Unit(
    benchmark::kMillisecond);
BENCHMARK(Explore)->Name("Explore")->Iterations(4)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(ScaledDays)
    ->Name("Scale/Days")
    ->Arg(10)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ScaledDays)
    ->Name("Scale/Days")
    ->Arg(100)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(CheckedDay)
    ->Name("Check/Day")
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ScaledCheckedDays)
    ->Name("Check/Days")
    ->Arg(30)
    ->Iterations(4)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PeakMemoryQuiet)->Name("Scale/PeakMemory")->Arg(100)->Iterations(1)->UseManualTime();
BENCHMARK(PeakMemoryChecked)
    ->Name("Scale/PeakMemoryChecked")
    ->Arg(100)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(ChapteredDays)
    ->Name("Scale/ChapteredDays")
    ->Arg(10)
    ->Iterations(2)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(PeakMemoryChromeTrace)
    ->Name("Scale/PeakMemoryChromeTrace")
    ->Arg(30)
    ->Iterations(1)
    ->UseManualTime();
BENCHMARK(IdleWeek)->Name("Idle/Week")->UseManualTime()->Unit(benchmark::kMillisecond);

const bench::Figures figures(
    3, {
           {.title = "A day of use (scenarios/day.scn), processor time",
            .measured = "Run/Day",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "reference work (a quarter of the day before)",
            .goal = 1.0,
            .note = "virtual s per processor s",
            .noteScale = kDayScenarioSeconds},
           {.title = "Exploration on every core beside one core: wall time of a core's seeds",
            .measured = "Explore",
            .measuredPer = kSeedsPerIteration,
            .referenceCounter = bench::kReferenceCounter,
            .referencePer = kSeedsPerIteration,
            .referenceTitle = "one core",
            .goal = 1.25,
            .counters = {"CPU ms/seed, every core", "CPU ms/seed, one core",
                         "ms/seed waiting for a core, every core",
                         "ms/seed waiting for a core, one core"},
            .note = "seeds/s per core",
            .noteScale = 1},
           {.title = "10 generated days of use, processor time per day (run --quiet)",
            .measured = "Scale/Days/10",
            .measuredPer = 10,
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "one day",
            .goal = 1.1},
           {.title = "100 generated days of use, processor time per day (run --quiet)",
            .measured = "Scale/Days/100",
            .measuredPer = 100,
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "one day",
            .goal = 1.1},
           {.title = "A checked day (run --check --quiet), processor time",
            .measured = "Check/Day",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "the same day unchecked (run --quiet)",
            .note = "virtual s per processor s",
            .noteScale = kDayScenarioSeconds},
           {.title = "30 generated days checked (run --check --quiet), processor time per day",
            .measured = "Check/Days/30",
            .measuredPer = 30,
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "one checked day",
            .goal = 1.1},
           {.title = "Peak memory of 100 generated days (morwick-sim run --quiet)",
            .measured = "Scale/PeakMemory/100",
            .measuredCounter = "peak KiB",
            .referenceCounter = "one day peak KiB",
            .referenceTitle = "one day",
            .goal = 1.5,
            .unit = "KiB"},
           {.title = "Peak memory of 100 generated days checked (run --check --quiet)",
            .measured = "Scale/PeakMemoryChecked/100",
            .measuredCounter = "peak KiB",
            .referenceCounter = "one day peak KiB",
            .referenceTitle = "one checked day",
            .goal = 1.3,
            .unit = "KiB"},
           {.title = "10 generated days run and checked in chapters, processor time per day",
            .measured = "Scale/ChapteredDays/10",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "one day run and checked whole"},
           {.title = "Peak memory of 30 generated days with --chrome-trace (run --quiet)",
            .measured = "Scale/PeakMemoryChromeTrace/30",
            .measuredCounter = "peak KiB",
            .referenceCounter = "with --trace peak KiB",
            .referenceTitle = "the same run with --trace",
            .unit = "KiB"},
           {.title = "An idle week, resident",
            .measured = "Idle/Week",
            .referenceCounter = bench::kReferenceCounter,
            .referenceTitle = "an idle hour",
            .goal = 1.25},
       });

}  // namespace
