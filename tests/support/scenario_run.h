#pragma once
// Runs a scenario text on a fresh handset with the program installed, as morwick-sim does.
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "sim/handset.h"

namespace testing_support {

struct ScenarioRun {
  morwick::tool::Scenario scenario;
  std::unique_ptr<sim::Handset> handset;
  bool stoppedByLimit = false;
  sim::Handset& operator*() { return *handset; }
  sim::Handset* operator->() { return handset.get(); }
};

// The text of a committed scenario, scenarios/NAME.
inline std::string ReadScenarioFile(const std::string& name) {
  std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/scenarios/" + name, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline ScenarioRun RunScenarioText(const std::string& text,
                                   morwick::tool::RunOptions options = {}) {
  ScenarioRun run;
  run.scenario = morwick::tool::ParseScenario(
      text, "test.scn", [](const std::filesystem::path& path) -> std::string {
        throw std::runtime_error("tests give device files inline: " + path.string());
      });
  auto outcome = morwick::tool::RunScenario(run.scenario, text, options);
  run.handset = std::move(outcome.handset);
  run.stoppedByLimit = outcome.stoppedByLimit;
  return run;
}

// The calls the program made, in order, as "Name" or "Name:firstTextArgument".
inline std::vector<std::string> ProgramCalls(const sim::Handset& handset,
                                             const std::string& proc = "Morwick.exe") {
  std::vector<std::string> out;
  for (const auto& line : handset.trace().Lines()) {
    if (line.isCall && line.proc == proc) out.emplace_back(line.name);
  }
  return out;
}

}  // namespace testing_support
