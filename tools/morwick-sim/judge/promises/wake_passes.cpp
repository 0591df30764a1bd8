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
    if (!line.isCall) return;
    // Only these calls, and calls that never returned, matter here: the cheap test first.
    const bool launch = line.name == sim::call::CreateProcessW;
    const bool read = line.name == sim::call::RegistryGetDWORD;
    const bool power = line.name == sim::call::SetSystemPowerState;
    if (!launch && !read && !power && line.returned) return;
    if (!ProgramOf(line)) return;
    if (power && Unsigned(Arg(line, 1)) == kWakeFlags && OnPhoneThread(line)) {
      wakeRequests_[line.pid].push_back(i);
      return;
    }
    const WorkerThread* worker = model_.Worker(line.tid);
    if (!worker || worker->kind != "wake watcher") return;
    // What a pass does, by watcher: the calls a pass is judged by, in order.
    PassCalls& calls = passCalls_[line.tid];
    if (!line.returned) calls.unreturned.push_back(i);
    if (launch) calls.launches.push_back(i);
    if (read && SameName(Arg(line, 2), kPhoneStatusValue)) calls.statusReads.push_back(i);
    if (power && Unsigned(Arg(line, 1)) == kScreenOffFlags) {
      calls.screenOffs.push_back(i);
      passScreenOffs_[line.pid].push_back(i);
    }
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
    const PassCalls& calls = passCalls_[pass.tid];
    // Whether one of the sorted lines lies after the pass's first line and before `to`.
    auto within = [&](const std::vector<std::size_t>& of, std::size_t to) {
      auto it = After(of, pass.beginLine);
      return it != of.end() && *it < to ? std::optional<std::size_t>(*it) : std::nullopt;
    };
    // The watcher ended inside the pass with its process (under `ownership thread`, the phone
    // application's): the pass did not run to its end.
    if (within(calls.unreturned, end)) return;
    const bool launched = within(calls.launches, end).has_value();
    std::optional<std::size_t> lastRead;
    for (auto it = After(calls.statusReads, pass.beginLine);
         it != calls.statusReads.end() && *it < end; ++it) {
      lastRead = *it;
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
    const auto screenOff = After(calls.screenOffs, *lastRead);
    if (status && *status != 0 && (screenOff == calls.screenOffs.end() || *screenOff >= end)) {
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
    const auto offs = passScreenOffs_.find(process.pid);
    const auto wakes = wakeRequests_.find(process.pid);
    if (offs == passScreenOffs_.end() || wakes == wakeRequests_.end()) return;
    for (const std::size_t i : wakes->second) {
      const TraceLine& wake = lines_[i];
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
      const auto off = After(offs->second, i);
      if (off != offs->second.end() && *off < until) {
        Fail(kWakePasses,
             Thread(lines_[*off].tid) +
                 " asked for screen off after the unlock's wake request, before the next power "
                 "notification",
             *off);
        return;
      }
    }
  }

  struct PassCalls {
    std::vector<std::size_t> unreturned, launches, statusReads, screenOffs;
  };
  Handlings handlings_;
  std::vector<std::size_t> powerLines_;           // power transitions
  std::map<std::uint32_t, PassCalls> passCalls_;  // wake watcher -> its calls a pass is judged by
  // By instance: its unlock paths' wake requests, and its wake watchers' screen-off requests.
  std::map<std::uint32_t, std::vector<std::size_t>> wakeRequests_, passScreenOffs_;
};

}  // namespace

std::unique_ptr<Promise> MakeWakePasses(Judge& judge, std::uint32_t stage) {
  return Make<WakePassesCheck>(judge, stage);
}

}  // namespace morwick::tool
