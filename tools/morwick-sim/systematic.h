#pragma once
// Systematic exploration of one scenario at a time: instead of drawing schedules and faults
// from seeds, every run that departs from the default schedule in at most `bound` places is
// made, cheapest first. A departure is a thread switch at a platform call, another ready thread
// than the first, the other outcome of a millisecond tie, or a forced fault: one faultable call
// failing, or failing from there to the end of its lock cycle; two faults are a pair inside
// one lock cycle. A run that reaches a state seen before is cut there. Each failure is printed
// as a shrunk scenario whose `choices` and `fail` lines replay it.
#include <cstdint>
#include <string>
#include <vector>

#include "morwick-sim/choice_list.h"
#include "morwick-sim/generate.h"
#include "morwick-sim/scenario.h"

namespace morwick::tool {

struct SystematicArgs {
  std::vector<std::string> scenarios;
  std::uint32_t bound = 2;            // departures from the default schedule
  std::uint64_t budgetRuns = 20000;   // per scenario
  std::uint64_t budgetSeconds = 0;    // per scenario; 0: no limit
  StateKey key = StateKey::kThreads;  // what "a state seen before" compares
  bool cut = true;
  // Forced faults of the handset's tier only, unless the contract tier is asked for too.
  bool contractFaults = false;
  std::uint64_t jobs = 0;  // 0: every core
  std::string failuresDir = "explore-failures";
  std::size_t shrinkTries = 3000;
};

// Exit 0 when no run broke a promise, 1 when one did, 2 on a bad scenario or argument.
int ExploreSystematic(const SystematicArgs& args);

// A scenario's text as lines the shrinker works on: setup lines as written, steps with their
// times made absolute, comments left out. `scenario` is `text` parsed.
GeneratedScenario LinesOf(std::string_view text, const Scenario& scenario);

// The line `choices P:O ...` for these choices.
std::string ChoicesLine(const std::vector<ScenarioChoice>& choices);

}  // namespace morwick::tool
