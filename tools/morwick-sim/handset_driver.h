#pragma once
// The scenario's setup applied to the handset's families; its steps are applied by their rows
// of the verb table (verbs.h).
#include "morwick-sim/scenario.h"
#include "sim/faults.h"
#include "sim/handset.h"

namespace morwick::tool {

// Creates the handset's own software and applies the setup lines that concern it.
void SetUpDevices(sim::Handset& handset, const ScenarioSetup& setup);
// A `fail` line as the handset's fault rule.
sim::FaultRule ToFaultRule(const FailRule& rule);

}  // namespace morwick::tool
