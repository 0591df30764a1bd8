#include <optional>
#include <string>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kRemoverStopSet = "remover-stop-set";

// A remover that finds the stop event already there (a key lock is in force) sets it itself, so
// that the lock's wake watcher ends even when the resident instance cannot tell it; one that
// made the event afresh (no lock in force) sets nothing through it.
class RemoverStopSetCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override {
    for (const auto& [pid, process] : model_.programs()) {
      if (process.remover) Check(process);
    }
  }

 private:
  // A key lock with a stop event in force at `line`, in any instance.
  bool LockWithAnEventAt(std::size_t line) const {
    for (const auto& [pid, process] : model_.programs()) {
      const KeyLock* lock = model_.LockAt(pid, line);
      if (lock && !lock->stopHandle.empty()) return true;
    }
    return false;
  }

  void Check(const ProgramProcess& remover) {
    const auto& own = model_.ProcessLines(remover.pid);
    // A remover whose set of the remove event went through while a lock was in force looks for
    // the stop event before it shows its notice.
    std::optional<std::size_t> told;
    for (std::size_t i : own) {
      const TraceLine& line = lines_[i];
      if (OpensStopEvent(line)) break;
      if (!told && SetsEvent(line) && line.returned && Truthy(line.ret) &&
          HandleText(Arg(line, 0)) == remover.removeHandle) {
        told = i;
      }
      if (told && IsCall(line, sim::call::MessageBoxW) &&
          Unsigned(Arg(line, 3)) == kRemovedNoticeFlags && LockWithAnEventAt(*told)) {
        Fail(kRemoverStopSet,
             "the remover told the resident instance to leave while a key lock was in force, and "
             "showed its notice without setting the stop event",
             i);
        return;
      }
    }
    for (auto it = own.begin(); it != own.end(); ++it) {
      const TraceLine& open = lines_[*it];
      if (!OpensStopEvent(open) || !open.returned || !Truthy(open.ret)) continue;
      const std::string handle = HandleText(open.ret);
      const bool existed = open.error == kAlreadyExists;
      bool set = false;
      for (auto next = std::next(it); next != own.end(); ++next) {
        const TraceLine& line = lines_[*next];
        if (IsCall(line, sim::call::CloseHandle) && HandleText(Arg(line, 0)) == handle) break;
        if (SetsEvent(line) && HandleText(Arg(line, 0)) == handle) {
          set = true;
          if (!existed) {
            Fail(kRemoverStopSet,
                 "the remover set the stop event it had just made, with no key lock in force",
                 *next);
            return;
          }
          break;
        }
      }
      // The run may end before the remover took its next step.
      if (existed && !set && model_.NextOfThread(*it)) {
        Fail(kRemoverStopSet,
             "the remover found the stop event of a key lock in force and did not set it", *it);
        return;
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeRemoverStopSet(Judge& judge, std::uint32_t stage) {
  return Make<RemoverStopSetCheck>(judge, stage);
}

}  // namespace morwick::tool
