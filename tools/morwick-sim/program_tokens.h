#pragma once
// What the program makes of its command line, as far as a reader of the timeline needs it:
// which tokens it will ignore. The program splits the line at spaces and ignores every token
// it does not know, without a word; the timeline says so instead, with the option probably
// meant.
#include <string>
#include <string_view>
#include <vector>

namespace morwick::tool {

// The options the program knows; "/w" and "/i" take the next token as their value.
const std::vector<std::string_view>& ProgramOptionNames();

struct IgnoredToken {
  std::string token;
  std::string hint;  // " (did you mean "/keylock"?)" or ""
};

// The tokens of the program's command line (UTF-8) that it ignores, in order.
std::vector<IgnoredToken> IgnoredProgramTokens(std::string_view commandLine);

}  // namespace morwick::tool
