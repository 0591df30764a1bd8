// Any text either parses into a scenario or fails with a positioned ScenarioError; anything
// else (another exception, a crash, a sanitizer report, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morwick-sim/scenario.h"

namespace {

using morwick::tool::ParseScenario;
using morwick::tool::Scenario;
using morwick::tool::ScenarioError;

// ParseScenario gets this name and CheckError rebuilds the error prefix from it, so both must use
// the one constant.
constexpr std::string_view kFileName = "fuzz.scn";

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

// Stands in as the parser's file reader. The entry point catches only ScenarioError, so this
// exception ends the run if it leaves the parser as it is.
std::string NoHostFiles(const std::filesystem::path&) {
  throw std::runtime_error("host files are not read while fuzzing");
}

void CheckScenario(const Scenario& scenario, std::size_t lineCount) {
  std::uint64_t previous = 0;
  for (const auto& step : scenario.steps) {
    // Steps may share a time but not go back: 0, 500, 500 passes, 500, 400 aborts.
    Check(step.timeMs >= previous);
    // The test for at least 1 comes before the cast, so a negative line cannot turn into a huge
    // unsigned one.
    Check(step.pos.line >= 1 && static_cast<std::size_t>(step.pos.line) <= lineCount);
    Check(step.pos.column >= 1);
    previous = step.timeMs;
  }
  for (const auto& step : scenario.steps) {
    if (const auto* key = std::get_if<morwick::tool::step::Key>(&step.action)) {
      Check(key->number >= 1 && key->number <= 12);
    }
  }
}

void CheckError(const ScenarioError& error, std::size_t lineCount) {
  const auto pos = error.pos();
  Check(pos.line >= 1 && static_cast<std::size_t>(pos.line) <= lineCount);
  Check(pos.column >= 1);
  Check(!error.message().empty());
  const std::string prefix = std::string(kFileName) + ":" + std::to_string(pos.line) + ":" +
                             std::to_string(pos.column) + ": ";
  Check(std::string_view(error.what()) == prefix + error.message());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::size_t lineCount = 1;
  for (const char c : text) {
    lineCount += c == '\n' ? 1 : 0;
  }
  try {
    CheckScenario(ParseScenario(text, kFileName, NoHostFiles), lineCount);
  } catch (const ScenarioError& error) {
    CheckError(error, lineCount);
  }
  return 0;
}
