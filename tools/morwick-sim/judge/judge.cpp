/*
 * Judges a recorded trace against a table of promises and reports failures, paths reached and
 * promises that did not apply. Run makes one checker per table row plus one for rare paths, and
 * shows each trace line first to Learn, which gathers shared facts, and then to the checkers.
 * Their findings collect in the judge, each with a stage number, and are sorted by stage at the
 * end, so the report follows the table and not the moment of discovery.
 */
#include "morwick-sim/judge/judge.h"

#include <algorithm>

#include "morwick-sim/judge/promise_table.h"
#include "morwick-sim/judge/trace_meaning.h"
#include "sim/registry/registry.h"

namespace morwick::tool {

using sim::TraceLine;

// Values that are not timeouts leave `user` untouched. Of those that are, only the name kAcValue
// sets the AC side; the rest set the battery side.
void Apply(UserTimeouts& user, const RegistryValue& value) {
  if (!meaning::IsTimeoutsValue(value)) return;
  (SameName(sim::Utf8(value.valueName), kAcValue) ? user.ac : user.batt) = value.data;
}

std::string Number(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

std::string Message(const TraceLine& line) {
  namespace field = meaning::field;
  return "message " + Shown(Field(line, field::kMsg)) + " (wParam " +
         Shown(Field(line, field::kWParam)) + ", lParam " + Shown(Field(line, field::kLParam)) +
         ")";
}

Judge::Judge(const sim::TraceLines& lines, const Scenario& scenario,
             const std::optional<FinalState>& final, const PromiseCarry* carry,
             std::size_t handOffAt, PromiseCarry* handOff)
    : lines_(lines),
      scenario_(scenario),
      final_(final),
      model_(lines),
      carry_(carry),
      handOffAt_(handOffAt),
      handOff_(handOff) {
  if (carry_) firstOnPhoneThread_ = carry_->firstOnPhoneThread;
  for (const Step& step : scenario.steps) {
    if (const auto* value = StepAs<RegistryValue>(step.action)) {
      // Keyed by the scenario line, the number a step event in the trace carries, so RegistryStep
      // can get back from the event to the value.
      registrySteps_[step.pos.line] = *value;
    }
  }
  // Read from the end, the first suspend or resume met is the last that happened, and it alone
  // decides: suspend, resume, suspend ends suspended.
  for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
    if (IsEvent(*it, sim::event::kResume)) break;
    if (IsEvent(*it, sim::event::kSuspend)) {
      endedSuspended_ = true;
      break;
    }
  }
}

PromiseReport Judge::Run() {
  // Stages far enough apart that each promise's own parts fit between its and the next one's.
  constexpr std::uint32_t kStagesPerRow = 16;
  std::vector<std::unique_ptr<Promise>> promises;
  std::uint32_t stage = 0;
  for (const PromiseRow& row : PromiseTable()) {
    // The stage is raised before use: three rows get 16, 32 and 48, and the rare paths then get
    // 64.
    promises.push_back(row.make(*this, stage += kStagesPerRow));
  }
  promises.push_back(MakeRarePaths(*this, stage + kStagesPerRow));
  if (handOff_) handOff_->from = 0;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const TraceLine& line = lines_[i];
    // Learn comes first, so a checker observing line i already finds that line's facts in the
    // judge.
    Learn(line, i);
    for (const auto& promise : promises) promise->Observe(line, i);
  }
  for (const auto& promise : promises) promise->End();

  PromiseReport report;
  // Sorts indices because failures_ and failureStages_ are parallel vectors. Stages 32, 16, 32
  // give the order 1, 0, 2; the stable sort keeps equal stages as found.
  std::vector<std::size_t> byStage(failures_.size());
  for (std::size_t n = 0; n < byStage.size(); ++n) byStage[n] = n;
  std::stable_sort(byStage.begin(), byStage.end(), [&](std::size_t a, std::size_t b) {
    return failureStages_[a] < failureStages_[b];
  });
  // The failures are moved out here and the other findings in `put`, so Run is good for one call
  // per Judge.
  for (std::size_t n : byStage) report.failures.push_back(std::move(failures_[n]));
  auto put = [](std::vector<Found>& found, std::vector<std::string>& texts,
                std::vector<std::uint32_t>& stages) {
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) {
      return a.stage != b.stage ? a.stage < b.stage : a.order < b.order;
    });
    for (Found& f : found) {
      texts.push_back(std::move(f.text));
      stages.push_back(f.stage);
    }
  };
  put(reached_, report.reached, report.reachedStage);
  put(notApplicable_, report.notApplicable, report.notApplicableStage);
  return report;
}

// Timeout steps are noted before the From() test, so they count even on lines that the facts below
// leave out.
void Judge::Learn(const TraceLine& line, std::size_t i) {
  if (const RegistryValue* value = RegistryStep(line); value && meaning::IsTimeoutsValue(*value)) {
    timeoutSteps_.push_back(i);
  }
  if (!OnPhoneThread(line) || i < From()) return;
  // Keeps the first entry of a process, including one taken over from `carry_`.
  firstOnPhoneThread_.try_emplace(line.pid, line.index());
  if (meaning::IsTimeoutsCall(line) && !meaning::RegistrySucceeded(line) && !timeoutsLostAt_) {
    timeoutsLostAt_ = i;
  }
}

bool Judge::OnPhoneThread(const TraceLine& line) const {
  const ProgramProcess* p = ProgramOf(line);
  return p && line.isCall && !model_.OwnThread(*p, line.tid);
}

std::string Judge::Thread(std::uint32_t tid) const {
  const WorkerThread* worker = model_.Worker(tid);
  return (worker ? worker->kind : std::string("thread")) + " " + std::to_string(tid);
}

// The pointer leads into registrySteps_, so it must not outlive the judge. Null for lines that are
// no step event, carry no number or belong to another kind of step.
const RegistryValue* Judge::RegistryStep(const TraceLine& line) const {
  if (!IsEvent(line, sim::event::kStep)) return nullptr;
  auto number = Unsigned(Field(line, meaning::field::kLine));
  if (!number) return nullptr;
  auto it = registrySteps_.find(static_cast<int>(*number));
  return it == registrySteps_.end() ? nullptr : &it->second;
}

std::size_t Judge::NextLockBegin(const KeyLock& lock) const {
  // A process's locks are in the order they began.
  const auto& locks = model_.Program(lock.pid)->locks;
  // With locks of one process beginning at 10, 40 and 90, the one at 40 gives 90, and the one at
  // 90 gives lines_.size(), the end of the trace.
  auto next = std::partition_point(locks.begin(), locks.end(), [&](std::size_t index) {
    return model_.locks()[index].beginLine <= lock.beginLine;
  });
  return next == locks.end() ? lines_.size() : model_.locks()[*next].beginLine;
}

bool Judge::SuspendedWithin(std::uint64_t t, std::uint64_t ms) const {
  return std::any_of(lines_.begin(), lines_.end(), [&](const TraceLine& line) {
    // The test against t comes first because the unsigned subtraction would wrap for earlier
    // lines. The window is half open: t 1000 and ms 500 cover 1000 to 1499.
    return IsEvent(line, sim::event::kSuspend) && line.t >= t && line.t - t < ms;
  });
}

std::vector<std::size_t>::const_iterator Judge::After(const std::vector<std::size_t>& own,
                                                      std::size_t line) {
  return std::upper_bound(own.begin(), own.end(), line);
}

std::vector<std::size_t>::const_iterator Judge::From(const std::vector<std::size_t>& own,
                                                     std::size_t line) {
  return std::lower_bound(own.begin(), own.end(), line);
}

void Judge::Fail(std::uint32_t stage, const char* promise, std::string detail,
                 std::optional<std::size_t> line) {
  // Only the first failure reported for a promise is kept, even if a later one has a lower stage.
  if (Failed(promise)) return;
  failures_.push_back({promise, std::move(detail), line});
  failureStages_.push_back(stage);
}

bool Judge::Failed(const char* promise) const {
  return std::any_of(failures_.begin(), failures_.end(),
                     [&](const PromiseFailure& f) { return f.promise == promise; });
}

// A finding is listed once, where the earliest part of the check that found it lists it.
void Judge::Add(std::vector<Found>& list, std::uint32_t stage, std::string text,
                std::size_t& order) {
  auto it = std::find_if(list.begin(), list.end(), [&](const Found& f) { return f.text == text; });
  if (it == list.end()) {
    list.push_back({std::move(text), stage, order++});
  } else if (stage < it->stage) {
    it->stage = stage;
    // The order is renewed with the stage, so a text moved to an earlier stage is listed behind
    // those already found there.
    it->order = order++;
  }
}

void Judge::Reached(std::uint32_t stage, const std::string& path) {
  Add(reached_, stage, path, order_);
}

void Judge::NotApplicable(std::uint32_t stage, const char* promise, const std::string& why) {
  // The promise's name is part of the text, so the same reason given for two promises stays two
  // entries.
  Add(notApplicable_, stage, std::string(promise) + ": " + why, order_);
}

}  // namespace morwick::tool
