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

class RarePathsCheck final : public Promise {
 public:
  using Promise::Promise;

  void End() override { RarePaths(); }

  // The parts of the check that follow the run line by line: what a line shows, then the
  // failed writes of the override and the restore.
  static constexpr std::uint32_t kEachLine = 6, kOverrideWrites = 7;

  void Observe(const TraceLine& line, std::size_t i) override {
    OverrideFailures(line);
    if (IsEvent(line, sim::event::kQueueFull)) ReachedIn(kEachLine, "a full notification queue");
    if (IsEvent(line, sim::event::kHandsetFault)) {
      const auto& fault = Field(line, "fault");
      ReachedIn(kEachLine, "a handset fault: " +
                               (fault.is_string() ? fault.get<std::string>() : std::string()));
    }
    if (IsEvent(line, sim::event::kDialupHangUp)) {
      ReachedIn(kEachLine, "a dial-up link hung up at lock");
    }
    if (IsEvent(line, sim::event::kWlanPower)) {
      ReachedIn(kEachLine, Field(line, field::kOn) == true
                               ? "the wireless LAN powered on at unlock"
                               : "the wireless LAN powered off at lock");
    }
    if (!line.isCall || !ProgramOf(line)) return;
    if (InjectedFault(line)) ReachedIn(kEachLine, "an injected " + line.name + " failure");
    if (IsTimeoutsCall(line) && !RegistrySucceeded(line) && OnPhoneThread(line)) {
      if (line.name == sim::call::RegistryGetDWORD) ReachedIn(kEachLine, "a failed time-out read");
    }
    const ProgramProcess* process = ProgramOf(line);
    if (IsCall(line, sim::call::Sleep) && process->removalFrom && i > *process->removalFrom &&
        process->mainTid == line.tid) {
      ReachedIn(kEachLine, "removal waiting for the window procedure");
    }
    // Inside a lock the phone thread reads the phone only in the unlock path.
    if (IsCall(line, sim::call::RegistryGetDWORD) && OnPhoneThread(line) &&
        RegistrySucceeded(line) && SameName(Arg(line, 2), kPhoneStatusValue) &&
        model_.LockAt(line.pid, i)) {
      const sim::TraceValue& out = Arg(line, 4);
      if (out.is_object() && out.value("value", 0) != 0) {
        ReachedIn(kEachLine, "an unlock while the phone still read locked");
      }
    }
  }

 private:
  // --- Paths worth knowing a run reached ----------------------------------------------------
  void RarePaths() {
    for (const KeyLock& lock : model_.locks()) {
      if (lock.stopHandle.empty()) Reached("a key lock without a stop event");
    }
    NextStage();
    const EpisodesOf watches = ByProcess(model_.Episodes(EpisodeKind::kNetworkWatch));
    const EpisodesOf passes = ByProcess(model_.Episodes(EpisodeKind::kWakePass));
    for (const Episode& removal : model_.Episodes(EpisodeKind::kRemoval)) {
      RemovalDuring(removal, watches, passes);
    }
    NextStage();
    for (const Episode& watch : model_.Episodes(EpisodeKind::kNetworkWatch)) {
      const WorkerThread* worker = model_.Worker(watch.tid);
      if (worker && worker->exitCode == 1 && StoppedByItsEvent(watch)) {
        Reached("a network watch stopped by the stop event");
      }
    }
    NextStage();
    for (const Episode& pass : model_.Episodes(EpisodeKind::kWakePass)) {
      if (CutByUnlock(pass)) Reached("a wake pass cut by an unlock");
    }
    NextStage();
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.kind == "wake watcher" && SkippedAPass(tid)) {
        Reached("a wake pass skipped while another held the mutex");
      }
    }
    NextStage();
    for (const Episode& suspended : model_.Episodes(EpisodeKind::kSuspended)) {
      if (AnyLockAt(suspended.beginLine)) Reached("suspend during a key lock");
    }
  }

  // What a removal began in the middle of: a key lock, a network watch, a wake pass.
  using EpisodesOf = std::map<std::uint32_t, std::vector<const Episode*>>;  // pid -> episodes
  static EpisodesOf ByProcess(const std::vector<Episode>& episodes) {
    EpisodesOf of;
    for (const Episode& episode : episodes) of[episode.pid].push_back(&episode);
    return of;
  }
  static const std::vector<const Episode*>& Of(const EpisodesOf& of, std::uint32_t pid) {
    static const std::vector<const Episode*> none;
    auto it = of.find(pid);
    return it == of.end() ? none : it->second;
  }

  void RemovalDuring(const Episode& removal, const EpisodesOf& watches, const EpisodesOf& passes) {
    const std::size_t at = removal.beginLine;
    if (model_.LockAt(removal.pid, at)) Reached("removal during a key lock");
    for (const Episode* watch : Of(watches, removal.pid)) {
      if (watch->beginLine < at && (!watch->endLine || at < *watch->endLine)) {
        Reached("removal during a network watch");
      }
    }
    for (const Episode* pass : Of(passes, removal.pid)) {
      // A pass that went back to its wait is over once it made its last step before that wait;
      // one its watcher's end cut is over at that end.
      const bool open = pass->endedBy == "pass done" ? model_.PreviousOfThread(*pass->endLine) >= at
                                                     : !pass->endLine || at <= *pass->endLine;
      if (pass->beginLine < at && open) {
        Reached("removal during a wake pass");
      }
    }
  }

  // The watcher's last wait was on its stop event, and found it set.
  bool StoppedByItsEvent(const Episode& watch) const {
    const auto& own = model_.ThreadLines(watch.tid);
    for (auto it = own.rbegin(); it != own.rend(); ++it) {
      const TraceLine& line = lines_[*it];
      if (IsCall(line, sim::call::WaitForSingleObject)) return Unsigned(line.ret) == 0u;
    }
    return false;
  }

  // The pass read the phone's status as unlocked.
  bool CutByUnlock(const Episode& pass) const {
    const auto& own = model_.ThreadLines(pass.tid);
    for (auto it = After(own, pass.beginLine); it != own.end(); ++it) {
      if (pass.endLine && *it >= *pass.endLine) break;
      const TraceLine& line = lines_[*it];
      if (!IsCall(line, sim::call::RegistryGetDWORD) || !RegistrySucceeded(line) ||
          !SameName(Arg(line, 2), kPhoneStatusValue)) {
        continue;
      }
      const sim::TraceValue& out = Arg(line, 4);
      if (out.is_object() && out.value("value", 1) == 0) return true;
    }
    return false;
  }

  bool SkippedAPass(std::uint32_t tid) const {
    const auto& own = model_.ThreadLines(tid);
    return std::any_of(own.begin(), own.end(), [&](std::size_t j) {
      const TraceLine& line = lines_[j];
      return IsCall(line, sim::call::CreateMutexW) &&
             Arg(line, 2) == Json(std::string(kWakePassMutexName)) &&
             !HandleText(line.ret).empty() && line.error == kAlreadyExists;
    });
  }

  // Writes of the override come after its reads; the restore's come without.
  void OverrideFailures(const TraceLine& line) {
    if (!OnPhoneThread(line) || !IsTimeoutsCall(line)) return;
    if (line.name == sim::call::RegistryGetDWORD) inOverride_[line.pid] = true;
    if (line.name != sim::call::RegistrySetDWORD) return;
    if (!RegistrySucceeded(line)) {
      ReachedIn(kOverrideWrites,
                inOverride_[line.pid] ? "a failed override write" : "a failed restore write");
      inOverride_[line.pid] = false;
    }
  }

  std::map<std::uint32_t, bool> inOverride_;  // pid -> between the override's reads and writes
};

}  // namespace

std::unique_ptr<Promise> MakeRarePaths(Judge& judge, std::uint32_t stage) {
  return Make<RarePathsCheck>(judge, stage);
}

}  // namespace morwick::tool
