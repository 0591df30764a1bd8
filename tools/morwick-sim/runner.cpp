/*
 * Builds a simulated handset from a scenario's setup, plays the scenario's steps on it in order
 * and closes the trace with how the run ended. RunScenario first settles what makes the schedule's
 * choices, then has MakeHandset install the program, registry values, faults and devices before
 * the first step runs. For each step it advances the handset to the step's time, records the step
 * with its source line, and only then applies it. The outcome owns the handset, so callers can
 * still inspect it and its trace after the run.
 */
#include "morwick-sim/runner.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "app/program.h"
#include "morwick-sim/choice_list.h"
#include "morwick-sim/handset_driver.h"
#include "morwick-sim/pct.h"
#include "morwick-sim/verbs.h"
#include "sim/registry/registry.h"
#include "sim/seeded_random.h"
#include "sim/trace.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

// Where each line of the scenario's text begins, found once: a step's line is then taken
// without reading the text from its start again, which made a long scenario's run quadratic.
std::vector<std::size_t> LineStarts(std::string_view source) {
  // The first entry is there even for empty text, so LineText can take size() - 1. "ab\ncd" gives
  // {0, 3}.
  std::vector<std::size_t> starts{0};
  for (std::size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\n') starts.push_back(i + 1);
  }
  return starts;
}

std::string LineText(std::string_view source, const std::vector<std::size_t>& starts, int line) {
  std::size_t index = line >= 1 ? static_cast<std::size_t>(line - 1) : 0;
  std::size_t start = starts[std::min(index, starts.size() - 1)];
  std::size_t end = source.find('\n', start);
  std::string text(
      source.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
  while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t')) {
    text.pop_back();
  }
  auto first = text.find_first_not_of(" \t");
  return first == std::string::npos ? std::string() : text.substr(first);
}

}  // namespace

// Folds only ASCII A to Z. The four-iterator std::equal also compares lengths, so a path that
// merely begins with the program's path does not match.
bool StartsTheProgram(const step::Run& run) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  const std::u16string_view program(app::kMorwickPath);
  return std::equal(run.path.begin(), run.path.end(), program.begin(), program.end(),
                    [&](char16_t a, char16_t b) { return lower(a) == lower(b); });
}

// Works on a copy. The steps that stay keep their source positions, so they are still recorded
// with the right line of the unchanged text.
Scenario WithoutProgram(const Scenario& scenario) {
  Scenario out = scenario;
  std::erase_if(out.steps, [](const Step& step) {
    const auto* run = StepAs<step::Run>(step.action);
    return run != nullptr && StartsTheProgram(*run);
  });
  return out;
}

std::unique_ptr<sim::Handset> MakeHandset(const ScenarioSetup& setup, const RunOptions& options,
                                          sim::Chooser* chooser) {
  sim::HandsetOptions handsetOptions;
  handsetOptions.seed = options.seed ? options.seed : setup.seed;
  handsetOptions.chooser = chooser ? chooser : options.chooser;
  handsetOptions.faultPlan = options.faultPlan;
  handsetOptions.tickStart = setup.tickStart;
  handsetOptions.ownerIsThreadsProcess = setup.ownership == Ownership::kThread;
  auto handset = std::make_unique<sim::Handset>(handsetOptions);
  handset->RegisterProgram(app::kMorwickPath,
                           options.program ? *options.program : app::kMorwickImage);
  for (const auto& value : setup.registry) {
    handset->Get<sim::Registry>().Set(value.root, value.key, value.valueName, value.data);
  }
  for (const auto& rule : setup.failures) handset->faults().Add(ToFaultRule(rule));
  // Seeded faults need a seed as well as a rate: without one, faultRate has no effect. They draw
  // on the same seed as the handset.
  if (options.faultRate > 0 && handsetOptions.seed) {
    handset->faults().AddSeeded(*handsetOptions.seed, options.faultRate, options.contractFaults);
  }
  SetUpDevices(*handset, setup);
  return handset;
}

RunOutcome RunScenario(const Scenario& scenario, std::string_view sourceText,
                       const RunOptions& options) {
  RunOutcome outcome;
  std::unique_ptr<sim::Chooser> choices;
  const std::optional<std::uint64_t> seed = options.seed ? options.seed : scenario.setup.seed;
  // The caller's chooser wins, then the scenario's choices, then PCT. If none applies, `choices`
  // stays null and MakeHandset falls back on options.chooser.
  if (!options.chooser && scenario.setup.choices) {
    choices = std::make_unique<ChoiceList>(*scenario.setup.choices);
  } else if (!options.chooser && options.pctDepth > 0 && seed) {
    // The change points fall among the choice points the default schedule meets.
    ChoiceList counter({});
    // A trial run of the same scenario, only to collect choice positions. Its own chooser is set,
    // so the nested call takes neither branch here and cannot recurse further.
    RunOptions counting;
    counting.chooser = &counter;
    counting.keepTrace = false;
    counting.program = options.program;
    counting.quietLimitMs = options.quietLimitMs;
    RunScenario(scenario, sourceText, counting);
    choices = std::make_unique<PctChooser>(*seed, options.pctDepth, counter.Positions());
  }
  outcome.handset = MakeHandset(scenario.setup, options, choices.get());
  // The handset already holds the raw pointer. Moving the unique_ptr leaves the chooser where it
  // is, and it must live on with the handset after this function returns.
  if (choices) outcome.handset->KeepChooser(std::move(choices));
  outcome.seed = options.seed ? options.seed : scenario.setup.seed;
  sim::Handset& handset = *outcome.handset;
  if (options.onHandset) options.onHandset(handset);
  if (options.streamTrace) handset.trace().StreamTo(options.streamTrace);
  if (!options.keepTrace) handset.trace().KeepNone();
  bool ended = false;
  const std::vector<std::size_t> lineStarts = LineStarts(sourceText);
  for (const Step& step : scenario.steps) {
    // Asked before the clock moves, so a stopped run stays at the time it had reached and the step
    // is not recorded.
    if (options.stopBefore && options.stopBefore()) {
      outcome.stoppedEarly = ended = true;
      break;
    }
    handset.RunUntil(step.timeMs);
    if (options.beforeStep) options.beforeStep(handset);
    handset.Event(sim::event::kStep,
                  sim::Fields{{"line", step.pos.line},
                              {"text", LineText(sourceText, lineStarts, step.pos.line)}});
    // The end step is already in the trace here, but it is never applied.
    if (std::holds_alternative<step::End>(step.action)) {
      ended = true;
      break;
    }
    // Comes before ApplyStep, so what the unlock sets off counts towards the new cycle.
    if (options.faultPlan && std::holds_alternative<step::Unlock>(step.action)) {
      options.faultPlan->NewLockCycle();
    }
    ApplyStep(handset, step.action);
    handset.RunReady();
  }
  const char* endedBy = outcome.stoppedEarly ? "stopped" : "end step";
  if (!ended) {
    // The limit runs from the last step, not from the start: a last step at 5000 ms with the
    // default limit gives 3605000 ms.
    std::uint64_t last = scenario.steps.empty() ? 0 : scenario.steps.back().timeMs;
    outcome.stoppedByLimit = !handset.RunUntilQuiet(last + options.quietLimitMs);
    if (outcome.stoppedByLimit) {
      handset.Event(sim::event::kRunLimit, sim::Json{{"afterMs", options.quietLimitMs}});
    }
    endedBy = outcome.stoppedByLimit ? "limit" : "quiet";
  }
  // Handles the programs still running hold at the end: what the summary counts for them.
  sim::Json openHandles = sim::Json::object();
  for (const auto& process : handset.Processes()) {
    if (process->isProgram && !process->ended) {
      openHandles[std::to_string(process->id)] = handset.OpenHandles(*process);
    }
  }
  // "quiet": nothing was left to happen, so whatever has not happened by now never will.
  sim::Json fields{{"by", endedBy}};
  if (!openHandles.empty()) fields["openHandles"] = openHandles;
  handset.Event(sim::event::kRunEnd, fields);
  // The stream ends here, with the calls that never returned; the handset's end is not traced.
  if (options.streamTrace) handset.trace().EndStream();
  return outcome;
}

}  // namespace morwick::tool
