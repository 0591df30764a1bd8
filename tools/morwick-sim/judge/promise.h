#pragma once
// One promise of the system as a monitor of a run: it observes each line as the run made it,
// keeps what it needs, and gives its verdict at the end, where an obligation still open fails
// where the promise says. The promises are listed once, in check order, in promise_table.h.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/judge/judge.h"
#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/run_model.h"
#include "morwick-sim/trace_facts.h"
#include "sim/trace_names.h"

namespace morwick::tool {

class Promise {
 public:
  Promise(Judge& judge, std::uint32_t stage)
      : judge_(judge), lines_(judge.lines()), model_(judge.model()), base_(stage), stage_(stage) {}
  virtual ~Promise() = default;
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;

  // Line `i` of the run, in order.
  virtual void Observe(const sim::TraceLine& line, std::size_t i) {
    (void)line;
    (void)i;
  }
  // The run is over.
  virtual void End() {}

 protected:
  // Only the first break of each promise is reported: later ones usually follow from it.
  void Fail(const char* promise, std::string detail, std::optional<std::size_t> line) {
    judge_.Fail(stage_, promise, std::move(detail), line);
  }
  bool Failed(const char* promise) const { return judge_.Failed(promise); }
  void Reached(const std::string& path) { judge_.Reached(stage_, path); }
  void NotApplicable(const char* promise, const std::string& why) {
    judge_.NotApplicable(stage_, promise, why);
  }
  // The next part of a promise's check: what it finds is listed after what the part before found.
  void NextStage() { ++stage_; }
  // A path reached as part `part` (0 the first) of the check finds it, whenever it is noticed: a
  // part that follows the run line by line lists what it finds where that part comes.
  void ReachedIn(std::uint32_t part, const std::string& path) {
    judge_.Reached(base_ + part, path);
  }

  bool RunEndedQuiet() const { return judge_.RunEndedQuiet(); }
  bool EndedSuspended() const { return judge_.EndedSuspended(); }
  const ProgramProcess* ProgramOf(const sim::TraceLine& line) const {
    return judge_.ProgramOf(line);
  }
  bool OnPhoneThread(const sim::TraceLine& line) const { return judge_.OnPhoneThread(line); }
  std::string Thread(std::uint32_t tid) const { return judge_.Thread(tid); }
  bool AnyLockAt(std::size_t line) const { return model_.AnyLockAt(line); }
  const RegistryValue* RegistryStep(const sim::TraceLine& line) const {
    return judge_.RegistryStep(line);
  }
  std::size_t NextLockBegin(const KeyLock& lock) const { return judge_.NextLockBegin(lock); }
  bool SuspendedWithin(std::uint64_t t, std::uint64_t ms) const {
    return judge_.SuspendedWithin(t, ms);
  }
  std::size_t From() const { return judge_.From(); }
  static std::vector<std::size_t>::const_iterator After(const std::vector<std::size_t>& own,
                                                        std::size_t line) {
    return Judge::After(own, line);
  }
  static std::vector<std::size_t>::const_iterator From(const std::vector<std::size_t>& own,
                                                       std::size_t line) {
    return Judge::From(own, line);
  }

  Judge& judge_;
  const sim::TraceLines& lines_;
  const RunModel& model_;

 private:
  const std::uint32_t base_;
  std::uint32_t stage_;
};

// A row of the promise table: the names of the promises one monitor keeps (one, or a small
// family), and how to make it for a run.
struct PromiseRow {
  std::vector<const char*> names;
  std::unique_ptr<Promise> (*make)(Judge& judge, std::uint32_t stage);
};

template <class P>
std::unique_ptr<Promise> Make(Judge& judge, std::uint32_t stage) {
  return std::make_unique<P>(judge, stage);
}

// A message as a failure shows it.
std::string Message(const sim::TraceLine& line);
// A registry value, or "none".
std::string Number(const std::optional<std::uint32_t>& value);

}  // namespace morwick::tool
