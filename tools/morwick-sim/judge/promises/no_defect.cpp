/*
 * Reports each defect event of the trace as a failure of its own at that event's line, the moment
 * the line is observed, keeping no state between lines.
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

const char* const kNoDefect = "no-defect";

class NoDefectCheck final : public Promise {
 public:
  using Promise::Promise;

  // --- The strict platform found no defect ----------------------------------------------------
  void Observe(const sim::TraceLine& line, std::size_t i) override {
    if (!IsEvent(line, sim::event::kDefect)) return;
    std::string call = Shown(Field(line, field::kCall));
    // A call text of Sleep ends the message with " (in Sleep)"; an empty one leaves the suffix
    // out.
    Fail(kNoDefect, Shown(Field(line, field::kWhat)) + (call.empty() ? "" : " (in " + call + ")"),
         i);
  }
};

}  // namespace

std::unique_ptr<Promise> MakeNoDefect(Judge& judge, std::uint32_t stage) {
  return Make<NoDefectCheck>(judge, stage);
}

}  // namespace morwick::tool
