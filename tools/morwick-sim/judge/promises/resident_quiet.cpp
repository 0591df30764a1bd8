#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kResidentQuiet = "resident-quiet";

class ResidentQuietCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { ResidentQuiet(); }

 private:
  bool FinderEnding(std::uint32_t tid, const TraceLine& line) const {
    const WorkerThread* worker = model_.Worker(tid);
    if (!worker || worker->kind != "finder") return false;
    return line.name == sim::call::WaitForSingleObject || line.name == sim::call::CloseHandle ||
           line.name == sim::call::ExitThread;
  }

  // --- A resident instance outside a key lock wakes none of its threads; during a lock only
  // the watchers' one-second polls and the wake passes run ------------------------------------
  void ResidentQuiet() {
    for (const Episode& residency : model_.Episodes(EpisodeKind::kResidency)) {
      const std::uint32_t pid = residency.pid;
      const ProgramProcess& process = *model_.Program(pid);
      const std::size_t from = residency.beginLine;
      const std::size_t to = residency.endLine.value_or(lines_.size());
      for (std::uint32_t tid : process.ownTids) {
        const auto& own = model_.ThreadLines(tid);
        for (auto it = After(own, from); it != own.end() && *it < to; ++it) {
          const std::size_t j = *it;
          const TraceLine& line = lines_[j];
          if (!line.isCall) continue;
          const KeyLock* lock = model_.LockAt(pid, j);
          if (!lock && model_.FinishingAfterUnlock(tid, j)) continue;
          // The main thread does not wait for a finder told to stop: it may still end after the
          // instance is resident (its search and the end of the main thread's wait can fall in
          // one millisecond), but it searches and blinks no more.
          if (!lock && FinderEnding(tid, line)) continue;
          if (!lock && AfterFailedWait(j)) {
            Reached("a failed wait on the remove event tried again");
            continue;
          }
          if (!lock) {
            Fail(kResidentQuiet,
                 "thread " + std::to_string(tid) +
                     " of the resident instance ran outside a key lock (" + line.name + ")",
                 j);
            return;
          }
          auto previous = model_.PreviousOfThread(j);
          if (!previous || !lines_[*previous].isCall || !MayBlock(lines_[*previous])) continue;
          const TraceLine& wait = lines_[*previous];
          if (AfterFailedWait(j)) {
            Reached("a failed wait tried again during a key lock");
            continue;
          }
          if (!AllowedWake(wait)) {
            Fail(kResidentQuiet,
                 Thread(tid) + " woke from " + wait.name + " " + Shown(wait.args) +
                     " during a key lock, which only the watchers' one-second polls and the wake "
                     "passes may",
                 j);
            return;
          }
        }
      }
    }
  }

  // A wait without a time-out that failed (on the remove event, a finder or a watcher's end)
  // is tried again after a pause: the pause and the next wait are the only steps it takes.
  bool AfterFailedWait(std::size_t j) const {
    auto failedWait = [&](std::optional<std::size_t> k) {
      return k && IsCall(lines_[*k], sim::call::WaitForSingleObject) &&
             Unsigned(lines_[*k].ret) == kWaitFailed && Unsigned(Arg(lines_[*k], 1)) == kInfinite;
    };
    auto previous = model_.PreviousOfThread(j);
    if (failedWait(previous)) return true;
    return previous && IsCall(lines_[*previous], sim::call::Sleep) &&
           failedWait(model_.PreviousOfThread(*previous));
  }

  static bool AllowedWake(const TraceLine& wait) {
    if (wait.name == sim::call::WaitForMultipleObjects) return true;  // the wake watcher's one wait
    if (wait.name == sim::call::WaitForSingleObject) {
      auto timeout = Unsigned(Arg(wait, 1));
      return timeout == kWatcherPollMs || timeout == kClockStepMs;
    }
    return wait.name == sim::call::Sleep && Unsigned(Arg(wait, 0)) == kHangUpSettleMs;
  }
};

}  // namespace

std::unique_ptr<Promise> MakeResidentQuiet(Judge& judge, std::uint32_t stage) {
  return Make<ResidentQuietCheck>(judge, stage);
}

}  // namespace morwick::tool
