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

const char* const kRemovedQuiet = "removed-quiet";

class RemovedQuietCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { RemovedQuiet(); }

 private:
  // --- After its restore a removed instance changes nothing on the handset: no thread or
  // process started, no power request, no signal but the stop event, no registry write but the
  // write-back that ends an override's pause already under way -------------------------------
  void RemovedQuiet() {
    for (const auto& [pid, process] : model_.programs()) {
      std::optional<std::size_t> restored;
      for (std::size_t r : process.restoreLines) {
        if (Truthy(lines_[r].ret)) {
          restored = r;
          break;
        }
      }
      if (!restored) continue;
      std::map<std::string, std::string> eventNames;  // handle -> name it was opened by
      std::set<std::uint32_t> inWriteBack;
      std::size_t end = process.exitLine ? *process.exitLine : lines_.size();
      const auto& own = model_.ProcessLines(pid);
      for (auto it = From(own, process.startLine); it != own.end() && *it < end; ++it) {
        const std::size_t i = *it;
        const TraceLine& line = lines_[i];
        if (line.pid != pid || !line.isCall) continue;
        if (line.name == sim::call::CreateEventW) {
          eventNames[HandleText(line.ret)] = Shown(Arg(line, 3));
        }
        const bool writeBack =
            line.name == sim::call::RegistrySetDWORD && inWriteBack.count(line.tid);
        if (line.name == sim::call::Sleep && Unsigned(Arg(line, 0)) == kOverridePauseMs) {
          inWriteBack.insert(line.tid);
        } else if (!writeBack) {
          inWriteBack.erase(line.tid);
        }
        if (i <= *restored) continue;
        bool effect =
            line.name == sim::call::CreateThread || line.name == sim::call::CreateProcessW ||
            line.name == sim::call::SetSystemPowerState || line.name == sim::call::RasHangUp ||
            (line.name == sim::call::RegistrySetDWORD && !writeBack);
        if (line.name == sim::call::EventModify) {
          effect = eventNames[HandleText(Arg(line, 0))] != kStopEventName;
        }
        if (effect) {
          Fail(kRemovedQuiet,
               "the removed instance made " + line.name + " " + Shown(line.args) +
                   " after it had put the phone window's procedure back",
               i);
          break;
        }
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeRemovedQuiet(Judge& judge, std::uint32_t stage) {
  return Make<RemovedQuietCheck>(judge, stage);
}

}  // namespace morwick::tool
