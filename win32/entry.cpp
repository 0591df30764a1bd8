// The process entry on Windows: the platform's GUI entry calls the program's entry with the
// text that follows the program name. The records are this process's statics.
#include "app/program.h"
#include "records.h"

namespace {
morwick::ProgramRecords records;
}  // namespace

void* CurrentProcessRecords() {
  return &records;
}

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int showCommand) {
  return morwick::app::kMorwickImage.entry(instance, previous, commandLine, showCommand);
}
