// Any summary files handed to explore-merge are added up or refused with status 2 and a
// message, never a crash, an exception that escapes or a sanitizer report; a file past the
// summaries' size limit (grown as fuzz_input.h says) is refused unread. The input is one or two
// summaries, separated by the first NUL byte; the total goes to standard output only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "morwick-sim/cli.h"
#include "morwick-sim/explore.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  std::vector<std::string_view> parts = {input.substr(0, split)};
  if (split != std::string_view::npos) parts.push_back(input.substr(split + 1));
  std::vector<std::string> paths;
  bool tooLarge = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string bytes =
        fuzz_input::Bytes(reinterpret_cast<const std::uint8_t*>(parts[i].data()), parts[i].size(),
                          morwick::tool::kMaxSummaryBytes);
    tooLarge = tooLarge || bytes.size() > morwick::tool::kMaxSummaryBytes;
    paths.push_back(fuzz_input::WriteFile("summary" + std::to_string(i) + ".json", bytes,
                                          morwick::tool::kMaxSummaryBytes));
  }
  const int status =
      morwick::tool::RunGuarded([&] { return morwick::tool::ExploreMerge(paths, ""); });
  Check(status == 0 || status == 1 || status == 2);
  if (tooLarge) Check(status == 2);
  return 0;
}
