#pragma once
#include <string>
#include <string_view>

namespace morwick_sim {
// The tool's version, as `--version` prints it.
std::string_view Version();
// The path the tool was run by (its argv[0]), for the command lines it prints to be run again:
// "morwick-sim" until told otherwise.
const std::string& InvokedAs();
void SetInvokedAs(std::string path);
}  // namespace morwick_sim
