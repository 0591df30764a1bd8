#pragma once
// The scenario's verbs, applied to the handset's families.
#include "morwick-sim/scenario.h"
#include "sim/handset.h"

namespace morwick::tool {

// Creates the handset's own software and applies the setup lines that concern it.
void SetUpDevices(sim::Handset& handset, const ScenarioSetup& setup);
// Applies one step (not `fail`, `registry` or `end`, which the runner handles).
void ApplyStep(sim::Handset& handset, const StepAction& action);

}  // namespace morwick::tool
