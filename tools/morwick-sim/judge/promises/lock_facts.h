#pragma once
// What the promises on a lock's behaviour (wake-passes, locks-kept) ask of a run: where the
// handling of a key-lock notification begins and ends, and whether an instance is being removed
// at a line or stayed resident after a removal that failed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/run_model.h"
#include "sim/trace_names.h"

namespace morwick::tool {

// The deliveries of messages to the phone window, by the thread that took them: a notification's
// handling runs from the line after the delivery before it on that thread to its own delivery.
// (Posts queue while a lock path holds the phone thread, so a post says nothing of when its
// handling began.)
class Handlings {
 public:
  void Observe(const sim::TraceLine& line, std::size_t i) {
    if (IsEvent(line, sim::event::kPhoneDispatch)) dispatchesOf_[line.tid].push_back(i);
  }

  // A delivery of the key-lock notification through the procedure of instance `pid`.
  static bool IsKeyLockDispatch(const sim::TraceLine& line, std::uint32_t pid) {
    return meaning::IsKeyLockDelivery(line) && Unsigned(Field(line, meaning::field::kVia)) == pid;
  }

  // The first delivery of the key-lock notification through instance `pid` on thread `tid`
  // after `line`.
  std::optional<std::size_t> NextKeyLockDispatch(const sim::TraceLines& lines, std::uint32_t pid,
                                                 std::uint32_t tid, std::size_t line) const {
    auto it = dispatchesOf_.find(tid);
    if (it == dispatchesOf_.end()) return std::nullopt;
    for (auto d = std::upper_bound(it->second.begin(), it->second.end(), line);
         d != it->second.end(); ++d) {
      if (IsKeyLockDispatch(lines[*d], pid)) return *d;
    }
    return std::nullopt;
  }

  // Where the handling of the notification delivered at `dispatch` began: the first line of its
  // thread after the delivery before it (the thread may have waited for messages in between).
  std::size_t HandlingBegin(const RunModel& model, const sim::TraceLines& lines,
                            std::size_t dispatch) const {
    const auto& own = dispatchesOf_.at(lines[dispatch].tid);
    auto it = std::lower_bound(own.begin(), own.end(), dispatch);
    if (it == own.begin()) {
      const auto& thread = model.ThreadLines(lines[dispatch].tid);
      return thread.empty() ? dispatch : thread.front();
    }
    return model.NextOfThread(*std::prev(it)).value_or(dispatch);
  }

  // Where the lock path of `lock` ended: its notification's delivery, if it came.
  std::optional<std::size_t> LockHandled(const sim::TraceLines& lines, const KeyLock& lock) const {
    return NextKeyLockDispatch(lines, lock.pid, lock.tid, lock.beginLine);
  }

  // Where the handling of the notification after the lock's began (its unlock, which tells the
  // watcher before anything else), or the end of the trace.
  std::size_t NextHandlingBegins(const RunModel& model, const sim::TraceLines& lines,
                                 const KeyLock& lock) const {
    const auto handled = LockHandled(lines, lock);
    if (!handled) return lines.size();
    const auto next = NextKeyLockDispatch(lines, lock.pid, lock.tid, *handled);
    return next ? HandlingBegin(model, lines, *next) : lines.size();
  }

 private:
  std::map<std::uint32_t, std::vector<std::size_t>> dispatchesOf_;  // tid -> its deliveries
};

// Where the removal of `process` that began last before `line` began, if one did.
inline std::optional<std::size_t> RemovalBegunBy(const RunModel& model,
                                                 const sim::TraceLines& lines,
                                                 const ProgramProcess& process, std::size_t line) {
  if (!process.removalFrom || *process.removalFrom > line) return std::nullopt;
  std::size_t began = *process.removalFrom;
  if (process.mainTid && !process.removeHandle.empty()) {
    for (std::size_t j : model.ThreadLines(*process.mainTid)) {
      if (j >= line) break;
      const sim::TraceLine& wait = lines[j];
      if (j >= began && IsCall(wait, sim::call::WaitForSingleObject) && wait.returned &&
          HandleText(Arg(wait, 0)) == process.removeHandle && Unsigned(wait.ret) == 0u) {
        began = model.NextOfThread(j).value_or(began);
      }
    }
  }
  return began;
}

// A restore of the window procedure that failed on a window that still exists: the instance
// says it could not be removed and stays resident.
inline bool FailedOnALiveWindow(const sim::TraceLine& restore) {
  return !Truthy(restore.ret) && restore.error != meaning::kWindowGoneError;
}

// The restore of the removal that began at `began` that failed on a live window, if any.
inline std::optional<std::size_t> FailedRestoreAfter(const sim::TraceLines& lines,
                                                     const ProgramProcess& process,
                                                     std::size_t began) {
  for (std::size_t r : process.restoreLines) {
    if (r < began) continue;
    return FailedOnALiveWindow(lines[r]) ? std::optional<std::size_t>(r) : std::nullopt;
  }
  return std::nullopt;
}

// Whether `process` is being removed at `line`: a removal had begun and had not failed back into
// residency by then.
inline bool Removing(const RunModel& model, const sim::TraceLines& lines,
                     const ProgramProcess& process, std::size_t line) {
  const auto began = RemovalBegunBy(model, lines, process, line);
  if (!began) return false;
  const auto failed = FailedRestoreAfter(lines, process, *began);
  return !failed || *failed >= line;
}

}  // namespace morwick::tool
