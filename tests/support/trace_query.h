/*
 * Filters a handset's trace by line name into copies, keeping the trace's order; one filter takes
 * events and the other takes calls, so an event and a call of the same name never mix.
 */
#pragma once
// Picking lines out of a handset's trace.
#include <string>
#include <vector>

#include "sim/handset.h"

namespace testing_support {

inline std::vector<sim::TraceLine> Events(const sim::Handset& handset, const std::string& name) {
  std::vector<sim::TraceLine> out;
  for (const auto& line : handset.trace().Lines()) {
    if (!line.isCall && line.name == name) out.push_back(line);
  }
  return out;
}

inline std::vector<sim::TraceLine> Calls(const sim::Handset& handset, const std::string& name) {
  std::vector<sim::TraceLine> out;
  for (const auto& line : handset.trace().Lines()) {
    if (line.isCall && line.name == name) out.push_back(line);
  }
  return out;
}

inline std::vector<std::string> DefectTexts(const sim::Handset& handset) {
  std::vector<std::string> out;
  // Each defect event has to carry a string under "what".
  for (const auto& line : Events(handset, "defect"))
    out.push_back(line.fields["what"].get<std::string>());
  return out;
}

}  // namespace testing_support
