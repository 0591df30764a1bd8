/*
 * Walks a command line once, left to right, and collects the tokens that match no known option,
 * each with a hint drawn from the same name list.
 */
#include "morwick-sim/program_tokens.h"

#include "morwick-sim/suggest.h"

namespace morwick::tool {

const std::vector<std::string_view>& ProgramOptionNames() {
  static const std::vector<std::string_view> names = {
      "/keylock", "/klsuspend",   "/klscreenoff",    "/klforce", "/denwa10key",
      "/notify",  "/notify_fail", "/wlan_reconnect", "/w",       "/i",
  };
  return names;
}

std::vector<IgnoredToken> IgnoredProgramTokens(std::string_view commandLine) {
  const auto& names = ProgramOptionNames();
  std::vector<IgnoredToken> ignored;
  bool valueNext = false;
  std::size_t at = 0;
  while (at < commandLine.size()) {
    if (commandLine[at] == ' ') {
      ++at;
      continue;
    }
    // For the last token find gives npos, which min cuts to the line's length.
    const std::size_t end = std::min(commandLine.find(' ', at), commandLine.size());
    const std::string_view token = commandLine.substr(at, end - at);
    at = end;
    // A value is skipped whatever it looks like: "/w /foo /bar" reports only "/bar".
    if (valueNext) {
      valueNext = false;
      continue;
    }
    if (token == "/w" || token == "/i") {
      valueNext = true;
      continue;
    }
    bool known = false;
    // The match is exact, case included, so "/KeyLock" counts as unknown.
    for (const std::string_view name : names) known = known || name == token;
    if (!known) ignored.push_back({std::string(token), DidYouMean(token, names)});
  }
  return ignored;
}

}  // namespace morwick::tool
