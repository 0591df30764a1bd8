#pragma once
// PCT (probabilistic concurrency testing): each thread gets a random priority when it is first
// seen, the highest-priority thread that can run always runs, and at `depth - 1` choice points
// drawn from the seed the thread that would run drops below every other. A fault that needs d
// threads' steps in a given order is found by one run in at most n * k^(d-1) (n threads, k
// choice points), whatever the schedule a random switch would rarely make.
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "sim/kernel/chooser.h"
#include "sim/seeded_random.h"

namespace morwick::tool {

class PctChooser : public sim::Chooser {
 public:
  // `steps`: the choice points a run of the scenario meets (its default schedule's count),
  // among which the change points are drawn.
  PctChooser(std::uint64_t seed, std::uint32_t depth, std::uint64_t steps);
  std::size_t Choose(sim::ChoiceKind kind, std::size_t options,
                     std::span<const DWORD> threads) override;

 private:
  std::uint64_t PriorityOf(DWORD thread);

  sim::SeedStream random_;
  std::uint32_t depth_;
  std::vector<std::uint64_t> changeAt_;  // rising
  std::size_t nextChange_ = 0;
  std::uint64_t position_ = 0;
  std::map<DWORD, std::uint64_t> priorities_;
};

}  // namespace morwick::tool
