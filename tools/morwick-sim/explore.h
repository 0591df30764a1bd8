#pragma once
// Seeded exploration: every scenario under many schedules (and faults), each run checked
// against what the system promises.
#include <cstdint>
#include <string>
#include <vector>

namespace morwick::tool {

struct ExploreArgs {
  std::vector<std::string> scenarios;
  std::uint64_t seeds = 100;
  std::uint64_t firstSeed = 1;
  double faults = 0;
  unsigned jobs = 0;  // 0: every core
};

int Explore(const ExploreArgs& args);

}  // namespace morwick::tool
