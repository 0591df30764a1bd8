#pragma once
// Runs a test's code as a process whose records are the program's own, so that the
// program's routines (State(), Options()) can be called from it as from the real entry.
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "platform/program.h"
#include "records.h"
#include "sim/handset.h"

namespace testing_support {

using ProgramBody = std::function<int()>;

inline std::mutex& BodiesMutex() {
  static std::mutex mutex;
  return mutex;
}
inline std::map<void*, ProgramBody>& Bodies() {
  static std::map<void*, ProgramBody> bodies;
  return bodies;
}
inline thread_local ProgramBody* pendingProgramBody = nullptr;

inline void* CreateProgramBodyRecords() {
  auto* records = new morwick::ProgramRecords();
  std::lock_guard lock(BodiesMutex());
  Bodies()[records] = std::move(*pendingProgramBody);
  return records;
}
inline void DestroyProgramBodyRecords(void* records) {
  {
    std::lock_guard lock(BodiesMutex());
    Bodies().erase(records);
  }
  delete static_cast<morwick::ProgramRecords*>(records);
}
inline int ProgramBodyEntry(HINSTANCE, HINSTANCE, LPWSTR, int) {
  ProgramBody* body;
  {
    std::lock_guard lock(BodiesMutex());
    body = &Bodies()[CurrentProcessRecords()];
  }
  return (*body)();
}

// Starts `body` as a process of a program registered under `path` (Morwick's own file name by
// default, so that the trace reads as the program's); `setup` may fill the records first.
inline sim::Process* StartProgramBody(sim::Handset& handset, ProgramBody body,
                                      const std::u16string& path = u"\\Windows\\Morwick.exe") {
  if (!handset.IsRegistered(path))
    handset.RegisterProgram(path, ProgramImage{&ProgramBodyEntry, &CreateProgramBodyRecords,
                                               &DestroyProgramBodyRecords});
  pendingProgramBody = &body;
  sim::Process* process = handset.StartProgram(path, u"");
  pendingProgramBody = nullptr;
  return process;
}

inline morwick::ProgramRecords& RecordsOf(sim::Process* process) {
  return *static_cast<morwick::ProgramRecords*>(process->records);
}

}  // namespace testing_support
