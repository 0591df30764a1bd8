#pragma once
// Seeded exploration: every scenario under many schedules (and faults), each run checked
// against what the system promises.
#include <cstdint>
#include <memory>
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
  std::uint64_t generate = 0;  // scenarios written from seeds firstSeed, firstSeed + 1, ...
  std::uint64_t firstSeed = 1;
  double faults = 0;
  unsigned jobs = 0;  // 0: every core
  // This machine's part of the runs: the runs whose index is shard - 1 modulo shards.
  std::uint64_t shard = 1;
  std::uint64_t shards = 1;
  std::string summary;                           // the JSON summary goes here when given
  std::string failuresDir = "explore-failures";  // generated scenarios that failed, and shrunk
  std::size_t shrinkTries = 3000;                // candidates a shrink may run
};

int Explore(const ExploreArgs& args);

// Adds up the JSON summaries of the shards of one exploration: the verdicts of the whole.
// Prints the total, writes it to `output` when given; exit 0, 1 when a run failed, 2 on a
// summary that cannot be read or that belongs to another exploration.
int ExploreMerge(const std::vector<std::string>& summaries, const std::string& output);

// "K/N" with 1 <= K <= N; false when the text is not that.
bool ParseShard(const std::string& text, std::uint64_t& shard, std::uint64_t& shards);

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
// reads back as the same number.
std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults);
// What exploration prints for a failed run: each promise broken, where, and the replay line.
std::string DescribeFailures(const ExploreRun& run, const std::string& path, std::uint64_t seed);

}  // namespace morwick::tool
