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
  std::uint64_t firstSeed = 1;
  double faults = 0;
  unsigned jobs = 0;  // 0: every core
  // Each run also estimated with and without the program, the figures summed per scenario.
  bool energy = false;
  std::string powerProfile;  // empty: the built-in profile
};

int Explore(const ExploreArgs& args);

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
