// Our configuration reader over each file named on the command line, printed as the Win32
// walk (msxml_reader.cpp) prints its list: libxml2 on the host, the XML document object in the
// Windows build (win32/).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_document.h"
#include "conformance/class_line.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: morwick-config-print FILE...\n");
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    // A file that cannot be read gives an empty list, as on the handset.
    std::ifstream file(argv[i], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    std::vector<WString> classes;
    morwick::config::AppendDoNotSuspendClasses(bytes.data(), bytes.size(), classes);
    std::printf("%s\n", conformance::FileLine(argv[i], classes.size()).c_str());
    for (const auto& name : classes) {
      std::printf("%s\n", conformance::ClassLine(std::u16string(name.begin(), name.end())).c_str());
    }
  }
  return 0;
}
