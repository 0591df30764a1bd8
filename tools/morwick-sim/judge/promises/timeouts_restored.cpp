#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kTimeoutsRestored = "timeouts-restored";

class TimeoutsRestoredCheck final : public Promise {
 public:
  TimeoutsRestoredCheck(Judge& judge, std::uint32_t stage) : Promise(judge, stage) {
    for (const Episode& override : model_.Episodes(EpisodeKind::kOverride)) {
      overridesOf_[override.pid].push_back(&override);
    }
  }

  void End() override {
    Timeouts();
    HandOff();
  }

 private:
  // --- After every unlock whose restore writes succeeded, the power manager works with the
  // user's time-outs ------------------------------------------------------------------------
  void Timeouts() {
    UserValuesOverwritten();
    NextStage();
    const auto waiting = RestoresAwaitingReload();
    NextStage();
    const Episode* unread = nullptr;
    for (std::size_t n = 0; n < waiting.size(); ++n) {
      // A later restore's reload signal takes the place of an earlier one still unread.
      std::size_t until = n + 1 < waiting.size() ? *waiting[n + 1]->endLine : lines_.size();
      if (!JudgeReload(*waiting[n], until)) unread = waiting[n];
    }
    UnlocksRestore();
    NextStage();
    if (unread) NeverLoaded(*unread);
  }

  // An unlock after an override must write the user's values back.
  void UnlocksRestore() {
    auto locksWith = [&](EpisodeKind kind) {
      std::set<const KeyLock*> locks;
      for (const Episode& e : model_.Episodes(kind)) {
        locks.insert(model_.LockAt(e.pid, e.beginLine));
      }
      return locks;
    };
    const auto overridden = locksWith(EpisodeKind::kOverride);
    const auto restored = locksWith(EpisodeKind::kRestore);
    for (const KeyLock& lock : model_.locks()) {
      if (lock.unlock && overridden.count(&lock) && !restored.count(&lock)) {
        Fail(kTimeoutsRestored, "the unlock after an override of the time-outs restored nothing",
             *lock.unlock);
      }
    }
  }

  // The restores that wrote both values and sent the reload signal, in order: the power
  // manager must then load what they wrote.
  std::vector<const Episode*> RestoresAwaitingReload() {
    std::vector<const Episode*> waiting;
    for (const Episode& restore : model_.Episodes(EpisodeKind::kRestore)) {
      if (restore.info.value("failed", false)) {
        NotApplicable(kTimeoutsRestored, "a restore write failed");
        continue;
      }
      if (restore.endedBy != "reload signal" || !restore.info.contains("ac") ||
          !restore.info.contains("batt")) {
        continue;
      }
      const std::size_t reload = *restore.endLine;
      if (HandleText(lines_[reload].ret).empty() || ReloadSetFailed(reload)) {
        NotApplicable(kTimeoutsRestored, "the reload signal after the restore could not be sent");
        continue;
      }
      waiting.push_back(&restore);
    }
    return waiting;
  }

  // What the power manager loads after the restore's reload signal, up to line `until`; false
  // when the run ended with the reload still unread.
  bool JudgeReload(const Episode& restore, std::size_t until) {
    const std::size_t reload = *restore.endLine;
    for (std::size_t i = reload + 1; i < until; ++i) {
      const TraceLine& line = lines_[i];
      if (const RegistryValue* value = RegistryStep(line); value && IsTimeoutsValue(*value)) {
        // What the power manager loads next is the user's new value, not the restore's.
        NotApplicable(kTimeoutsRestored,
                      "the user's values (changed before the power manager reloaded the restore)");
        return true;
      }
      if (OnPhoneThread(line) && IsCall(line, sim::call::RegistrySetDWORD) &&
          IsTimeoutsValue(line)) {
        // The next lock's override wrote before the power manager read the restored values
        // (an unlock and a lock queued while suspended, say): what it loads now is the override's.
        Reached("a restore superseded by the next override before the power manager reloaded");
        return true;
      }
      if (IsEvent(line, sim::event::kTimeoutsLoaded)) {
        JudgeLoaded(restore, i);
        return true;
      }
    }
    return until < lines_.size();
  }

  // The run ended with the restore's reload unread: nothing was left to happen, or the power
  // manager had its time to read it.
  void NeverLoaded(const Episode& restore) {
    const std::uint64_t reloadAt = lines_[*restore.endLine].t;
    if (EndedSuspended() && SuspendedWithin(reloadAt, kReloadWithinMs)) {
      // The handset suspended before the power manager's reload came due: it loads them at
      // the next wake.
      NotApplicable(kTimeoutsRestored, "the handset suspended before the power manager reloaded");
    } else if (RunEndedQuiet() || model_.EndTime() - reloadAt >= kReloadWithinMs) {
      Fail(kTimeoutsRestored, "the power manager never loaded the restored time-outs",
           restore.beginLine);
    }
  }

  void JudgeLoaded(const Episode& restore, std::size_t loaded) {
    const TraceLine& line = lines_[loaded];
    const auto ac = restore.info["ac"].get<std::uint32_t>();
    const auto batt = restore.info["batt"].get<std::uint32_t>();
    if (Unsigned(Field(line, field::kAc)) != ac || Unsigned(Field(line, field::kBatt)) != batt) {
      Fail(kTimeoutsRestored,
           "after the restore wrote " + std::to_string(ac) + "/" + std::to_string(batt) +
               " s the power manager works with " + Shown(Field(line, field::kAc)) + "/" +
               Shown(Field(line, field::kBatt)) + " s",
           loaded);
      return;
    }
    const Episode* override = OverrideBefore(restore);
    if (UserValuesLostBefore(loaded)) {
      NotApplicable(kTimeoutsRestored,
                    "the user's values (lost to an earlier failed time-out read or write)");
    } else if (override && override->info.value("readsFailed", false)) {
      NotApplicable(kTimeoutsRestored, "the user's values (a read of them failed at the lock)");
    } else if (UserChangedTimeouts(
                   override ? lines_[override->beginLine].index() : FirstOnPhoneThread(restore),
                   lines_[*restore.endLine].index())) {
      NotApplicable(kTimeoutsRestored, "the user's values (the user changed them during the lock)");
    } else {
      const UserTimeouts user = UserTimeoutsAt(loaded);
      std::uint32_t userAc = user.ac.value_or(kPowerManagerDefaultTimeout);
      std::uint32_t userBatt = user.batt.value_or(kPowerManagerDefaultTimeout);
      if (ac != userAc || batt != userBatt) {
        Fail(kTimeoutsRestored,
             "the restore put " + std::to_string(ac) + "/" + std::to_string(batt) +
                 " s in force instead of the user's " + std::to_string(userAc) + "/" +
                 std::to_string(userBatt) + " s",
             restore.beginLine);
      }
    }
  }

  // The last override of the restore's instance that began before it.
  const Episode* OverrideBefore(const Episode& restore) const {
    auto it = overridesOf_.find(restore.pid);
    if (it == overridesOf_.end()) return nullptr;
    const auto& own = it->second;
    auto after = std::partition_point(own.begin(), own.end(), [&](const Episode* override) {
      return override->beginLine < restore.beginLine;
    });
    return after == own.begin() ? nullptr : *std::prev(after);
  }

  // After a failed time-out read the override writes back an older value; after a failed
  // write the registry may keep the short one. Either way the next override reads that as the
  // user's, and the user's own values are gone for the rest of the run.
  bool UserValuesLostBefore(std::size_t line) const {
    return (judge_.carry() && judge_.carry()->userValuesLost) ||
           (judge_.timeoutsLostAt() && *judge_.timeoutsLostAt() < line);
  }

  // The index of the first line of the program's code on the phone thread of the restore's
  // instance.
  std::size_t FirstOnPhoneThread(const Episode& restore) const {
    auto it = judge_.firstOnPhoneThread().find(restore.pid);
    return it == judge_.firstOnPhoneThread().end() ? lines_[restore.beginLine].index() : it->second;
  }

  // A `registry` step set a time-out between the lines of the two indices (TraceLine::index).
  bool UserChangedTimeouts(std::size_t from, std::size_t to) const {
    if (judge_.carry() && judge_.carry()->lastTimeoutStep &&
        *judge_.carry()->lastTimeoutStep > from && *judge_.carry()->lastTimeoutStep < to) {
      return true;
    }
    auto it = std::upper_bound(
        judge_.timeoutSteps().begin(), judge_.timeoutSteps().end(), from,
        [&](std::size_t index, std::size_t i) { return index < lines_[i].index(); });
    return it != judge_.timeoutSteps().end() && lines_[*it].index() < to;
  }

  // The user's time-outs as the setup and the `registry` steps before `line` left them.
  // The program's writes-back after them count too (UserValuesOverwritten).
  UserTimeouts UserTimeoutsAt(std::size_t line) const {
    return userAfter_[static_cast<std::size_t>(From(changes_, line) - changes_.begin())];
  }

  // Follows the user's time-outs through the steps and the write-backs, once they are known.
  void LearnUserTimeouts() {
    UserTimeouts user;
    if (judge_.carry()) {
      user.ac = judge_.carry()->userAc;
      user.batt = judge_.carry()->userBatt;
    } else {
      for (const auto& value : judge_.scenario().setup.registry) Apply(user, value);
    }
    // What an earlier window saw is in the carried values already.
    changes_.clear();
    for (const std::vector<std::size_t>* from :
         {&judge_.timeoutSteps(), &std::as_const(overwrites_)}) {
      for (std::size_t i : *from) {
        if (i >= From()) changes_.push_back(i);
      }
    }
    std::sort(changes_.begin(), changes_.end());
    userAfter_.assign(1, user);
    for (std::size_t i : changes_) {
      if (const RegistryValue* value = RegistryStep(lines_[i])) {
        Apply(user, *value);
      } else {
        (IsAc(lines_[i]) ? user.ac : user.batt) =
            static_cast<std::uint32_t>(Unsigned(Arg(lines_[i], 3)).value_or(0));
      }
      userAfter_.push_back(user);
    }
  }

  // The program writes back the values it read at the lock, in the override's write-back and in
  // the restore: a change the user made since that read is overwritten, and what the registry
  // holds from then on is the user's.
  void UserValuesOverwritten() {
    auto writesOf = [&](const Episode& e) {
      std::vector<std::size_t> writes;
      const auto& own = model_.ThreadLines(e.tid);
      for (auto it = From(own, e.beginLine); it != own.end(); ++it) {
        const std::size_t j = *it;
        if (e.endLine && j > *e.endLine) break;
        if (IsCall(lines_[j], sim::call::RegistrySetDWORD) && IsTimeoutsValue(lines_[j])) {
          writes.push_back(j);
        }
      }
      return writes;
    };
    auto overwrite = [&](std::size_t since, std::size_t write) {
      if (!RegistrySucceeded(lines_[write]) || !UserChangedTimeouts(since, lines_[write].index())) {
        return;
      }
      Reached("a user's change of the time-outs overwritten by the program's write-back");
      overwrites_.push_back(write);
    };
    for (const Episode& override : model_.Episodes(EpisodeKind::kOverride)) {
      const auto writes = writesOf(override);
      for (std::size_t n = 2; n < writes.size(); ++n) {
        overwrite(lines_[override.beginLine].index(), writes[n]);
      }
    }
    for (const Episode& restore : model_.Episodes(EpisodeKind::kRestore)) {
      const Episode* override = OverrideBefore(restore);
      const std::size_t since =
          override ? lines_[override->beginLine].index() : FirstOnPhoneThread(restore);
      for (std::size_t write : writesOf(restore)) overwrite(since, write);
    }
    LearnUserTimeouts();
  }

  // The set through the reload event opened at `open` failed.
  bool ReloadSetFailed(std::size_t open) const {
    const std::string handle = HandleText(lines_[open].ret);
    const auto& own = model_.ThreadLines(lines_[open].tid);
    for (auto it = After(own, open); it != own.end(); ++it) {
      const std::size_t j = *it;
      if (!lines_[j].isCall) continue;
      if (IsCall(lines_[j], sim::call::EventModify) && HandleText(Arg(lines_[j], 0)) == handle) {
        return lines_[j].returned && !Truthy(lines_[j].ret);
      }
      if (IsCall(lines_[j], sim::call::CloseHandle) && HandleText(Arg(lines_[j], 0)) == handle) {
        break;
      }
    }
    return false;
  }

  // What the next window of a long run takes over: the user's time-outs at handOffAt, whether
  // they were lost, the last `registry` step of them and where the code first ran on the phone
  // thread.
  void HandOff() const {
    PromiseCarry* out = judge_.handOff();
    if (!out) return;
    const std::size_t at = judge_.handOffAt();
    const UserTimeouts user = UserTimeoutsAt(at);
    out->userAc = user.ac;
    out->userBatt = user.batt;
    out->userValuesLost = UserValuesLostBefore(at);
    out->lastTimeoutStep = judge_.carry() ? judge_.carry()->lastTimeoutStep : std::nullopt;
    for (std::size_t i : judge_.timeoutSteps()) {
      if (i < at) out->lastTimeoutStep = lines_[i].index();
    }
    out->firstOnPhoneThread.clear();
    for (const auto& [pid, index] : judge_.firstOnPhoneThread()) {
      if (at >= lines_.size() || index < lines_[at].index()) out->firstOnPhoneThread[pid] = index;
    }
  }

  // The overrides of each instance, in the order they began.
  std::map<std::uint32_t, std::vector<const Episode*>> overridesOf_;
  std::vector<std::size_t> overwrites_;  // the program's write-backs over a user's change
  // The user's time-outs as the setup left them and after each change: changes_[k] is the line
  // of the change that gives userAfter_[k + 1].
  std::vector<std::size_t> changes_;
  std::vector<UserTimeouts> userAfter_;
};

}  // namespace

std::unique_ptr<Promise> MakeTimeoutsRestored(Judge& judge, std::uint32_t stage) {
  return Make<TimeoutsRestoredCheck>(judge, stage);
}

}  // namespace morwick::tool
