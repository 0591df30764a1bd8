// The program's entry: one start, one lifecycle.
#include "app/program.h"
#include "app/resident.h"
#include "records.h"

namespace morwick::app {

namespace {
int MorwickMain(HINSTANCE, HINSTANCE, LPWSTR commandLine, int) {
  return RunResidentLifecycle(commandLine);
}
void* CreateRecords() {
  return new ProgramRecords();
}
void DestroyRecords(void* records) {
  delete static_cast<ProgramRecords*>(records);
}
}  // namespace

const ProgramImage kMorwickImage{&MorwickMain, &CreateRecords, &DestroyRecords};

}  // namespace morwick::app
