#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"
#include "morwick-sim/judge/promises/lock_facts.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kLocksKept = "locks-kept";

// A power transition into a state with the backlight on: a wake the watcher shows the clock at.
constexpr std::uint64_t kBacklightOn = 0x02000000;

// Every lock of a resident instance keeps its behaviour for as long as it is in force and the
// instance is resident, one that stayed after a removal that failed included: a wake watcher
// alive at each wake (the clock, and the screen off after it). The lock that was in force when
// a removal began goes on without what that removal stopped, should the instance stay: the
// removal fails only where the handset breaks a call's contract (the restore or the let-go
// failing on a live window), and starting again what it stopped is not worth a second lock
// path. Locks the instance takes after that are kept in full.
class LocksKeptCheck final : public Promise {
 public:
  using Promise::Promise;

  void Observe(const TraceLine& line, std::size_t i) override {
    handlings_.Observe(line, i);
    if (IsEvent(line, sim::event::kProcessExit)) exits_.emplace(line.pid, i);
    // What a program's code made in a process that ended closes with it: that process is gone.
    if (IsEvent(line, sim::event::kHandlesClosed)) {
      if (auto by = Unsigned(Field(line, field::kBy))) exits_.emplace(*by, i);
    }
    if (IsEvent(line, "power") && (Unsigned(Field(line, "flags")).value_or(0) & kBacklightOn)) {
      wakes_.push_back(i);
    }
  }

  void End() override {
    for (const KeyLock& lock : model_.locks()) AWatcherAtEveryWake(lock);
  }

 private:
  bool IsWakeWatcher(const WorkerThread& worker, std::uint32_t pid) const {
    return worker.pid == pid && worker.kind == "wake watcher";
  }

  // A watcher that ended for a reason of the handset's: its queue or its registration could not
  // be made, its wait failed, or it ended with its process (under `ownership thread`, the phone
  // application's: a call that never returned, or no call at all). None of these is the
  // program's to undo.
  bool EndedByTheHandset(const WorkerThread& watcher) const {
    const auto& own = model_.ThreadLines(watcher.tid);
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
      const TraceLine& line = lines_[*it];
      if (!line.isCall) continue;
      if (!line.returned) return true;
      if ((IsCall(line, sim::call::CreateMsgQueue) ||
           IsCall(line, sim::call::RequestPowerNotifications)) &&
          !Truthy(line.ret)) {
        return true;
      }
      if (IsCall(line, sim::call::WaitForMultipleObjects) ||
          IsCall(line, sim::call::WaitForSingleObject)) {
        return Unsigned(line.ret) == kWaitFailed;
      }
    }
    // It ended before its first call: only its process's end stops a thread there.
    return std::none_of(own.begin(), own.end(), [&](std::size_t j) { return lines_[j].isCall; });
  }

  // From the end of its lock path to the handling of the next notification, each wake while the
  // instance is resident finds a wake watcher of the instance running.
  void AWatcherAtEveryWake(const KeyLock& lock) {
    const ProgramProcess* process = model_.Program(lock.pid);
    if (!process) return;
    const ExpectedOptions& options = process->options;
    if (!options.keyLockSuspend && !(options.keyLockScreenOff && options.keyLockForce)) return;
    const auto handled = handlings_.LockHandled(lines_, lock);
    if (!handled) return;
    for (std::size_t j : model_.ThreadLines(lock.tid)) {
      if (j > lock.beginLine && j <= *handled && IsCall(lines_[j], sim::call::CreateThread) &&
          lines_[j].returned && !Truthy(lines_[j].ret)) {
        return;  // its watcher could not be started
      }
    }
    const std::size_t until = std::min(handlings_.NextHandlingBegins(model_, lines_, lock),
                                       process->exitLine.value_or(lines_.size()));
    // Once the phone application the lock was made in has ended, nothing of it is left to serve
    // (under `ownership thread` its watcher ended with it).
    const auto phone = model_.ThreadOwner(lock.tid);
    const auto phoneEnded = phone ? exits_.find(*phone) : exits_.end();
    for (auto w = After(wakes_, *handled); w != wakes_.end() && *w < until; ++w) {
      if (phoneEnded != exits_.end() && phoneEnded->second < *w) return;
      // A removal began while this lock was in force: whatever it stopped stays stopped.
      if (const auto began = RemovalBegunBy(model_, lines_, *process, *w);
          began && *began > lock.beginLine) {
        return;
      }
      if (Removing(model_, lines_, *process, *w)) continue;
      const WorkerThread* last = nullptr;  // the watcher of the instance that ended last before
      bool running = false;
      for (const auto& [tid, worker] : model_.workers()) {
        if (!IsWakeWatcher(worker, lock.pid) || worker.createLine > *w) continue;
        if (!worker.exitLine || *worker.exitLine > *w) {
          running = true;
          break;
        }
        if (!last || *last->exitLine < *worker.exitLine) last = &worker;
      }
      if (running || (last && EndedByTheHandset(*last))) continue;
      Fail(kLocksKept,
           "a wake during a key lock of " + model_.ProcessLabel(lock.pid) +
               " found no wake watcher of it running" +
               (last ? " (" + Thread(last->tid) + " had ended)" : std::string()),
           *w);
      return;
    }
  }

  Handlings handlings_;
  std::vector<std::size_t> wakes_;              // power transitions with the backlight on
  std::map<std::uint64_t, std::size_t> exits_;  // pid -> where its process ended
};

}  // namespace

std::unique_ptr<Promise> MakeLocksKept(Judge& judge, std::uint32_t stage) {
  return Make<LocksKeptCheck>(judge, stage);
}

}  // namespace morwick::tool
