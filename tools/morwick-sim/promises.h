#pragma once
// What the system promises, checked after a run from its trace (and, when the handset is at
// hand, from what its registry holds at the end).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/scenario.h"
#include "sim/handset.h"

namespace morwick::tool {

struct PromiseFailure {
  std::string promise;              // its short name, e.g. "no-defect"
  std::string detail;               // what was seen
  std::optional<std::size_t> line;  // the first trace line where it broke (0-based)
};

struct PromiseReport {
  std::vector<PromiseFailure> failures;
  // Promises a fault made inapplicable in this run (a failed restore write, say), with why.
  std::vector<std::string> notApplicable;
  // Rare paths this run reached, by name (a wake pass cut by an unlock, removal during a
  // network watch, a failed override write, ...).
  std::vector<std::string> reached;
};

// The short names of the promises, in the order they are checked.
const std::vector<std::string>& PromiseNames();

// What the handset held when the run ended, for the checks that look past the trace.
struct FinalState {
  std::optional<std::uint32_t> acSuspendTimeout;  // in the registry; none: no such value
  std::optional<std::uint32_t> battSuspendTimeout;
};
FinalState FinalStateOf(sim::Handset& handset);

PromiseReport CheckPromises(const sim::TraceLines& lines, const Scenario& scenario,
                            const std::optional<FinalState>& final = std::nullopt);
PromiseReport CheckPromises(sim::Handset& handset, const Scenario& scenario);

}  // namespace morwick::tool
