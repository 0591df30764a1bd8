#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"
#include "morwick-sim/judge/promises/lock_facts.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kWakePasses = "wake-passes";

// The screen-off request: the idle state, display and backlight off, the system running.
constexpr std::uint64_t kScreenOffFlags = 0x00100000;

bool IsPowerRequest(const TraceLine& line, std::uint64_t flags) {
  return IsCall(line, sim::call::SetSystemPowerState) && Unsigned(Arg(line, 1)) == flags;
}

// What a wake pass does while its lock is in force: it shows the clock (a launch, whether or not
// it starts), and when the phone still reads locked after the clock, turns the screen off again.
// Once the unlock has asked for display and backlight on, no pass asks for screen off until the
// next power notification: the unlock's wake request is the last word on the display.
class WakePassesCheck final : public Promise {
 public:
  using Promise::Promise;

  void Observe(const TraceLine& line, std::size_t i) override {
    handlings_.Observe(line, i);
    if (IsEvent(line, "power")) powerLines_.push_back(i);
  }

  void End() override {
    for (const Episode& pass : model_.Episodes(EpisodeKind::kWakePass)) InsideTheLock(pass);
    NextStage();
    for (const auto& [pid, process] : model_.programs()) AfterTheUnlock(process);
  }

 private:
  // A pass that begins while its instance's lock is in force shows the clock and, when the
  // phone still reads locked after it, turns the screen off.
  void InsideTheLock(const Episode& pass) {
    const ProgramProcess* process = model_.Program(pass.pid);
    const KeyLock* lock = model_.LockAt(pass.pid, pass.beginLine);
    if (!process || !lock) return;
    const std::size_t end = pass.endLine.value_or(lines_.size());
    const std::size_t unlock = handlings_.NextHandlingBegins(model_, lines_, *lock);
    const auto& own = model_.ThreadLines(pass.tid);
    const auto first = model_.NextOfThread(pass.beginLine);
    if (!first || *first >= unlock) return;
    // Removal cuts a pass it reaches (the clock ends at once), even one whose removal then fails.
    const auto removal = RemovalBegunBy(model_, lines_, *process, end);
    if (removal &&
        (*removal >= pass.beginLine || Removing(model_, lines_, *process, pass.beginLine))) {
      return;
    }
    // A watcher of an earlier lock serves this one only from the moment the lock path took it
    // back, at its end; its passes before are of a watcher told to stop.
    const bool ownWatcher =
        std::find(lock->workers.begin(), lock->workers.end(), pass.tid) != lock->workers.end();
    const auto handled = handlings_.LockHandled(lines_, *lock);
    if (!ownWatcher && (!handled || pass.beginLine < *handled)) return;

    if (!lines_[pass.beginLine].returned) return;  // it ended with its process right there
    bool launched = false;
    std::optional<std::size_t> lastRead, screenOff;
    for (auto it = After(own, pass.beginLine); it != own.end() && *it < end; ++it) {
      const TraceLine& line = lines_[*it];
      // The watcher ended inside the pass with its process (under `ownership thread`, the
      // phone application's): the pass did not run to its end.
      if (line.isCall && !line.returned) return;
      if (IsCall(line, sim::call::CreateProcessW)) launched = true;
      if (IsCall(line, sim::call::RegistryGetDWORD) && SameName(Arg(line, 2), kPhoneStatusValue)) {
        lastRead = *it;
        screenOff.reset();
      }
      if (IsPowerRequest(line, kScreenOffFlags)) screenOff = *it;
    }
    // A pass the unlock (or removal) reached before it ended may end at once, clock or none.
    if (!launched && unlock > end) {
      Fail(kWakePasses,
           Thread(pass.tid) + " ran a wake pass during a key lock that showed no clock",
           pass.beginLine);
      return;
    }
    // The unlock came during the pass: what it does then is the unlock's rule (below).
    if (unlock <= end || !lastRead || !pass.endLine) return;
    const auto status = PhoneStatusRead(lines_[*lastRead]);
    if (status && *status != 0 && !screenOff) {
      Fail(kWakePasses,
           Thread(pass.tid) +
               " ended a wake pass with the phone still reading locked without turning the "
               "screen off",
           *lastRead);
    }
  }

  // After the unlock path's wake request, no wake watcher of the instance asks for screen off
  // before the next power notification (the wake request's own transition to the on state aside).
  void AfterTheUnlock(const ProgramProcess& process) {
    std::vector<std::uint32_t> watchers;
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.pid == process.pid && worker.kind == "wake watcher") watchers.push_back(tid);
    }
    if (watchers.empty()) return;
    for (const std::size_t i : model_.ProcessLines(process.pid)) {
      const TraceLine& wake = lines_[i];
      if (!IsPowerRequest(wake, kWakeFlags) || !OnPhoneThread(wake)) continue;
      std::size_t until = lines_.size();
      for (auto p = After(powerLines_, i); p != powerLines_.end(); ++p) {
        const TraceLine& power = lines_[*p];
        const bool itsOwn =
            power.tick == wake.tick && Unsigned(Field(power, "flags")) == kWakeFlags;
        if (!itsOwn) {
          until = *p;
          break;
        }
      }
      for (std::uint32_t tid : watchers) {
        const auto& own = model_.ThreadLines(tid);
        for (auto it = After(own, i); it != own.end() && *it < until; ++it) {
          if (IsPowerRequest(lines_[*it], kScreenOffFlags)) {
            Fail(kWakePasses,
                 Thread(tid) +
                     " asked for screen off after the unlock's wake request, before the next "
                     "power notification",
                 *it);
            return;
          }
        }
      }
    }
  }

  Handlings handlings_;
  std::vector<std::size_t> powerLines_;  // power transitions
};

}  // namespace

std::unique_ptr<Promise> MakeWakePasses(Judge& judge, std::uint32_t stage) {
  return Make<WakePassesCheck>(judge, stage);
}

}  // namespace morwick::tool
