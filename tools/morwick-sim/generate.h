#pragma once
// Scenarios written from a seed, and their shrinking. A generated story mixes every kind of
// step with weights chosen by the seed, and each seed turns some kinds off altogether (a
// "swarm"), so that rare combinations come up densely somewhere. The same seed gives the same
// text, byte for byte, on every standard library.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace morwick::tool {

// One line of a generated scenario: a setup line (no time) or a step.
struct GeneratedLine {
  std::optional<std::uint64_t> ms;  // the step's time; none for a setup line
  std::vector<std::string> tokens;  // as written (quoted where needed)
  std::string body;                 // a `file ... <<TAG` text, with its end line; else empty
  bool operator==(const GeneratedLine&) const = default;
};

struct GeneratedScenario {
  std::uint64_t seed = 0;
  std::vector<GeneratedLine> setup;
  std::vector<GeneratedLine> steps;  // in time order
  bool operator==(const GeneratedScenario&) const = default;
};

GeneratedScenario Generate(std::uint64_t seed);

// Every verb of the scenario language as the generator treats it: `notWritten` is null for a
// verb that stories are written with, else why none is. A verb added to the language is either
// written by the generator or listed here with its reason.
struct GeneratorVerb {
  std::string_view verb;
  const char* notWritten;
};
std::span<const GeneratorVerb> GeneratorVerbs();

// The scenario's text; `comment` (one or more lines) goes at the top as # lines.
std::string Render(const GeneratedScenario& scenario, const std::string& comment = {});

// Times as the scenario language writes them: "2", "2.5", "2.125".
std::string SecondsText(std::uint64_t ms);

// Shrinks `scenario` while `stillFails` holds for the candidate: drops steps (in halves, then
// quarters, down to single lines) and setup lines, merges the times of neighbouring steps,
// drops arguments of starts, lowers numbers. Stops at a fixed point or after `maxTries`
// candidates. `tries` (when given) counts the candidates run.
GeneratedScenario Shrink(const GeneratedScenario& scenario,
                         const std::function<bool(const GeneratedScenario&)>& stillFails,
                         std::size_t maxTries = 4000, std::size_t* tries = nullptr);

}  // namespace morwick::tool
