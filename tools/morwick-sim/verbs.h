#pragma once
// The scenario's verbs, one table (verbs.cpp): each verb's name, where it may stand, how its
// line is read and what its step does to the handset. The parser knows a verb only through
// the table, and every step type has exactly one row, or the tool does not compile.
#include <span>
#include <string_view>

#include "morwick-sim/scenario.h"

namespace sim {
class Handset;
}

namespace morwick::tool {

class VerbLine;

enum class Where {
  kSetup,  // before the first step, without a time
  kStep,   // with a time
  kBoth,   // either: as a setup line it applies before time 0
};

struct Verb {
  std::string_view name;
  Where where;
  // Reads a setup line into the line's setup; null for a step only.
  void (*parseSetup)(VerbLine& line);
  // Reads a step; null for a setup line only.
  StepAction (*parseStep)(VerbLine& line);
};

// Every verb: those that may be setup lines first, then the steps.
std::span<const Verb> Verbs();
// Null for a word that is no verb.
const Verb* FindVerb(std::string_view name);

// What a step does to the handset, from its row. `end` does nothing: the runner stops there.
void ApplyStep(sim::Handset& handset, const StepAction& action);

}  // namespace morwick::tool
