#pragma once
// The result table: one line per observation, "case: step: value", written the same way by the
// Win32 build under Wine and by the simulated handset, so that the two tables compare with diff.
//
// Only a case's own thread records; workers keep their results in their parameter block, read
// after they have been joined.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "conformance/platform_names.h"

namespace conformance {

struct Case {
  const char* name;  // "<group>.<case>"; the group is what a side may leave out as a whole
  void (*run)();
};

std::span<const Case> KernelCases();
std::span<const Case> WindowCases();

// Runs each case in turn, collecting its lines.
void RunCases(std::span<const Case> cases);
const std::vector<std::string>& Lines();

void Record(const char* step, long long value);
void Record(const char* step, const char* text);

// Real time on Windows drifts with the host's load; virtual time on the handset is exact, so
// there the tolerance is none.
bool ElapsedOk(DWORD elapsedMs, DWORD expectedMs);

// Makes a call that the handset reports as a defect of the program (a careful platform's check
// that Win32 does not make). Elsewhere the call runs as it is.
void BeginExpectedDefect();
void EndExpectedDefect();
template <class Call>
auto ExpectingDefect(Call call) {
  BeginExpectedDefect();
  auto result = call();
  EndExpectedDefect();
  return result;
}

}  // namespace conformance
