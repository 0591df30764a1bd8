#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::Json;
using sim::TraceLine;

const char* const kFoundWindowUsed = "found-window-used";

class FoundWindowUsedCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { FoundWindowUsed(); }

 private:
  // --- A phone window that a search found before start-up decided is used: start-up does not
  // give up with "not found" after a finder (even one told to stop) found the window --------
  void FoundWindowUsed() {
    for (const auto& [pid, process] : model_.programs()) {
      std::optional<std::size_t> found;       // the first search of this process that found it
      std::optional<std::size_t> lastClosed;  // the last message box of this process answered
      std::size_t end = process.exitLine ? *process.exitLine : lines_.size();
      const auto& own = model_.ProcessLines(pid);
      for (auto it = From(own, process.startLine); it != own.end() && *it < end; ++it) {
        const std::size_t i = *it;
        const TraceLine& line = lines_[i];
        if (line.pid != pid) continue;
        if (IsCall(line, sim::call::FindWindowW) && line.returned && Truthy(line.ret) && !found) {
          found = i;
        }
        if (IsEvent(line, sim::event::kMessageBoxClosed)) lastClosed = i;
        if (IsCall(line, sim::call::MessageBoxW) &&
            Arg(line, 1) == Json(std::string(kPhoneNotFoundText)) && found && lastClosed &&
            *found < *lastClosed) {
          Fail(kFoundWindowUsed,
               "a search found the phone window " + Shown(lines_[*found].ret) +
                   " before the question was answered, yet start-up said the phone application was "
                   "not found",
               i);
          break;
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeFoundWindowUsed(Judge& judge, std::uint32_t stage) {
  return Make<FoundWindowUsedCheck>(judge, stage);
}

}  // namespace morwick::tool
