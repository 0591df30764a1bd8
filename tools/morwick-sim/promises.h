#pragma once
// What the system promises, checked after a run from its trace.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/scenario.h"
#include "sim/handset.h"

namespace morwick::tool {

struct PromiseFailure {
  std::string promise;          // its short name, e.g. "no-defect"
  std::string detail;           // what was seen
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

PromiseReport CheckPromises(const sim::Handset& handset, const Scenario& scenario);

}  // namespace morwick::tool
