#pragma once
// Seeded exploration: every scenario under many schedules (and faults), each run checked
// against what the system promises.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morwick-sim/promises.h"
#include "morwick-sim/scenario.h"
#include "platform/program.h"
#include "sim/handset.h"

namespace morwick::tool {

struct ExploreArgs {
  std::vector<std::string> scenarios;
  std::uint64_t seeds = 100;
  std::uint64_t firstSeed = 1;
  double faults = 0;
  std::uint64_t jobs = 0;  // 0: every core; never more than the machine's cores
};

// What is wrong with the arguments as a whole (each number was checked on its own as it was
// read): the last seed past 2^64-1, say. Nothing when they are fine.
std::optional<std::string> CheckExploreArgs(const ExploreArgs& args);

int Explore(const ExploreArgs& args);

// The runs of an exploration, handed out one at a time (every seed of the first scenario, then
// of the next), so that no list of them is ever built: --seeds may be as large as 2^64-1.
class JobSource {
 public:
  struct Job {
    std::size_t scenario;
    std::uint64_t seed;
  };
  JobSource(std::size_t scenarios, std::uint64_t firstSeed, std::uint64_t seeds);
  // The next run, or nothing once all were handed out (or Stop was called). Thread-safe.
  std::optional<Job> Next();
  void Stop();

 private:
  std::mutex mutex_;
  std::size_t scenarios_;
  std::uint64_t firstSeed_;
  std::uint64_t seeds_;
  std::size_t scenario_ = 0;
  std::uint64_t offset_ = 0;
};

// How many worker threads run: what was asked (0 for every core), at most the machine's cores
// and at most the number of runs.
unsigned WorkerCount(std::uint64_t asked, std::uint64_t runs, unsigned cores);

// One seed of one scenario, as exploration runs it.
struct ExploreRun {
  PromiseReport report;
  std::string replay;  // the command line that runs it again, exactly
  std::unique_ptr<sim::Handset> handset;
  bool stoppedByLimit = false;
  bool ranTwice = false;
};

struct ExploreOneOptions {
  std::uint64_t seed = 1;
  double faults = 0;
  // Run it a second time and hold the two traces to being equal byte for byte.
  bool twice = false;
  const ProgramImage* program = nullptr;  // null: the program itself
};

ExploreRun ExploreOne(const Scenario& scenario, std::string_view text, const std::string& path,
                      const ExploreOneOptions& options);

// "morwick-sim run PATH --seed N [--faults RATE] --check"; the rate is written so that it
// reads back as the same number, and the path is quoted so that pasting the line into a shell
// runs exactly that and nothing else.
std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults);
// A path as one shell word: as it stands when it holds only safe characters, else in single
// quotes, or as $'...' with escapes when it holds control characters or bytes that are not
// UTF-8 (so that the line also shows safely on a terminal). A path that begins with "-" gets
// "./" in front, so that it is not read as an option.
std::string ShellWord(const std::string& path);
// What exploration prints for a failed run: each promise broken, where, and the replay line.
std::string DescribeFailures(const ExploreRun& run, const std::string& path, std::uint64_t seed);

}  // namespace morwick::tool
