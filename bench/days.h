#pragma once
// Many days of use from the day scenario, for the figures that must not grow with the run.
#include <cctype>
#include <cstdint>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// The day's text repeated: its start-up lines (everything before the first wake-up) once, then
// its use each day, N x 86400 s later, and the end after the last: a scenario of its own, every
// step on its own line.
inline std::string DaysText(const std::string& dayText, int days) {
  std::istringstream in(dayText);
  std::string startUp, endLine, line;
  std::uint64_t endSeconds = 0;
  bool inUse = false;
  std::vector<std::pair<std::uint64_t, std::string>> useLines;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string first, verb;
    words >> first >> verb;
    bool timed = !first.empty() && std::isdigit(static_cast<unsigned char>(first[0]));
    if (timed && verb == "wake") inUse = true;
    if (timed && verb == "end") {
      endSeconds = std::stoull(first);
      endLine = line.substr(line.find(first) + first.size());
      continue;
    }
    if (!inUse || !timed) {
      if (!inUse) startUp += line + "\n";
      continue;
    }
    useLines.emplace_back(std::stoull(first), line.substr(line.find(first) + first.size()));
  }
  std::string out = startUp;
  for (int d = 0; d < days; ++d) {
    for (const auto& [seconds, rest] : useLines) {
      out += std::to_string(seconds + static_cast<std::uint64_t>(d) * 86400) + rest + "\n";
    }
  }
  out += std::to_string(endSeconds + static_cast<std::uint64_t>(days - 1) * 86400) + endLine + "\n";
  return out;
}

}  // namespace bench
