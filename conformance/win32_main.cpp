// The tables on Win32: every group, printed for comparison with the simulated handset's.
#include <cstdio>

#include "conformance/table.h"

int main() {
  conformance::RunCases(conformance::KernelCases());
  conformance::RunCases(conformance::WindowCases());
  for (const auto& line : conformance::Lines()) std::printf("%s\n", line.c_str());
  return 0;
}
