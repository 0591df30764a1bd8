/*
 * Follows each OK of the search-again question along the main thread: from the message box to the
 * next CreateThread, then to the wait on the handle it returned. It runs once the run is over,
 * because judging an answer means looking ahead to later lines. A wait that ended before its
 * time-out then needs a reason among the finder's own calls.
 */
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

const char* const kFullWait = "full-wait";

class FullWaitCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { FullWait(); }

 private:
  // --- Each OK of the search-again question gives a new finder a full wait: the wait ends
  // early only when that finder found the window or could not start its search --------------
  void FullWait() {
    // Keyed by line, so the thread is found from the very call that made it, without relying on
    // its handle.
    std::map<std::size_t, const WorkerThread*> byCreate;  // CreateThread line -> the thread
    for (const auto& [tid, worker] : model_.workers()) byCreate[worker.createLine] = &worker;
    for (const auto& [pid, process] : model_.programs()) {
      if (!process.mainTid) continue;
      const auto& own = model_.ThreadLines(*process.mainTid);
      for (auto it = own.begin(); it != own.end(); ++it) {
        const TraceLine& box = lines_[*it];
        // The flags alone tell this question from other message boxes; 1 is the result for OK.
        if (!IsCall(box, sim::call::MessageBoxW) || Unsigned(Arg(box, 3)) != kQuestionFlags ||
            Unsigned(box.ret) != 1u) {
          continue;
        }
        auto create = std::find_if(std::next(it), own.end(), [&](std::size_t j) {
          return IsCall(lines_[j], sim::call::CreateThread);
        });
        if (create == own.end()) continue;
        // The next attempt starts at once: its finder starts in the millisecond of the answer,
        // whatever became of the finders before.
        auto closed = std::find_if(std::next(it), create, [&](std::size_t j) {
          return IsEvent(lines_[j], sim::event::kMessageBoxClosed);
        });
        // With no close event before the CreateThread, `closed` equals `create` and the timing
        // goes unjudged. Closed at 5000 and created at 5003 fails with "3 ms".
        if (closed != create && lines_[*create].t != lines_[*closed].t) {
          Fail(kFullWait,
               "the next attempt after an OK of the search-again question started " +
                   std::to_string(lines_[*create].t - lines_[*closed].t) +
                   " ms after the answer, not at once",
               *create);
          continue;
        }
        // A failed CreateThread left no finder to wait for.
        if (!Truthy(lines_[*create].ret)) continue;
        const std::string finder = HandleText(lines_[*create].ret);
        auto wait = std::find_if(std::next(create), own.end(), [&](std::size_t j) {
          return IsCall(lines_[j], sim::call::WaitForSingleObject) &&
                 HandleText(Arg(lines_[j], 0)) == finder;
        });
        // Nothing to explain if the wait never came, never returned, was made to fail, or ran its
        // full time.
        if (wait == own.end() || !lines_[*wait].returned || InjectedFault(lines_[*wait]) ||
            Unsigned(lines_[*wait].ret) == kWaitTimeoutResult) {
          continue;
        }
        auto started = byCreate.find(*create);
        const WorkerThread* worker = started == byCreate.end() ? nullptr : started->second;
        // A thread the model does not know gives no evidence, so it counts as explained.
        bool explained = worker == nullptr;
        if (worker) {
          for (std::size_t j : model_.ThreadLines(worker->tid)) {
            const TraceLine& line = lines_[j];
            if (!line.isCall) continue;
            // One such call anywhere on the finder's thread is enough.
            if ((line.name == sim::call::FindWindowW && Truthy(line.ret)) ||
                (line.name == sim::call::CreateEventW && !Truthy(line.ret)) ||
                InjectedFault(line)) {
              explained = true;
            }
          }
        }
        if (!explained) {
          Fail(kFullWait,
               "the wait after an OK of the search-again question ended at once: the new "
               "finder ended without finding the window",
               *wait);
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeFullWait(Judge& judge, std::uint32_t stage) {
  return Make<FullWaitCheck>(judge, stage);
}

}  // namespace morwick::tool
