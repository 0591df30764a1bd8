#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line

const char* const kUnlockPrompt = "unlock-prompt";

class UnlockPromptCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { UnlockPrompt(); }

 private:
  // --- The unlock path returns at once: no awake time passes on the phone thread between its
  // first call and the notification passed on to the phone application ----------------------
  void UnlockPrompt() {
    for (const KeyLock& lock : model_.locks()) {
      if (!lock.unlock) continue;
      const auto& own = model_.ThreadLines(lock.tid);
      auto at = std::lower_bound(own.begin(), own.end(), *lock.unlock);
      // The unlock ends when its notification is passed on to the phone application; a
      // message delivered inside it (re-entered on the phone thread) does not end it.
      auto passedOn = [&](std::size_t j) {
        return lines_[j].isCall && lines_[j].pid == lock.pid && lines_[j].name == "CallWindowProcW";
      };
      // The message before ended when it was passed on, or when its delivery ended: one the
      // program kept to itself (its own null message at removal, a dropped key) too.
      auto handled = [&](std::size_t j) {
        return passedOn(j) || IsEvent(lines_[j], sim::event::kPhoneDispatch);
      };
      auto first = at;
      while (first != own.begin() && !handled(*std::prev(first))) --first;
      while (first != at && !lines_[*first].isCall) ++first;
      // An unlock that an instance whose removal failed catches up with at the next
      // notification ends where that notification's own lock path begins.
      auto lockBegins = [&](std::size_t j) {
        return lines_[j].pid == lock.pid && OpensStopEvent(lines_[j]);
      };
      auto last = at;
      while (last != own.end() && !passedOn(*last) && !lockBegins(*last)) ++last;
      if (last == own.end()) continue;
      if (lines_[*last].tick != lines_[*first].tick) {
        Fail(kUnlockPrompt,
             "the unlock path held the phone thread for " +
                 std::to_string(lines_[*last].tick - lines_[*first].tick) + " ms",
             *first);
      }
    }
  }
};

}  // namespace

std::unique_ptr<Promise> MakeUnlockPrompt(Judge& judge, std::uint32_t stage) {
  return Make<UnlockPromptCheck>(judge, stage);
}

}  // namespace morwick::tool
