#include "morwick-sim/chapters.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/trace_facts.h"
#include "sim/handset.h"
#include "sim/trace.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace field = meaning::field;

namespace {

namespace call = sim::call;
namespace event = sim::event;
using sim::TraceLine;

// Awake time with no line of any program before a cut: twice the longest window the promises
// judge (a removed instance's 10 s to end; the override's 3 s in the registry, the power
// manager's 3 s to reload, the one-second polls and the two seconds of the lock path's looks
// are shorter), so that nothing a promise looks back or ahead for straddles the cut.
constexpr std::uint32_t kQuietMarginMs = 20000;

bool TextIs(const sim::TraceValue& value, std::string_view text) {
  return value.is_string() && value.get<std::string_view>() == text;
}

// What the run is doing, learnt line by line as the run goes: enough to tell a quiet moment,
// and which lines from before it later windows still need.
class QuietWatch {
 public:
  explicit QuietWatch(const Scenario& scenario) {
    for (const Step& step : scenario.steps) {
      if (const auto* value = StepAs<RegistryValue>(step.action);
          value && meaning::IsTimeoutsValue(*value)) {
        timeoutStepLines_.insert(step.pos.line);
      }
    }
  }

  // Reads the lines recorded since the last call, up to the first call still in progress that
  // is not a long wait: its line is read once it has returned, so that lines are taken in order.
  void Scan(const sim::Trace& trace) {
    const sim::TraceLines lines = trace.Lines();
    for (auto it = openWaits_.begin(); it != openWaits_.end();) {
      const std::size_t at = trace.PositionOf(*it);
      if (at >= lines.size() || lines[at].index() != *it) {
        it = openWaits_.erase(it);  // not kept: nothing more to learn of it
        continue;
      }
      const TraceLine line = lines[at];
      if (line.returned) {
        Returned(line);
        lastProgramTick_ = line.tick;
        it = openWaits_.erase(it);
      } else {
        ++it;
      }
    }
    for (std::size_t at = trace.PositionOf(next_); at < lines.size(); ++at) {
      const TraceLine line = lines[at];
      next_ = line.index() + 1;
      Process* process = ProcessOf(line.pid);
      if (line.isCall && !line.returned) {
        if (process && process->program && LongWait(*process, line)) {
          openWaits_.insert(line.index());
          continue;
        }
        next_ = line.index();
        scannedAll_ = false;
        return;
      }
      Learn(line, process);
    }
    scannedAll_ = true;
  }

  // The one rule for a cut: the program is quiet. No key lock in force, no override, restore,
  // wake pass, network watch, removal or message box open, no reload signal the power manager
  // has not read yet, no message to the phone window still on its way, no thread of a program
  // alive but its main thread, every traced call complete but the main threads' waits without
  // a time-out (a resident instance's wait on its remove event), and no line of a program for
  // kQuietMarginMs of awake time. Every line up to now has been read (Scan).
  bool Quiet(const sim::Handset& handset) const {
    if (!scannedAll_ || reloadPending_) return false;
    for (const auto& [window, waiting] : posted_) {
      if (waiting > 0) return false;
    }
    for (const auto& [pid, process] : processes_) {
      if (!process.program) continue;
      if (process.lock || process.override || process.restore || process.removing) return false;
      for (const auto& [tid, line] : process.threads) {
        if (!process.mainTid || tid != *process.mainTid) return false;
      }
    }
    return !lastProgramTick_ ||
           static_cast<std::uint32_t>(handset.TickCount() - *lastProgramTick_) >= kQuietMarginMs;
  }

  // The lines from before now that the check of a later window needs: the starts of every
  // process and thread still alive; for each instance of the program, the lines that made the
  // handles it still holds, its reads and writes of the window procedure (its installation)
  // and its waits still in progress; the handset's last suspend or resume, clock and time-out
  // load. What the promises learnt from the rest of the run comes with the carry.
  std::vector<std::size_t> Keep() const {
    std::vector<std::size_t> keep(openWaits_.begin(), openWaits_.end());
    for (const auto& [pid, process] : processes_) {
      if (process.startLine) keep.push_back(*process.startLine);
      for (const auto& [tid, line] : process.threads) keep.push_back(line);
      for (const auto& [handle, line] : process.handles) keep.push_back(line);
      keep.insert(keep.end(), process.windowProcedure.begin(), process.windowProcedure.end());
    }
    for (const auto& line : {lastPower_, lastClock_, lastLoaded_}) {
      if (line) keep.push_back(*line);
    }
    std::sort(keep.begin(), keep.end());
    keep.erase(std::unique(keep.begin(), keep.end()), keep.end());
    return keep;
  }

 private:
  struct Process {
    bool program = false;
    std::optional<std::size_t> startLine;
    std::optional<std::uint32_t> mainTid;
    std::map<std::uint32_t, std::size_t> threads;  // alive: tid -> its thread-start line
    std::map<std::string, std::size_t> handles;    // open: handle -> the line that made it
    std::vector<std::size_t> windowProcedure;
    std::string removeHandle, reloadHandle;
    bool lock = false;
    bool override = false, restore = false;
    int overrideWrites = 0;
    bool removing = false;  // its wait on the remove event found it set
  };

  Process* ProcessOf(std::uint32_t pid) {
    auto it = processes_.find(pid);
    return it == processes_.end() ? nullptr : &it->second;
  }

  static bool LongWait(const Process& process, const TraceLine& line) {
    return line.name == call::WaitForSingleObject && process.mainTid &&
           line.tid == *process.mainTid && Unsigned(Arg(line, 1)) == kInfinite;
  }

  // A wait of a main thread that came back: on the remove event and found set, removal begins.
  void Returned(const TraceLine& line) {
    Process* process = ProcessOf(line.pid);
    if (!process) return;
    if (!process->removeHandle.empty() && TextIs(Arg(line, 0), process->removeHandle) &&
        Unsigned(line.ret) == 0u) {
      process->removing = true;
    }
  }

  void Learn(const TraceLine& line, Process* process) {
    if (!line.isCall) {
      LearnEvent(line, process);
      return;
    }
    if (!process || !process->program) return;
    lastProgramTick_ = line.tick;
    const bool own = process->threads.count(line.tid) != 0;  // else the phone thread
    const std::string_view name = line.name;
    // The handles the program holds, as the promise on stable handles counts them.
    for (std::string& h : meaning::OpenedHandles(line)) {
      process->handles.emplace(std::move(h), line.index());
    }
    if (auto closed = meaning::ClosedHandle(line)) process->handles.erase(*closed);
    if ((name == call::GetWindowLongW || name == call::SetWindowLongW) &&
        Signed(Arg(line, 1)) == kWindowProcIndex) {
      process->windowProcedure.push_back(line.index());
    }
    if (name == call::WaitForSingleObject) Returned(line);
    if (name == call::CreateEventW && TextIs(Arg(line, 3), kRemoveEventName) && process->mainTid &&
        line.tid == *process->mainTid && process->removeHandle.empty()) {
      process->removeHandle = HandleText(line.ret);
    }
    if (own) return;
    // The program's code on the phone thread: key locks, the override and the restore.
    if (name == call::CreateEventW && TextIs(Arg(line, 3), kStopEventName)) {
      process->lock = true;
    } else if (name == call::SetSystemPowerState && Arg(line, 0).is_null() &&
               Unsigned(Arg(line, 1)) == kWakeFlags) {
      process->lock = false;
    } else if (name == call::RegistryGetDWORD && meaning::IsTimeoutsCall(line)) {
      if (!process->override) process->overrideWrites = 0;
      process->override = true;
      process->restore = false;
    } else if (name == call::RegistrySetDWORD && meaning::IsTimeoutsCall(line)) {
      reloadPending_ = false;  // what the power manager reads next is this write's
      const bool failed = !(line.returned && Unsigned(line.ret) == 0u);
      if (process->override) {
        if (failed || ++process->overrideWrites == kOverrideWrites) process->override = false;
      } else {
        process->restore = !failed;
      }
    } else if (name == call::CreateEventW && TextIs(Arg(line, 3), kReloadEventName) &&
               process->restore) {
      process->restore = false;
      process->reloadHandle = HandleText(line.ret);
      reloadPending_ = !process->reloadHandle.empty();
    } else if (name == call::EventModify && !process->reloadHandle.empty() &&
               HandleText(Arg(line, 0)) == process->reloadHandle) {
      // A signal that could not be sent is never read.
      if (!Truthy(line.ret)) reloadPending_ = false;
      process->reloadHandle.clear();
    }
  }

  void LearnEvent(const TraceLine& line, Process* process) {
    const std::string_view name = line.name;
    if (process && process->program) lastProgramTick_ = line.tick;
    if (name == event::kProcessStart) {
      Process& started = processes_[line.pid];
      started.program = meaning::IsProgramStart(line);
      started.startLine = line.index();
    } else if (name == event::kThreadStart) {
      Process& owner = processes_[line.pid];
      const auto tid =
          static_cast<std::uint32_t>(Unsigned(Field(line, field::kThread)).value_or(line.tid));
      if (!owner.mainTid) owner.mainTid = tid;
      owner.threads[tid] = line.index();
    } else if (name == event::kThreadExit) {
      if (process) {
        process->threads.erase(
            static_cast<std::uint32_t>(Unsigned(Field(line, field::kThread)).value_or(line.tid)));
      }
    } else if (name == event::kProcessExit) {
      processes_.erase(line.pid);
    } else if (name == event::kHandlesClosed) {
      if (process) {
        for (const auto& handle : Field(line, field::kHandles)) {
          process->handles.erase(HandleText(handle));
        }
      }
    } else if (name == event::kSuspend || name == event::kResume) {
      lastPower_ = line.index();
    } else if (name == event::kClock) {
      lastClock_ = line.index();
    } else if (name == event::kTimeoutsLoaded) {
      lastLoaded_ = line.index();
      reloadPending_ = false;
    } else if (name == event::kPhonePost) {
      ++posted_[Shown(Field(line, field::kWindow))];
    } else if (name == event::kPhoneDispatch) {
      auto it = posted_.find(Shown(Field(line, field::kWindow)));
      if (it != posted_.end() && it->second > 0) --it->second;
    } else if (name == event::kStep) {
      auto number = Unsigned(Field(line, field::kLine));
      if (number && timeoutStepLines_.count(static_cast<int>(*number))) reloadPending_ = false;
    }
  }

  std::set<int> timeoutStepLines_;
  std::size_t next_ = 0;  // the index of the next line to read
  bool scannedAll_ = true;
  std::set<std::size_t> openWaits_;
  std::map<std::uint32_t, Process> processes_;
  std::map<std::string, std::size_t> posted_;  // window -> messages posted and not yet taken
  bool reloadPending_ = false;
  std::optional<std::uint32_t> lastProgramTick_;
  std::optional<std::size_t> lastPower_, lastClock_, lastLoaded_;
};

// Adds the items `from` has and `to` has not, then puts them in the order of the check's parts
// (windows in the order checked within each part): the order one check of the whole run gives.
void AddOnce(std::vector<std::string>& to, std::vector<std::uint32_t>& toStages,
             const std::vector<std::string>& from, const std::vector<std::uint32_t>& fromStages) {
  for (std::size_t i = 0; i < from.size(); ++i) {
    if (std::find(to.begin(), to.end(), from[i]) != to.end()) continue;
    to.push_back(from[i]);
    toStages.push_back(i < fromStages.size() ? fromStages[i] : 0);
  }
  std::vector<std::size_t> order(to.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return toStages[a] < toStages[b]; });
  std::vector<std::string> items;
  std::vector<std::uint32_t> stages;
  for (std::size_t i : order) {
    items.push_back(std::move(to[i]));
    stages.push_back(toStages[i]);
  }
  to = std::move(items);
  toStages = std::move(stages);
}

// Cuts the run into chapters and checks each window as the run goes.
class ChapterCheck {
 public:
  ChapterCheck(const Scenario& scenario, const ChapterOptions& options)
      : scenario_(scenario), options_(options), watch_(scenario) {}

  void BeforeStep(sim::Handset& handset) {
    sim::Trace& trace = handset.trace();
    watch_.Scan(trace);
    const std::size_t end = EndIndex(trace);
    if (end - chapterStart_ <= options_.bound || !watch_.Quiet(handset)) return;
    Check(trace, nullptr, end);
    // The chapter goes, but what later windows need from before the cut.
    trace.Compact(end, watch_.Keep());
    chapterStart_ = end;
  }

  PromiseReport Finish(sim::Handset& handset) {
    const FinalState final = FinalStateOf(handset);
    Check(handset.trace(), &final, EndIndex(handset.trace()));
    return std::move(report_);
  }

  std::size_t windows() const { return windows_; }

 private:
  static std::size_t EndIndex(const sim::Trace& trace) {
    const sim::TraceLines lines = trace.Lines();
    return lines.empty() ? 0 : lines.back().index() + 1;
  }

  void Check(const sim::Trace& trace, const FinalState* final, std::size_t end) {
    const sim::TraceLines lines = trace.Lines();
    std::optional<PromiseCarry> in = carry_;
    if (in) in->from = trace.PositionOf(chapterStart_);
    PromiseCarry out;
    const std::optional<FinalState> finalState =
        final ? std::optional<FinalState>(*final) : std::nullopt;
    PromiseReport report = CheckPromises(lines, scenario_, finalState, in ? &*in : nullptr,
                                         lines.size(), final ? nullptr : &out);
    if (!final) carry_ = std::move(out);
    report_.failures.insert(report_.failures.end(), report.failures.begin(), report.failures.end());
    AddOnce(report_.reached, report_.reachedStage, report.reached, report.reachedStage);
    AddOnce(report_.notApplicable, report_.notApplicableStage, report.notApplicable,
            report.notApplicableStage);
    if (options_.onWindow) {
      CheckedWindow window;
      window.number = windows_;
      window.firstIndex = chapterStart_;
      window.endIndex = end;
      window.linesKept = lines.size();
      window.final = final != nullptr;
      window.report = &report;
      options_.onWindow(window);
    }
    ++windows_;
  }

  const Scenario& scenario_;
  const ChapterOptions& options_;
  QuietWatch watch_;
  std::size_t chapterStart_ = 0;       // the index of this chapter's first line
  std::optional<PromiseCarry> carry_;  // what the window before handed over
  PromiseReport report_;
  std::size_t windows_ = 0;
};

}  // namespace

CheckedRun RunCheckedInChapters(const Scenario& scenario, std::string_view sourceText,
                                const RunOptions& options, const ChapterOptions& chapters) {
  ChapterCheck check(scenario, chapters);
  RunOptions chaptered = options;
  chaptered.keepTrace = true;
  chaptered.beforeStep = [&check](sim::Handset& handset) { check.BeforeStep(handset); };
  CheckedRun run;
  run.outcome = RunScenario(scenario, sourceText, chaptered);
  run.report = check.Finish(*run.outcome.handset);
  run.windows = check.windows();
  run.inChapters = run.report;
  if (!run.report.failures.empty()) {
    // The simulator is deterministic: the same run again, kept whole, says where and how.
    RunOptions whole = options;
    whole.keepTrace = true;
    whole.streamTrace = nullptr;
    run.outcome = RunScenario(scenario, sourceText, whole);
    run.report = CheckPromises(*run.outcome.handset, scenario);
    run.checkedWhole = true;
  }
  return run;
}

}  // namespace morwick::tool
