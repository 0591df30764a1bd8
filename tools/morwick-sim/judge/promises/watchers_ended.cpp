#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morwick-sim/judge/promise.h"
#include "morwick-sim/judge/promises/lock_facts.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kWatchersEnded = "watchers-ended";

class WatchersEndedCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { WatchersEnded(); }

  // What the watchers' ends are measured against: the tells of the stop event, the removers'
  // starts and opens of it, the deliveries of messages to the phone window.
  void Observe(const TraceLine& line, std::size_t i) override {
    if (IsEvent(line, sim::event::kProcessStart) && model_.IsRemover(line.pid)) {
      removerStarts_.push_back(i);
    }
    handlings_.Observe(line, i);
    if (!line.isCall || !ProgramOf(line)) return;
    if (OpensStopEvent(line)) {
      stopEventLines_.push_back(i);
      lastStopOpen_[{line.pid, HandleText(line.ret)}] = i;
      if (model_.IsRemover(line.pid)) removerStopOpens_.push_back(i);
    } else if (IsCall(line, sim::call::EventModify)) {
      stopEventLines_.push_back(i);
    }
  }

 private:
  // The unlock path's own set of the lock's stop event failed.
  bool StopSetFailed(const KeyLock& lock) const {
    const auto& own = model_.ThreadLines(lock.tid);
    for (auto it = After(own, lock.beginLine); it != own.end() && *it <= *lock.unlock; ++it) {
      const TraceLine& line = lines_[*it];
      if (IsCall(line, sim::call::EventModify) && line.returned && !Truthy(line.ret) &&
          HandleText(Arg(line, 0)) == lock.stopHandle) {
        return true;
      }
    }
    return false;
  }

  // A watcher's wait on its lock's stop event ends only once its own instance set it (its
  // unlock, its next lock, its removal) or a remover began: a set meant for another instance's
  // watcher would end this lock's watch early, with no override, no hang-up or no wake pass.
  void StoppedByItsOwn(std::uint32_t tid, const KeyLock& lock) {
    if (lock.stopHandle.empty()) return;
    // Its own handles to the stop event opened by name (pid, handle).
    std::set<std::pair<std::uint32_t, std::string>> byName;
    // A remover's open traced before the lock's create takes effect by its thread's next line:
    // one still unsettled when the lock made the event may have opened the lock's.
    for (std::size_t j : removerStopOpens_) {
      if (j >= lock.beginLine) break;
      if (model_.NextOfThread(j).value_or(lines_.size()) > lock.beginLine) {
        byName.emplace(lines_[j].pid, HandleText(lines_[j].ret));
      }
    }
    // A remover that starts after the lock began tells it by its start.
    auto removerStart = After(removerStarts_, lock.beginLine);
    const std::size_t startedRemover =
        removerStart == removerStarts_.end() ? lines_.size() : *removerStart;
    std::optional<std::size_t> told;
    for (auto it = After(stopEventLines_, lock.beginLine);
         it != stopEventLines_.end() && *it < startedRemover; ++it) {
      const TraceLine& line = lines_[*it];
      // A remover started before the lock sets this lock's event when it opens it by name
      // after the lock made it.
      if (line.pid != lock.pid && !model_.IsRemover(line.pid)) continue;
      if (OpensStopEvent(line)) byName.emplace(line.pid, HandleText(line.ret));
      if (IsCall(line, sim::call::EventModify) && Unsigned(Arg(line, 1)) == 3u) {
        const std::string h = HandleText(Arg(line, 0));
        if ((line.pid == lock.pid && h == lock.stopHandle) || byName.count({line.pid, h})) {
          told = *it;
          break;
        }
      }
    }
    if (!told && startedRemover < lines_.size()) told = startedRemover;
    for (std::size_t j : model_.ThreadLines(tid)) {
      const TraceLine& line = lines_[j];
      // A call is recorded as it starts: it has returned by the thread's next line.
      if (!line.isCall || !line.returned) continue;
      if (told && *told < model_.NextOfThread(j).value_or(lines_.size())) break;
      const bool stopped =
          (IsCall(line, sim::call::WaitForSingleObject) &&
           HandleText(Arg(line, 0)) == lock.stopHandle && Unsigned(line.ret) == 0u) ||
          (IsCall(line, sim::call::WaitForMultipleObjects) && Arg(line, 1).is_array() &&
           Arg(line, 1).size() == 2 && HandleText(Arg(line, 1)[1]) == lock.stopHandle &&
           Unsigned(line.ret) == 1u);
      if (stopped) {
        Fail(kWatchersEnded,
             Thread(tid) + " found its stop event set before its own instance or a remover set it",
             j);
        return;
      }
    }
  }

  std::optional<std::size_t> NextKeyLockDispatch(const KeyLock& lock, std::size_t line) const {
    return handlings_.NextKeyLockDispatch(lines_, lock.pid, lock.tid, line);
  }
  std::size_t HandlingBegin(std::size_t dispatch) const {
    return handlings_.HandlingBegin(model_, lines_, dispatch);
  }

  // When the watcher was told again, after the unlock's set failed: the first later set of the
  // lock's stop event that went through (the instance's later notifications set it again, and
  // removal sets it too). A notification the instance handled after the unlock without trying
  // to set it is where it should have. Only notifications that reach this instance's procedure
  // count: one delivered to another window (a restarted phone application's) cannot tell it.
  std::optional<std::size_t> ToldAgainAt(const KeyLock& lock) const {
    const std::size_t unlock = *lock.unlock;
    // A lock made beside the watcher opens the same event under a handle of its own.
    auto stopHandle = [&](const std::string& handle) {
      if (handle == lock.stopHandle) return true;
      auto open = lastStopOpen_.find({lock.pid, handle});
      return open != lastStopOpen_.end() && open->second > unlock;
    };
    auto isSet = [&](const TraceLine& line) {
      return line.pid == lock.pid && IsCall(line, sim::call::EventModify) &&
             stopHandle(HandleText(Arg(line, 0)));
    };
    std::optional<std::size_t> told;
    for (auto it = After(stopEventLines_, unlock); it != stopEventLines_.end(); ++it) {
      const TraceLine& line = lines_[*it];
      if (isSet(line) && line.returned && Truthy(line.ret)) {
        told = *it;
        break;
      }
    }
    const ProgramProcess* process = model_.Program(lock.pid);
    const std::size_t removal =
        process && process->removalFrom ? *process->removalFrom : lines_.size();
    // The unlock's own delivery comes first.
    std::optional<std::size_t> dispatch = NextKeyLockDispatch(lock, unlock);
    while (dispatch) {
      dispatch = NextKeyLockDispatch(lock, *dispatch);
      if (!dispatch) break;
      const std::size_t begin = HandlingBegin(*dispatch);
      if ((told && begin > *told) || begin >= removal) break;
      bool tried = false;
      for (auto it = From(stopEventLines_, begin); it != stopEventLines_.end() && *it < *dispatch;
           ++it) {
        tried = tried || isSet(lines_[*it]);
      }
      if (!tried) return *dispatch;
    }
    return told;
  }

  std::size_t NextLockBegin(const KeyLock& lock) const {
    // A process's locks are in the order they began.
    const auto& locks = model_.Program(lock.pid)->locks;
    auto next = std::partition_point(locks.begin(), locks.end(), [&](std::size_t index) {
      return model_.locks()[index].beginLine <= lock.beginLine;
    });
    return next == locks.end() ? lines_.size() : model_.locks()[*next].beginLine;
  }

  // How the wake watcher's last wait ended: true when it came back for no stop (a record in the
  // queue, or the pause of an empty turn running out), so that only its stop word ended it. A
  // watcher whose last call never returned ended with its process (under `ownership thread`, the
  // phone application's), which no word decides.
  bool EndedByItsWord(const WorkerThread& watcher) const {
    bool last = true;
    for (auto it = model_.ThreadLines(watcher.tid).rbegin();
         it != model_.ThreadLines(watcher.tid).rend(); ++it) {
      const TraceLine& line = lines_[*it];
      if (!line.isCall) continue;
      if (std::exchange(last, false) && !line.returned) return false;
      if (!line.returned) continue;
      if (IsCall(line, sim::call::WaitForMultipleObjects)) return Unsigned(line.ret) == 0u;
      if (IsCall(line, sim::call::WaitForSingleObject)) {
        return Unsigned(line.ret) == kWaitTimeoutResult;
      }
    }
    return false;
  }

  // A lock that goes on beside a wake watcher no set reached, and starts none of its own, is
  // served by that one: it may not end by the word of the unlock before it while the lock is in
  // force (only a set of the stop event, a failed wait or a removal ends it then), or the lock
  // has no watcher, and a wake shows no clock.
  void ServedBesideToItsUnlock(const KeyLock& lock) {
    const ProgramProcess* process = model_.Program(lock.pid);
    if (!process) return;
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.pid == lock.pid && worker.kind == "wake watcher" &&
          worker.startLine < lock.beginLine &&
          worker.exitLine.value_or(lines_.size()) > lock.beginLine) {
        Reached("a key lock gone on beside a wake watcher no set reached");
        if (worker.exitLine &&
            lines_[*worker.exitLine].tick - lines_[lock.beginLine].tick <= kLockLookMs) {
          Reached("a wake watcher ending while a key lock goes on beside it");
        }
      }
    }
    const ExpectedOptions& options = process->options;
    if (!options.keyLockSuspend && !(options.keyLockScreenOff && options.keyLockForce)) return;
    // The lock path decides whether it takes the watcher back, or starts one of its own, just
    // before its notification goes on to the phone application: a lock path still running when
    // the run ends (in its network check, say), or one that comes back once removal has begun
    // (it then starts no watcher), has not failed to start one.
    // Where the lock path ended: its notification passed on (CallWindowProcW), or, failing
    // that record, delivered. One still in its network check at the end of the run has not yet
    // started its own watcher, and needs none during the check.
    std::optional<std::size_t> lockPathEnd;
    const auto& phone = model_.ThreadLines(lock.tid);
    for (auto it = After(phone, lock.beginLine); it != phone.end(); ++it) {
      if (lines_[*it].pid == lock.pid && IsCall(lines_[*it], sim::call::CallWindowProcW)) {
        lockPathEnd = *it;
        break;
      }
    }
    const std::optional<std::size_t> delivered = NextKeyLockDispatch(lock, lock.beginLine);
    if (!lockPathEnd) lockPathEnd = delivered;
    if (!lockPathEnd) return;
    const std::size_t handled = delivered.value_or(*lockPathEnd);
    if (process->removalFrom && *process->removalFrom < handled) return;
    // Its unlock tells the watcher by the word before it does anything else: from the beginning
    // of the handling of the next notification the watcher may end.
    const std::optional<std::size_t> next = NextKeyLockDispatch(lock, handled);
    const std::size_t until = next ? HandlingBegin(*next) : lines_.size();
    for (std::uint32_t tid : lock.workers) {
      const WorkerThread* own = model_.Worker(tid);
      if (own && own->kind == "wake watcher") return;
    }
    for (std::size_t j : model_.ThreadLines(lock.tid)) {
      if (j > lock.beginLine && j <= handled && IsCall(lines_[j], sim::call::CreateThread) &&
          lines_[j].returned && !Truthy(lines_[j].ret)) {
        return;  // its own could not be started
      }
    }
    std::optional<std::uint64_t> removalBegan;
    if (process->removalWait) removalBegan = model_.ReturnTime(*process->removalWait);
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.pid != lock.pid || worker.kind != "wake watcher" || !worker.exitLine ||
          worker.startLine >= lock.beginLine || *worker.exitLine <= lock.beginLine ||
          *worker.exitLine >= until) {
        continue;
      }
      // Removal tells the watcher as soon as its wait on the remove event returns, before the
      // main thread's next line; and once removal has begun, a lock path coming back from its
      // network check starts no watcher of its own.
      if (removalBegan && (*removalBegan <= lines_[*worker.exitLine].t ||
                           *removalBegan <= lines_[*lockPathEnd].t)) {
        continue;
      }
      if (!EndedByItsWord(worker)) continue;
      Fail(kWatchersEnded,
           Thread(tid) +
               " ended during a lock that went on beside it and started no watcher of its own",
           *worker.exitLine);
    }
  }

  // --- Every watcher started has ended after the unlock or removal that stops it, or still
  // waits while its lock is in force ---------------------------------------------------------
  void WatchersEnded() {
    for (const KeyLock& lock : model_.locks()) ServedBesideToItsUnlock(lock);
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.kind == "finder" || worker.kind == "thread") {
        if (worker.lock) {
          Fail(kWatchersEnded, Thread(tid) + " was started by a key lock", worker.startLine);
        }
        continue;
      }
      if (!worker.lock) {
        Fail(kWatchersEnded, Thread(tid) + " was started outside a key lock", worker.startLine);
        continue;
      }
      const KeyLock& lock = model_.locks()[*worker.lock];
      StoppedByItsOwn(tid, lock);
      if (lock.unlock) {
        // A network watcher ends inside the lock path; the wake watcher is told to stop at the
        // unlock, which does not wait for it, and ends within one clock step of it (a pass
        // it was showing goes at once), and before the next lock of its instance begins.
        const bool wake = worker.kind == "wake watcher";
        bool late = false;
        if (!wake) {
          late = !worker.exitLine || *worker.exitLine > *lock.unlock;
        } else {
          // Ended, or the trace ends: either within one clock step of the unlock. When the
          // unlock could not set the stop event the watcher was never told; a later key-lock
          // notification tells it again, so it ends within one clock step of the first set that
          // went through instead.
          const std::size_t until = worker.exitLine ? *worker.exitLine : lines_.size() - 1;
          // A watcher no set reached may still run when the next lock begins: that lock goes on
          // beside it after a second of telling it again, rather than hold the phone thread.
          std::optional<std::size_t> toldAt = lock.unlock;
          const bool setFailed = StopSetFailed(lock);
          if (setFailed) {
            NotApplicable(kWatchersEnded, "the unlock's set of the stop event failed");
            toldAt = ToldAgainAt(lock);
          }
          late = (toldAt && until > *toldAt &&
                  lines_[until].tick - lines_[*toldAt].tick > kClockStepMs) ||
                 (!setFailed && worker.exitLine && *worker.exitLine > NextLockBegin(lock));
        }
        if (late) {
          Fail(kWatchersEnded,
               Thread(tid) + (wake ? " had not ended one clock step after the unlock that stops it"
                                   : " still ran when the unlock that stops it was done"),
               *lock.unlock);
        }
      } else if (!lock.endLine && !worker.exitLine) {
        // The run ended during the lock: the watcher must be waiting, not running.
        const auto& own = model_.ThreadLines(tid);
        const TraceLine& last = lines_[own.back()];
        if (!last.isCall || last.returned || !MayBlock(last)) {
          Fail(kWatchersEnded, Thread(tid) + " was not waiting when the run ended", own.back());
        }
      }
    }
  }

  std::vector<std::size_t> removerStarts_;     // the starts of removers
  Handlings handlings_;                        // the deliveries of messages to the phone window
  std::vector<std::size_t> stopEventLines_;    // the program's opens of the stop event, and sets
  std::vector<std::size_t> removerStopOpens_;  // removers' opens of the stop event
  std::map<std::pair<std::uint32_t, std::string>, std::size_t> lastStopOpen_;  // pid, handle
};

}  // namespace

std::unique_ptr<Promise> MakeWatchersEnded(Judge& judge, std::uint32_t stage) {
  return Make<WatchersEndedCheck>(judge, stage);
}

}  // namespace morwick::tool
