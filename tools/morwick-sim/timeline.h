#pragma once
// The timeline: a run as a person reads it. One line per event that matters, with the virtual
// time, who acted and what happened in plain words, then a summary per process.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace morwick::tool {

class RunModel;

std::string RenderTimeline(const sim::TraceLines& lines);

// What trace line `index` says in plain words, or nothing when it is noise to a reader.
std::optional<std::string> DescribeLine(const RunModel& model, std::size_t index);

// Virtual time as mm:ss.mmm. Minutes run on past 59 ("61:02.003") rather than turning into
// hours, so that a time reads the same way wherever it falls in a long run.
std::string FormatTime(std::uint64_t ms);

}  // namespace morwick::tool
