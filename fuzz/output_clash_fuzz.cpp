// The check that no output of the tool names one of its inputs, or a file another output names,
// held to what the tool promises whatever the names: an output with the name of an input, or two
// outputs with one name, are refused, unless the name is a device (which takes every write) or
// "-" (standard output, which two outputs may not share either). The input's lines are the
// names, "o" or "i" first for an output or an input; the names lie in a scratch folder holding
// a regular file "a", a link "l" to it and a folder "d".
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "morwick-sim/output_file.h"

namespace {

namespace fs = std::filesystem;
using morwick::tool::NamedPath;

void Check(bool condition) {
  if (!condition) std::abort();
}

const std::string& Folder() {
  static const std::string folder = [] {
    const std::string& made = fuzz_input::Folder();
    fuzz_input::WriteFile("a", "x");
    std::error_code error;
    fs::create_directory(made + "/d", error);
    fs::create_symlink(made + "/a", made + "/l", error);
    return made;
  }();
  return folder;
}

// A name whose two mentions are sure to be one file once written: not there yet, or a regular
// file.
bool OneFile(const std::string& path) {
  std::error_code error;
  const fs::file_status status = fs::status(path, error);
  return !fs::exists(status) || fs::is_regular_file(status);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<NamedPath> outputs, inputs;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  while (!text.empty()) {
    const std::size_t end = std::min(text.find('\n'), text.size());
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(std::min(end + 1, text.size()));
    if (line.empty() || line.find('\0') != std::string_view::npos) continue;
    const std::string name(line.substr(1));
    const std::string path = name == "-" ? name : Folder() + "/" + name;
    if (line[0] != 'o' && line[0] != 'i') continue;
    const bool output = line[0] == 'o';
    std::vector<NamedPath>& list = output ? outputs : inputs;
    list.push_back({(output ? "--out" : "input ") + std::to_string(list.size()), path});
  }
  const std::optional<std::string> clash = morwick::tool::FindOutputClash(outputs, inputs);
  Check(clash == morwick::tool::FindOutputClash(outputs, inputs));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    const std::string& path = outputs[i].path;
    for (const NamedPath& input : inputs) {
      if (path != "-" && input.path == path && OneFile(path)) Check(clash.has_value());
    }
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (path == "-" && outputs[j].path == "-") Check(clash.has_value());
      if (path != "-" && outputs[j].path == path && OneFile(path)) Check(clash.has_value());
      // A link and the file it names are one file.
      if ((path == Folder() + "/a" && outputs[j].path == Folder() + "/l") ||
          (path == Folder() + "/l" && outputs[j].path == Folder() + "/a")) {
        Check(clash.has_value());
      }
    }
  }
  return 0;
}
