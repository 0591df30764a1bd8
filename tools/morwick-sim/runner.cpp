#include "morwick-sim/runner.h"

#include <algorithm>
#include <type_traits>
#include <vector>

#include "app/program.h"
#include "morwick-sim/handset_driver.h"
#include "morwick-sim/verbs.h"
#include "sim/registry/registry.h"
#include "sim/seeded_random.h"
#include "sim/trace.h"

namespace morwick::tool {

namespace {

// The scenario's lines, found once, so that each step's text costs the step's own line only.
class LineIndex {
 public:
  explicit LineIndex(std::string_view source) : source_(source) {
    starts_.push_back(0);
    for (std::size_t i = 0; i < source.size(); ++i) {
      if (source[i] == '\n') starts_.push_back(i + 1);
    }
  }

  // The line's text without its surrounding blanks; a line past the end reads as the last.
  std::string Text(int line) const {
    std::size_t index = line < 1 ? 0 : std::min<std::size_t>(line, starts_.size()) - 1;
    std::size_t start = starts_[index];
    std::size_t end = source_.find('\n', start);
    std::string_view text =
        source_.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    while (!text.empty() && (text.back() == '\r' || text.back() == ' ' || text.back() == '\t'))
      text.remove_suffix(1);
    auto first = text.find_first_not_of(" \t");
    return first == std::string_view::npos ? std::string() : std::string(text.substr(first));
  }

 private:
  std::string_view source_;
  std::vector<std::size_t> starts_;
};

// Seeded faults: each call class gets its own rate and its own stream of decisions, both
// derived from the seed by hashing in the class's name (and the call's), so that adding a class
// leaves the others' draws unchanged, and a run costs a few mixes to seed them all.
void AddSeededFaults(sim::Handset& handset, std::uint64_t seed, double maxRate) {
  using sim::SubStream;
  for (const auto& faultClass : FaultClasses()) {
    std::uint64_t classKey = sim::StableHash(faultClass.name);
    double rate = SubStream(SubStream::Derive(seed, {classKey, 1})).Unit() * maxRate;
    for (const char* call : faultClass.calls) {
      handset.faults().SetRate(call, rate,
                               SubStream::Derive(seed, {classKey, sim::StableHash(call), 2}));
    }
  }
}

}  // namespace

const std::vector<FaultClass>& FaultClasses() {
  static const std::vector<FaultClass> classes = {
      {"event creation", {"CreateEventW"}},
      {"mutex creation", {"CreateMutexW"}},
      {"thread creation", {"CreateThread"}},
      {"queue creation", {"CreateMsgQueue", "RequestPowerNotifications"}},
      {"process creation", {"CreateProcessW"}},
      {"registry reads", {"RegistryGetDWORD"}},
      {"registry writes", {"RegistrySetDWORD"}},
      {"remote access",
       {"RasEnumConnections", "RasGetLinkStatistics", "RasGetConnectStatus", "RasHangUp"}},
      {"IP helper", {"GetInterfaceInfo", "GetIfEntry"}},
      {"device queries", {"CreateFileW", "DeviceIoControl"}},
      {"heap allocations", {"LocalAlloc"}},
      {"window lookups", {"FindWindowW"}},
  };
  return classes;
}

std::unique_ptr<sim::Handset> MakeHandset(const ScenarioSetup& setup, const RunOptions& options) {
  sim::HandsetOptions handsetOptions;
  handsetOptions.seed = options.seed ? options.seed : setup.seed;
  handsetOptions.tickStart = setup.tickStart;
  handsetOptions.ownerIsThreadsProcess = setup.ownership == Ownership::kThread;
  auto handset = std::make_unique<sim::Handset>(handsetOptions);
  handset->RegisterProgram(kMorwickPath, options.program ? *options.program : kMorwickImage);
  for (const auto& value : setup.registry)
    handset->Get<sim::Registry>().Set(value.root, value.key, value.valueName, value.data);
  for (const auto& rule : setup.failures) handset->faults().Add(ToFaultRule(rule));
  if (options.faultRate > 0 && handsetOptions.seed)
    AddSeededFaults(*handset, *handsetOptions.seed, options.faultRate);
  SetUpDevices(*handset, setup);
  return handset;
}

RunOutcome RunScenario(const Scenario& scenario, std::string_view sourceText,
                       const RunOptions& options) {
  RunOutcome outcome;
  outcome.handset = MakeHandset(scenario.setup, options);
  outcome.seed = options.seed ? options.seed : scenario.setup.seed;
  sim::Handset& handset = *outcome.handset;
  if (options.streamTrace) handset.trace().StreamTo(options.streamTrace);
  if (!options.keepTrace) handset.trace().KeepNone();
  bool ended = false;
  const LineIndex lines(sourceText);
  for (const Step& step : scenario.steps) {
    handset.RunUntil(step.timeMs);
    const std::string text = lines.Text(step.pos.line);
    handset.Event("step", sim::Fields{{"line", step.pos.line}, {"text", text}});
    if (std::holds_alternative<step::End>(step.action)) {
      ended = true;
      break;
    }
    ApplyStep(handset, step.action);
    handset.RunReady();
  }
  const char* endedBy = "end step";
  if (!ended) {
    std::uint64_t last = scenario.steps.empty() ? 0 : scenario.steps.back().timeMs;
    outcome.stoppedByLimit = !handset.RunUntilQuiet(last + options.quietLimitMs);
    if (outcome.stoppedByLimit)
      handset.Event("run-limit", sim::Json{{"afterMs", options.quietLimitMs}});
    endedBy = outcome.stoppedByLimit ? "limit" : "quiet";
  }
  // Handles the programs still running hold at the end: what the summary counts for them.
  sim::Json openHandles = sim::Json::object();
  for (const auto& process : handset.Processes()) {
    if (process->isProgram && !process->ended)
      openHandles[std::to_string(process->id)] = handset.OpenHandles(*process);
  }
  // "quiet": nothing was left to happen, so whatever has not happened by now never will.
  sim::Json fields{{"by", endedBy}};
  if (!openHandles.empty()) fields["openHandles"] = openHandles;
  handset.Event("run-end", std::move(fields));
  // The stream ends here, with the calls that never returned; the handset's end is not traced.
  if (options.streamTrace) handset.trace().EndStream();
  return outcome;
}

}  // namespace morwick::tool
