#pragma once
// Seeded exploration: every scenario under many schedules (and faults), each run checked
// against what the system promises.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morwick-sim/chapters.h"
#include "morwick-sim/generate.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/scenario.h"
#include "platform/program.h"
#include "sim/handset.h"

namespace morwick::tool {

struct ExploreArgs {
  std::vector<std::string> scenarios;
  std::uint64_t seeds = 100;
  bool seedsGiven = false;     // --seeds given, not its default: what a message may blame
  std::uint64_t generate = 0;  // scenarios written from seeds firstSeed, firstSeed + 1, ...
  std::uint64_t firstSeed = 1;
  double faults = 0;
  bool contractFaults = false;  // the contract tier drawn as well as the handset's
  std::uint32_t pctDepth = 0;   // --strategy pct --depth D: PCT schedules; 0: random switches
  std::uint64_t jobs = 0;       // 0: every core; never more than the machine's cores
  // Each run also estimated with and without the program, the figures summed per scenario.
  bool energy = false;
  std::string powerProfile;  // empty: the built-in profile
  // This machine's part of the runs: the runs whose index is shard - 1 modulo shards.
  std::uint64_t shard = 1;
  std::uint64_t shards = 1;
  std::string summary;                           // the JSON summary goes here when given
  std::string failuresDir = "explore-failures";  // generated scenarios that failed, and shrunk
  std::size_t shrinkTries = 3000;                // candidates a shrink may run
};

// What is wrong with the arguments as a whole (each number was checked on its own as it was
// read): the last seed past 2^64-1, say. Nothing when they are fine.
std::optional<std::string> CheckExploreArgs(const ExploreArgs& args);

int Explore(const ExploreArgs& args);

// The largest summary explore-merge reads.
inline constexpr std::size_t kMaxSummaryBytes = std::size_t{64} << 20;

// Adds up the JSON summaries of the shards of one exploration: the verdicts of the whole.
// Prints the total, writes it to `output` when given; exit 0, 1 when a run failed, 2 on a
// summary that cannot be read, that belongs to another exploration, whose shard is outside
// 1..N or given twice, whose counts are not whole numbers or add up past 2^64-1, or when a
// shard is missing (the missing ones are named).
int ExploreMerge(const std::vector<std::string>& summaries, const std::string& output);

// "K/N" with 1 <= K <= N; false when the text is not that.
bool ParseShard(const std::string& text, std::uint64_t& shard, std::uint64_t& shards);

// The runs of an exploration, handed out one at a time (every seed of the first scenario, then
// of the next, then the generated ones), so that no list of them is ever built: --seeds may be
// as large as 2^64-1. A shard takes every shards-th run of the whole, from the shard-th on.
class JobSource {
 public:
  struct Job {
    std::size_t scenario;
    std::uint64_t seed;
    bool generated = false;  // a scenario written from the seed
    // Its place among the runs this source handed out (0, 1, 2, ...): what is printed of the
    // runs follows it, whichever worker finishes first.
    std::uint64_t order = 0;
  };
  JobSource(std::size_t scenarios, std::uint64_t firstSeed, std::uint64_t seeds,
            std::uint64_t generate = 0, std::uint64_t shard = 1, std::uint64_t shards = 1);
  // The next run, or nothing once all were handed out (or Stop was called). Thread-safe.
  std::optional<Job> Next();
  void Stop();

 private:
  std::mutex mutex_;
  std::size_t scenarios_;
  std::uint64_t firstSeed_;
  std::uint64_t seeds_;
  std::uint64_t generate_;
  std::uint64_t shard_;
  std::uint64_t shards_;
  std::size_t scenario_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t generated_ = 0;
  std::uint64_t index_ = 0;
  std::uint64_t handedOut_ = 0;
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
  std::size_t windows = 0;  // windows the check took (chapters.h); 0: checked whole
};

struct ExploreOneOptions {
  std::uint64_t seed = 1;
  double faults = 0;
  bool contractFaults = false;
  std::uint32_t pctDepth = 0;  // PCT of this depth makes the schedule; 0: random switches
  // Run it a second time and hold the two traces to being equal byte for byte.
  bool twice = false;
  const ProgramImage* program = nullptr;  // null: the program itself
  // Check the whole trace at once instead of in chapters, and keep it (energy, tests).
  bool wholeTrace = false;
  // How a check in chapters cuts the run: exploration's chapters hold a day of use whole, so
  // that the scenarios it runs are one chapter each and cost what a whole check costs; only a
  // run longer than that is cut.
  ChapterOptions chapters{.bound = std::size_t{1} << 15, .onWindow = {}};
};

ExploreRun ExploreOne(const Scenario& scenario, std::string_view text, const std::string& path,
                      const ExploreOneOptions& options);

// "morwick-sim run PATH --seed N [--strategy pct --depth D] [--faults RATE [--contract-faults]]
// --check"; the rate is written so that it reads back as the same number, and the path is quoted
// so that pasting the line into a shell runs exactly that and nothing else.
std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults,
                       bool contractFaults = false, std::uint32_t pctDepth = 0);
// The lines of a failing story's shrunk form as a failure report shows them: how many lines it
// came down to, where it was written, and its text indented, control characters escaped.
void PrintShrunk(std::ostream& text, const GeneratedScenario& from, const GeneratedScenario& to,
                 std::size_t tries, const std::string& shrunkPath, const std::string& shrunkText);
// A path as one shell word: as it stands when it holds only safe characters, else in single
// quotes, or as $'...' with escapes when it holds control characters or bytes that are not
// UTF-8 (so that the line also shows safely on a terminal). A path that begins with "-" gets
// "./" in front, so that it is not read as an option.
std::string ShellWord(const std::string& path);
// A broken promise with its numbers left out: a shrunk story must break it the same way, not
// merely break the same promise for another reason.
std::string Signature(const PromiseFailure& failure);

// What exploration prints for a failed run: each promise broken, where, and the replay line.
std::string DescribeFailures(const ExploreRun& run, const std::string& path, std::uint64_t seed);

}  // namespace morwick::tool
