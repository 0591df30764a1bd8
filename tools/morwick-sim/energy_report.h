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

// `with` and `without` must have been estimated with their lanes kept, from `lines` and
// `withoutLines` (the same scenario run without the program). `comparison`, when not null, is
// a comparison's table (compare.h) drawn on the page too.
std::string RenderEnergyReport(std::string_view title, const sim::TraceLines& lines,
                               const sim::TraceLines& withoutLines, const EnergyEstimate& with,
                               const EnergyEstimate& without, const PowerProfile& profile,
                               const sim::Json& comparison = sim::Json());

}  // namespace morwick::tool
