// Our configuration reader over each file named on the command line, printed as the Win32
// walk (msxml_reader.cpp) prints its list: libxml2 on the host, the XML document object in the
// Windows build (win32/). With --time N, each file is read N times and only the list's size and
// the time of one reading are printed, so that the two readers' costs can be set side by side.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "config/config_document.h"
#include "conformance/class_line.h"
#include "platform/text.h"

int main(int argc, char** argv) {
  int first = 1;
  long repeat = 0;
  if (argc > 2 && std::strcmp(argv[1], "--time") == 0) {
    repeat = std::strtol(argv[2], nullptr, 10);
    first = 3;
  }
  if (argc <= first || (first == 3 && repeat < 1)) {
    std::fprintf(stderr, "usage: morwick-config-print [--time N] FILE...\n");
    return 2;
  }
  for (int i = first; i < argc; ++i) {
    // A file that cannot be read gives an empty list, as on the handset.
    std::ifstream file(argv[i], std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)),
                                    std::istreambuf_iterator<char>());
    std::vector<WString> classes;
    if (repeat > 0) {
      const auto start = std::chrono::steady_clock::now();
      for (long r = 0; r < repeat; ++r) {
        classes.clear();
        morwick::config::AppendDoNotSuspendClasses(bytes.data(), bytes.size(), classes);
      }
      const std::chrono::duration<double, std::milli> took =
          std::chrono::steady_clock::now() - start;
      std::printf("%s %.3f ms\n", conformance::FileLine(argv[i], classes.size()).c_str(),
                  took.count() / static_cast<double>(repeat));
      continue;
    }
    morwick::config::AppendDoNotSuspendClasses(bytes.data(), bytes.size(), classes);
    std::printf("%s\n", conformance::FileLine(argv[i], classes.size()).c_str());
    for (const auto& name : classes) {
      std::printf("%s\n", conformance::ClassLine(std::u16string(name.begin(), name.end())).c_str());
    }
  }
  return 0;
}
