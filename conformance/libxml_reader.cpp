// Our configuration reader over each file named on the command line, printed as the Win32
// reader prints its list.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_document.h"
#include "conformance/class_line.h"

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
    std::vector<std::u16string> classes;
    AppendDoNotSuspendClasses(bytes.data(), bytes.size(), classes);
    std::printf("%s\n", conformance::FileLine(argv[i], classes.size()).c_str());
    for (const auto& name : classes) std::printf("%s\n", conformance::ClassLine(name).c_str());
  }
  return 0;
}
