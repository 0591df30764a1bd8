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

const char* const kLaunchedEnded = "launched-ended";

class LaunchedEndedCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { LaunchedEnded(); }

 private:
  // --- Every process the program launched has been ended by the time the program ends ------
  void LaunchedEnded() {
    for (const auto& [pid, process] : model_.programs()) {
      if (!process.exitLine) continue;
      std::map<std::string, std::size_t> running;  // process handle -> its launch
      const auto& own = model_.ProcessLines(pid);
      for (auto it = From(own, process.startLine); it != own.end() && *it < *process.exitLine;
           ++it) {
        const std::size_t i = *it;
        const TraceLine& line = lines_[i];
        if (line.pid == pid && IsEvent(line, sim::event::kHandlesClosed)) {
          // The phone application ended holding the handle (ownership thread), and the wake
          // watcher that would have ended the launch with it: nothing is left to end it by.
          for (const auto& handle : Field(line, field::kHandles)) {
            if (running.erase(HandleText(handle))) {
              NotApplicable(kLaunchedEnded, "the phone application ended holding the launch");
            }
          }
        }
        if (line.pid != pid || !line.isCall || !line.returned) continue;
        if (line.name == sim::call::CreateProcessW && Truthy(line.ret)) {
          for (const auto& arg : line.args) {
            if (arg.is_object() && arg.contains("hProcess")) {
              running.emplace(HandleText(arg["hProcess"]), i);
            }
          }
        } else if (line.name == sim::call::TerminateProcess) {
          running.erase(HandleText(Arg(line, 0)));
        }
      }
      if (!running.empty()) {
        Fail(kLaunchedEnded,
             "the instance ended without ending " + Shown(Arg(lines_[running.begin()->second], 0)) +
                 ", which it launched",
             running.begin()->second);
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeLaunchedEnded(Judge& judge, std::uint32_t stage) {
  return Make<LaunchedEndedCheck>(judge, stage);
}

}  // namespace morwick::tool
