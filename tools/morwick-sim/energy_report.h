#pragma once
// The report page: a run's lanes on one time axis and the battery's charge over time with and
// without the program, in one self-contained HTML file (no network, no external script).
#include <string>
#include <string_view>
#include <vector>

#include "morwick-sim/energy.h"
#include "morwick-sim/power_profile.h"
#include "sim/trace.h"

namespace morwick::tool {

// `with` must have been estimated with its lanes kept, from `lines`.
std::string RenderEnergyReport(std::string_view title, const sim::TraceLines& lines,
                               const EnergyEstimate& with, const EnergyEstimate& without,
                               const PowerProfile& profile);

}  // namespace morwick::tool
