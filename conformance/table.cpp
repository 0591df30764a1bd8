#include "conformance/table.h"

namespace conformance {

namespace {
std::vector<std::string> lines;
const char* current = "";
}  // namespace

void RunCases(std::span<const Case> cases) {
  for (const Case& c : cases) {
    current = c.name;
    c.run();
  }
  current = "";
}

const std::vector<std::string>& Lines() {
  return lines;
}

void Record(const char* step, long long value) {
  lines.push_back(std::string(current) + ": " + step + ": " + std::to_string(value));
}

void Record(const char* step, const char* text) {
  lines.push_back(std::string(current) + ": " + step + ": " + text);
}

bool ElapsedOk(DWORD elapsedMs, DWORD expectedMs) {
#ifdef _WIN32
  // A wait may end up to one tick of the coarse clock early, and late by what the host's load
  // adds.
  constexpr long long kEarlyMs = 16;
  constexpr long long kLateMs = 500;
  long long elapsed = elapsedMs;
  long long expected = expectedMs;
  return elapsed >= expected - kEarlyMs && elapsed <= expected + kLateMs;
#else
  return elapsedMs == expectedMs;
#endif
}

#ifdef _WIN32
void BeginExpectedDefect() {}
void EndExpectedDefect() {}
#endif

}  // namespace conformance
