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

const char* const kLockPrompt = "lock-prompt";

class LockPromptCheck final : public Promise {
 public:
  using Promise::Promise;

  // --- The lock path looks again (20 ms pauses) for about two seconds at most before it goes
  // on: it never holds the phone thread for good waiting on another thread ------------------
  void Observe(const TraceLine& line, std::size_t i) override {
    auto it = looks_.find(line.tid);
    if (!line.isCall) {
      // The phone application's own record of a delivery: the notification was handled.
      if (it != looks_.end() && !ProgramOf(line)) looks_.erase(it);
      return;
    }
    if (!OnPhoneThread(line)) return;
    if (IsCall(line, sim::call::Sleep) && Unsigned(Arg(line, 0)) == kLockLookMs) {
      auto& [first, count] = looks_[line.tid];
      if (count++ == 0) first = i;
      if (count == kMostLockLooks + 1) {
        Fail(kLockPrompt,
             "the lock path held the phone thread looking again more than " +
                 std::to_string(kMostLockLooks) + " times",
             first);
      }
    } else if (MayBlock(line) && it != looks_.end()) {
      looks_.erase(it);
    }
  }

 private:
  std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> looks_;  // tid -> first, count
};

}  // namespace

std::unique_ptr<Promise> MakeLockPrompt(Judge& judge, std::uint32_t stage) {
  return Make<LockPromptCheck>(judge, stage);
}

}  // namespace morwick::tool
