// The tables on the simulated handset: the cases run as a program under
// "\Windows\Conformance.exe" and the table is printed as the Win32 build prints it.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <set>
#include <string>

#include "conformance/table.h"
#include "sim/handset.h"

namespace conformance {

namespace {
int expectedDefects = 0;
int defectsBefore = 0;

int Defects() {
  return sim::Handset::Current()->handset->DefectCount();
}

int Entry(HINSTANCE, HINSTANCE, LPWSTR, int) {
  RunCases(KernelCases());
#ifdef MORWICK_CONFORMANCE_WINDOWS
  RunCases(WindowCases());
#endif
  return 0;
}
}  // namespace

void BeginExpectedDefect() {
  defectsBefore = Defects();
}

// One call, one defect: anything else shows in the table as a line Win32 does not have.
void EndExpectedDefect() {
  int seen = Defects() - defectsBefore;
  if (seen != 1) Record("sim_defects", seen);
  expectedDefects += seen;
}

}  // namespace conformance

namespace {

constexpr char16_t kProgramPath[] = u"\\Windows\\Conformance.exe";

// The groups this build runs, for the comparison to leave the others out of the Win32 table.
int PrintGroups() {
  std::set<std::string> groups;
  auto add = [&](std::span<const conformance::Case> cases) {
    for (const auto& c : cases)
      groups.insert(std::string(c.name).substr(0, std::strcspn(c.name, ".")));
  };
  add(conformance::KernelCases());
#ifdef MORWICK_CONFORMANCE_WINDOWS
  add(conformance::WindowCases());
#endif
  for (const auto& group : groups) std::printf("%s\n", group.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* tracePath = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--groups") == 0) return PrintGroups();
    if (std::strcmp(argv[i], "--trace") == 0 && i + 1 < argc) {
      tracePath = argv[++i];
    } else {
      std::fprintf(stderr, "usage: morwick-conformance-sim [--groups] [--trace FILE]\n");
      return 2;
    }
  }

  sim::Handset hs;
  hs.RegisterProgram(kProgramPath, ProgramImage{&conformance::Entry, nullptr, nullptr});
  sim::Process* process = hs.StartProgram(kProgramPath, u"");
  hs.RunUntilQuiet();

  int status = 0;
  for (const auto& line : conformance::Lines()) std::printf("%s\n", line.c_str());
  if (!process->ended) {
    std::printf("sim: the program did not finish\n");
    status = 1;
  }
  int unexpected = hs.DefectCount() - conformance::expectedDefects;
  if (unexpected != 0) {
    std::printf("sim: unexpected defects: %d\n", unexpected);
    for (const auto& line : hs.trace().Lines()) {
      if (line.name == "defect") std::fprintf(stderr, "%s\n", sim::Trace::ToJson(line).c_str());
    }
    status = 1;
  }
  if (tracePath) std::ofstream(tracePath) << hs.trace().ToJsonLines();
  return status;
}
