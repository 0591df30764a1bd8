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

const char* const kHandlesStable = "handles-stable";

class HandlesStableCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { HandlesStable(); }

 private:
  // A handle the window before counted: its line is not in this window.
  static constexpr std::size_t kBeforeWindow = static_cast<std::size_t>(-1);

  // What the main thread opens once removal has begun is removal's, which ends the process,
  // not a lock cycle's: it may hold the stop event for an instant just as an unlock ends.
  bool OfRemoval(const ProgramProcess& process, std::size_t line) const {
    return line != kBeforeWindow && process.removalFrom && process.mainTid &&
           line >= *process.removalFrom && lines_[line].tid == *process.mainTid;
  }
  // The open handles (handle -> the line that opened it) a lock cycle answers for.
  std::size_t Held(const ProgramProcess& process,
                   const std::map<std::string, std::size_t>& handles) const {
    return static_cast<std::size_t>(
        std::count_if(handles.begin(), handles.end(),
                      [&](const auto& entry) { return !OfRemoval(process, entry.second); }));
  }
  // One that is open now but was not at `before`, and that a lock cycle answers for.
  std::map<std::string, std::size_t>::const_iterator NewSince(
      const ProgramProcess& process, const std::map<std::string, std::size_t>& open,
      const std::map<std::string, std::size_t>& before) const {
    return std::find_if(open.begin(), open.end(), [&](const auto& entry) {
      return !before.count(entry.first) && !OfRemoval(process, entry.second);
    });
  }

  // The locks of one process that began before a line and whose watchers may still run there,
  // followed as the line grows: a lock whose watchers have all ended stays out.
  struct BusyLocks {
    std::size_t next = 0;            // the first of the process's locks not yet begun
    std::vector<std::size_t> begun;  // indexes into the model's locks
  };
  // The open handles at `line` but those a watcher still running holds (what it opened, and its
  // lock's stop event): in use, not left behind. A lock may begin, and end, beside a wake
  // watcher that no set of its stop event reached. `line` only grows from one call to the next.
  std::map<std::string, std::size_t> NotInUse(const ProgramProcess& process, BusyLocks& busy,
                                              const std::map<std::string, std::size_t>& open,
                                              std::size_t line) const {
    auto running = [&](const WorkerThread* worker) {
      return worker && (!worker->exitLine || *worker->exitLine > line);
    };
    const auto& locks = process.locks;
    while (busy.next < locks.size() && model_.locks()[locks[busy.next]].beginLine < line) {
      busy.begun.push_back(locks[busy.next++]);
    }
    std::erase_if(busy.begun, [&](std::size_t index) {
      const auto& workers = model_.locks()[index].workers;
      return std::none_of(workers.begin(), workers.end(),
                          [&](std::uint32_t tid) { return running(model_.Worker(tid)); });
    });
    std::set<std::string> inUse;
    for (std::size_t index : busy.begun) inUse.insert(model_.locks()[index].stopHandle);
    std::map<std::string, std::size_t> settled;
    for (const auto& entry : open) {
      if (!running(model_.Worker(lines_[entry.second].tid)) && !inUse.count(entry.first)) {
        settled.insert(entry);
      }
    }
    return settled;
  }

  void CheckAfterUnlock(const ProgramProcess& process, BusyLocks& busy,
                        const std::map<std::string, std::size_t>& allOpen,
                        const std::optional<std::map<std::string, std::size_t>>& atLastLock,
                        std::size_t line) {
    const auto open = NotInUse(process, busy, allOpen, line);
    if (!atLastLock || Held(process, open) <= Held(process, *atLastLock)) return;
    auto leaked = NewSince(process, open, *atLastLock);
    Fail(kHandlesStable,
         "the unlock left " + std::to_string(Held(process, open) - Held(process, *atLastLock)) +
             " more handle(s) open than before its lock; " + leaked->first + " from " +
             lines_[leaked->second].name + " is still open",
         line);
  }

  // --- The program's open handles do not grow from one lock cycle to the next ---------------
  void HandlesStable() {
    for (const auto& program : model_.programs()) {
      // Named, not bound: the lambdas below take them (clang 14 takes no binding into one).
      const std::uint32_t pid = program.first;
      const ProgramProcess& process = program.second;
      std::map<std::string, std::size_t> open;  // handle -> the line that opened it
      std::vector<std::size_t> lockBegins;      // in order, as the locks began
      std::set<std::size_t> unlocks;
      const auto& own = model_.ProcessLines(pid);
      std::map<std::string, std::vector<std::size_t>> closes;  // handle -> where it was closed
      for (std::size_t j : own) {
        if (IsCall(lines_[j], sim::call::CloseHandle)) {
          closes[HandleText(Arg(lines_[j], 0))].push_back(j);
        }
      }
      for (std::size_t index : process.locks) {
        const KeyLock& lock = model_.locks()[index];
        lockBegins.push_back(lock.beginLine);
        if (!lock.unlock) continue;
        // Counted once the unlock is done and every watcher of the lock has let go of what it
        // held: the wake watcher ends just after the unlock, which does not wait for it.
        std::optional<std::size_t> settled = *lock.unlock;
        // The unlock path is done when it passes the notification on.
        const auto& unlockThread = model_.ThreadLines(lock.tid);
        for (auto it = After(unlockThread, *lock.unlock); it != unlockThread.end(); ++it) {
          if (IsCall(lines_[*it], sim::call::CallWindowProcW) && lines_[*it].pid == lock.pid) {
            settled = *it;
            break;
          }
        }
        for (std::uint32_t tid : lock.workers) {
          const WorkerThread* worker = model_.Worker(tid);
          if (!worker || !worker->exitLine) {
            settled.reset();
            break;
          }
          settled = std::max(*settled, *worker->exitLine);
        }
        // The last holder of the stop event closes it: a later notification telling the
        // watcher again may be that holder, just after the watcher ended.
        if (settled && !lock.stopHandle.empty()) {
          if (auto closed = closes.find(lock.stopHandle); closed != closes.end()) {
            auto first = After(closed->second, lock.beginLine);
            if (first != closed->second.end()) settled = std::max(*settled, *first);
          }
        }
        // One that settled only after the next lock began (beside a watcher no set reached) is
        // counted at the lock begins instead.
        if (settled && *settled < NextLockBegin(lock)) unlocks.insert(*settled);
      }
      // What the window before counted at the last lock it saw begin (before any removal).
      std::optional<std::map<std::string, std::size_t>> atLastLock;
      if (const PromiseCarry* carry = judge_.carry()) {
        if (auto it = carry->handlesAtLastLock.find(pid); it != carry->handlesAtLastLock.end()) {
          atLastLock.emplace();
          for (const std::string& handle : it->second) atLastLock->emplace(handle, kBeforeWindow);
        }
      }
      BusyLocks busy;
      // Steps come in line order (the lines of the process, and the points where an unlock
      // settled, which may be another process's lines): the next lock to begin is followed along.
      auto nextBegin = lockBegins.begin();
      auto step = [&](std::size_t i, bool isUnlock) {
        const TraceLine& line = lines_[i];
        // Removal's own short-lived handles (the stop event opened by name to set it) are no leak
        // of a lock cycle: Held() and NewSince() leave out what the main thread opens once
        // removal has begun.
        if (isUnlock && !line.isCall) {
          CheckAfterUnlock(process, busy, open, atLastLock, i);
        }
        // What its code made in the phone application (under `ownership thread`) went when that
        // process ended: the platform says which handles, and only those are gone.
        if (line.pid == pid && IsEvent(line, "handles-closed")) {
          for (const auto& handle : Field(line, field::kHandles)) open.erase(HandleText(handle));
        }
        if (line.pid != pid || !line.isCall) return;
        while (nextBegin != lockBegins.end() && *nextBegin < i) ++nextBegin;
        if (nextBegin != lockBegins.end() && *nextBegin == i) {
          // Between two lock cycles: the count must not have grown since the last.
          const auto settledOpen = NotInUse(process, busy, open, i);
          if (atLastLock && Held(process, settledOpen) > Held(process, *atLastLock)) {
            auto leaked = NewSince(process, settledOpen, *atLastLock);
            Fail(kHandlesStable,
                 "open handles grew from " + std::to_string(Held(process, *atLastLock)) + " to " +
                     std::to_string(Held(process, settledOpen)) + " between two key locks; " +
                     leaked->first + " from " + lines_[leaked->second].name + " is still open",
                 leaked->second);
          }
          atLastLock = settledOpen;
        }
        if (!line.returned) return;
        for (std::string& h : OpenedHandles(line)) open.emplace(std::move(h), i);
        if (auto closed = ClosedHandle(line)) open.erase(*closed);
        if (isUnlock) CheckAfterUnlock(process, busy, open, atLastLock, i);
      };
      const std::size_t end = process.exitLine ? *process.exitLine : lines_.size();
      auto unlock = unlocks.lower_bound(process.startLine);
      for (auto it = From(own, process.startLine); it != own.end() && *it < end; ++it) {
        for (; unlock != unlocks.end() && *unlock < *it; ++unlock) step(*unlock, true);
        const bool isUnlock = unlock != unlocks.end() && *unlock == *it;
        if (isUnlock) ++unlock;
        step(*it, isUnlock);
      }
      for (; unlock != unlocks.end() && *unlock < end; ++unlock) step(*unlock, true);
      if (PromiseCarry* out = judge_.handOff(); out && atLastLock && !process.exitLine) {
        auto& handles = out->handlesAtLastLock[pid];
        for (const auto& [handle, line] : *atLastLock) {
          if (!OfRemoval(process, line)) handles.insert(handle);
        }
      }
      // The platform counts what it closes at the end: the trace must account for each.
      if (process.exitLine && process.openHandlesAtExit &&
          static_cast<std::size_t>(*process.openHandlesAtExit) != open.size()) {
        Fail(kHandlesStable,
             "the platform closed " + std::to_string(*process.openHandlesAtExit) +
                 " handle(s) at the end but the trace accounts for " + std::to_string(open.size()),
             *process.exitLine);
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeHandlesStable(Judge& judge, std::uint32_t stage) {
  return Make<HandlesStableCheck>(judge, stage);
}

}  // namespace morwick::tool
