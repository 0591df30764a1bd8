/*
 * Checks a run's trace against the promises: both the plain and the windowed form of CheckPromises
 * build one Judge for the call and run it once. The form that takes the handset goes through the
 * plain one, adding the registry's values. PromiseNames reads the promise table instead.
 */
#include "morwick-sim/promises.h"

#include "morwick-sim/judge/judge.h"
#include "morwick-sim/judge/promise_table.h"
#include "morwick-sim/trace_facts.h"
#include "sim/registry/registry.h"

namespace morwick::tool {

namespace {

constexpr char16_t kTimeoutsKey16[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";

}  // namespace

const std::vector<std::string>& PromiseNames() {
  static const std::vector<std::string> names = [] {
    // One row may carry several names; they are laid out flat in table order, once, at the first
    // call.
    std::vector<std::string> all;
    for (const PromiseRow& row : PromiseTable()) {
      all.insert(all.end(), row.names.begin(), row.names.end());
    }
    return all;
  }();
  return names;
}

FinalState FinalStateOf(sim::Handset& handset) {
  const auto& registry = handset.Get<sim::Registry>();
  FinalState state;
  state.acSuspendTimeout = registry.Get(kTimeoutsRoot, kTimeoutsKey16, u"ACSuspendTimeout");
  state.battSuspendTimeout = registry.Get(kTimeoutsRoot, kTimeoutsKey16, u"BattSuspendTimeout");
  return state;
}

PromiseReport CheckPromises(const sim::TraceLines& lines, const Scenario& scenario,
                            const std::optional<FinalState>& final) {
  return Judge(lines, scenario, final).Run();
}

PromiseReport CheckPromises(const sim::TraceLines& lines, const Scenario& scenario,
                            const std::optional<FinalState>& final, const PromiseCarry* in,
                            std::size_t handOffAt, PromiseCarry* out) {
  return Judge(lines, scenario, final, in, handOffAt, out).Run();
}

// Reads the registry as it is at this moment, so it belongs after the run: time-outs changed later
// would be judged as the final ones.
PromiseReport CheckPromises(sim::Handset& handset, const Scenario& scenario) {
  return CheckPromises(handset.trace().Lines(), scenario, FinalStateOf(handset));
}

}  // namespace morwick::tool
