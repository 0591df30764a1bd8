#pragma once
// Runs a test's own code as a program on a simulated handset.
#include <functional>
#include <string>
#include <utility>

#include "platform/program.h"
#include "sim/handset.h"

namespace testing_support {

using Body = std::function<int(const std::u16string& commandLine)>;

struct BodyRecords {
  Body body;
};

inline thread_local Body* pendingBody = nullptr;

inline void* CreateBodyRecords() {
  return new BodyRecords{std::move(*pendingBody)};
}
inline void DestroyBodyRecords(void* records) {
  delete static_cast<BodyRecords*>(records);
}
inline int BodyEntry(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  auto* records = static_cast<BodyRecords*>(CurrentProcessRecords());
  return records->body(commandLine ? std::u16string(commandLine) : std::u16string());
}

// Starts `body` as a new process of the program registered under `path`.
inline sim::Process* StartBody(sim::Handset& handset, Body body,
                               const std::u16string& path = u"\\Windows\\Test.exe",
                               const std::u16string& commandLine = u"") {
  if (!handset.IsRegistered(path))
    handset.RegisterProgram(path,
                            ProgramImage{&BodyEntry, &CreateBodyRecords, &DestroyBodyRecords});
  pendingBody = &body;
  sim::Process* process = handset.StartProgram(path, commandLine);
  pendingBody = nullptr;
  return process;
}

// One program run on a handset of its own until nothing is left to happen: the set-up most
// kernel tests share. `hs` stays for the test to read (its trace, defects, processes).
struct ProgramRun {
  explicit ProgramRun(Body body, sim::HandsetOptions options = {}) : hs(options) {
    program = StartBody(hs, std::move(body));
    quiet = hs.RunUntilQuiet();
  }
  sim::Handset hs;
  sim::Process* program = nullptr;
  bool quiet = false;  // what RunUntilQuiet said: nothing was left to happen
};

}  // namespace testing_support
