#pragma once
#include <string_view>

namespace morwick_sim {
// The tool's version, as `--version` prints it.
std::string_view Version();
}  // namespace morwick_sim
