#pragma once
// What the system promises, checked after a run from its trace (and, when the handset is at
// hand, from what its registry holds at the end).
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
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
  // The part of the check that first found each of the two lists' items, in the order the
  // check runs: the reports of the windows of a long run are put together in the order one
  // check of the whole run gives them.
  std::vector<std::uint32_t> notApplicableStage, reachedStage;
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

// What a check of a window of a long run (lines kept from earlier, then the lines from `from`
// on; see chapters.h) takes over from the check of the window before: what the promises on
// the suspend time-outs and on the phone's messages have learnt from the whole run before
// line `from`, which the window no longer holds.
struct PromiseCarry {
  std::size_t from = 0;  // the position in the window's lines where this holds
  // The user's time-outs as the setup, the `registry` steps and the program's write-backs left
  // them.
  std::optional<std::uint32_t> userAc, userBatt;
  bool userValuesLost = false;  // a time-out read or write failed before
  // The index (TraceLine::index) of the last `registry` step of a time-out before.
  std::optional<std::size_t> lastTimeoutStep;
  // Each suspend time-out as the registry holds it, against the user's.
  struct Held {
    std::optional<std::uint32_t> user, held;
    bool off = false;
    std::uint32_t offSinceTick = 0;
    bool applies = true;
  };
  Held ac, batt;
  // Where the program's code first ran on the phone thread, by process (its index).
  std::map<std::uint32_t, std::size_t> firstOnPhoneThread;
  // Messages the program sent its own procedure (window, message, wParam).
  std::vector<std::array<std::string, 3>> ownSent;
  // The handles each instance held at the start of the last key lock it began (removal's own
  // left out), for the comparison with the next lock cycle.
  std::map<std::uint32_t, std::set<std::string>> handlesAtLastLock;
};

// The check of one window: `in` is what the window before handed over (none for the first),
// and `out`, when given, receives what this window hands over at position `handOffAt`.
PromiseReport CheckPromises(const sim::TraceLines& lines, const Scenario& scenario,
                            const std::optional<FinalState>& final, const PromiseCarry* in,
                            std::size_t handOffAt, PromiseCarry* out);
PromiseReport CheckPromises(sim::Handset& handset, const Scenario& scenario);

}  // namespace morwick::tool
