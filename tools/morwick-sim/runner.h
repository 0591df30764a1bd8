#pragma once
// Runs a scenario on a fresh simulated handset with the program installed under
// "\Windows\Morwick.exe".
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "morwick-sim/scenario.h"
#include "sim/handset.h"

namespace morwick::tool {

struct RunOptions {
  std::optional<std::uint64_t> seed;  // a seeded schedule; overrides the scenario's seed line
  double faultRate = 0;               // seeded handset faults on every class, up to this rate
  bool contractFaults = false;        // seeded faults of the contract tier as well
  // Without an `end` step the run ends when nothing is left to happen, or this long after the
  // last step, whichever comes first.
  std::uint64_t quietLimitMs = std::uint64_t{60} * 60 * 1000;
  // What runs as "\Windows\Morwick.exe"; null: the program itself. Tests put variants there.
  const ProgramImage* program = nullptr;
  // False: nobody reads the trace after the run, so the handset keeps no line of it and the
  // run's memory stays flat however long it is (defects are still counted and noted).
  bool keepTrace = true;
  // Where the trace is written as JSON Lines while the run goes on (sim::Trace::StreamTo),
  // up to the run-end line; none: not streamed.
  std::function<bool(std::string_view)> streamTrace;
  // Called before each step, once the handset has run up to the step's time and before the
  // step is recorded: where a checker may cut the run into chapters (chapters.h).
  std::function<void(sim::Handset&)> beforeStep;
  // Makes the schedule's choices (it outlives the run); null: the scenario's `choices` line
  // when it has one, else the seed's schedule or the default one.
  sim::Chooser* chooser = nullptr;
  // With a seed and no chooser: PCT of this depth makes the schedule (pct.h); 0: the seed's
  // random switches.
  std::uint32_t pctDepth = 0;
  // Faults forced by their place among the faultable calls; it outlives the run.
  sim::FaultPlan* faultPlan = nullptr;
  // Called once the handset is made, before anything runs on it.
  std::function<void(sim::Handset&)> onHandset;
  // Asked before each step: true ends the run there, as an `end` step would.
  std::function<bool()> stopBefore;
};

struct RunOutcome {
  std::unique_ptr<sim::Handset> handset;
  std::optional<std::uint64_t> seed;
  bool stoppedByLimit = false;  // still busy at the quiet limit
  bool stoppedEarly = false;    // ended by RunOptions::stopBefore
};

// A handset with the program and the handset's own software, set up as `setup` says.
// `chooser` stands in for options.chooser when given.
std::unique_ptr<sim::Handset> MakeHandset(const ScenarioSetup& setup, const RunOptions& options,
                                          sim::Chooser* chooser = nullptr);

// `sourceText` is the scenario's text: each step is recorded in the trace with its line.
RunOutcome RunScenario(const Scenario& scenario, std::string_view sourceText,
                       const RunOptions& options);

// The same scenario with every start of "\Windows\Morwick.exe" left out and everything else as
// it stands: the handset as it would be without the program.
Scenario WithoutProgram(const Scenario& scenario);

}  // namespace morwick::tool
