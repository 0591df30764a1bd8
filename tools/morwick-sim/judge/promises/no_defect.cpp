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

  void End() override { NoDefect(); }

 private:
  // --- The strict platform found no defect ----------------------------------------------------
  void NoDefect() {
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      if (IsEvent(lines_[i], sim::event::kDefect)) {
        std::string call = Shown(Field(lines_[i], "call"));
        Fail(kNoDefect,
             Shown(Field(lines_[i], "what")) + (call.empty() ? "" : " (in " + call + ")"), i);
        return;
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeNoDefect(Judge& judge, std::uint32_t stage) {
  return Make<NoDefectCheck>(judge, stage);
}

}  // namespace morwick::tool
