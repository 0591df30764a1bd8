// Any command line of morwick-sim is read and checked, up to where the tool would begin its
// work, with status 0 (it would go on, or printed its help or version) or 2 (refused, with a
// message): never another status, an exception that escapes, a crash or a sanitizer report.
// Nothing is read, opened or run. The input's bytes are the arguments, separated by NUL bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "morwick-sim/cli.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

int CheckOnce(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return morwick::tool::CheckCommandLine(static_cast<int>(argv.size() - 1), argv.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> arguments = {"morwick-sim"};
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      arguments.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  if (size > 0) arguments.push_back(current);
  const int status = CheckOnce(arguments);
  Check(status == 0 || status == 2);
  // The same line is read the same way again: nothing of one reading is kept for the next.
  Check(CheckOnce(arguments) == status);
  return 0;
}
