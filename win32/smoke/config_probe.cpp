// The program's own configuration step on Windows: LoadConfiguration reads MorwickConfig.xml
// beside this executable through the XML document object, as Morwick.exe does beside itself.
// Prints the list it read, one class a line as conformance/class_line.h writes them, and then
// whether a window of a listed class exists now.
#include <cstdio>
#include <string>

#include "config/configuration.h"
#include "conformance/class_line.h"
#include "records.h"

namespace {
morwick::ProgramRecords records;
}  // namespace

void* CurrentProcessRecords() {
  return &records;
}

int wmain() {
  const bool read = morwick::config::LoadConfiguration();
  const auto& classes = morwick::State().doNotSuspendClasses;
  std::printf("read %s: %u %s\n", read ? "yes" : "no", static_cast<unsigned>(classes.size()),
              classes.size() == 1 ? "class" : "classes");
  for (const WString& name : classes) {
    std::printf("%s\n", conformance::ClassLine(std::u16string(name.begin(), name.end())).c_str());
  }
  std::printf("running %s\n", morwick::config::IsDoNotSuspendAppRunning() ? "yes" : "no");
  return 0;
}
