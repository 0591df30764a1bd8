#include "morwick-sim/promises.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <tuple>

#include "morwick-sim/run_model.h"
#include "morwick-sim/trace_facts.h"
#include "power/wake_watcher.h"
#include "sim/registry/registry.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

using sim::Json;
using sim::TraceLine;

constexpr char16_t kTimeoutsKey16[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr std::string_view kPhoneStatusValue = "Status0";
// What the power manager works with when the registry has no value.
constexpr std::uint32_t kPowerManagerDefaultTimeout = 60;
// How long the override may leave its short values in the registry, in awake milliseconds.
constexpr std::uint32_t kOverrideWindowMs = 3000;
// The power manager reads the time-outs within this long of a reload signal.
constexpr std::uint64_t kReloadWithinMs = 3000;
constexpr std::uint64_t kWmDestroy = 0x0002;
constexpr std::uint64_t kWmNcDestroy = 0x0082;
// The message box flags of the remover's notice: OK, information icon.
constexpr std::uint64_t kRemovedNoticeFlags = 0x40;
constexpr std::uint64_t kFailureFlags = 0x10;
constexpr std::uint64_t kKeyLockNotification = 0x632;
constexpr std::uint64_t kKeyLockNotificationWParam = 0x1C5;
constexpr std::uint64_t kWatcherPollMs = 1000;
constexpr std::uint64_t kClockStepMs = power::kClockWaitStepMs;
constexpr std::uint64_t kHangUpSettleMs = 3000;

const char* const kNoDefect = "no-defect";
const char* const kMessagesDelivered = "messages-delivered";
const char* const kKeypadDropped = "keypad-dropped";
const char* const kTimeoutsRestored = "timeouts-restored";
const char* const kRegistryUserValues = "registry-user-values";
const char* const kWatchersEnded = "watchers-ended";
const char* const kResidentQuiet = "resident-quiet";
const char* const kRemovalExits = "removal-exits";
const char* const kHandlesStable = "handles-stable";
const char* const kFoundWindowUsed = "found-window-used";
// What start-up shows when it gives up the search: "電話アプリが見つかりませんでした。"
constexpr std::string_view kPhoneNotFoundText =
    "\xE9\x9B\xBB\xE8\xA9\xB1\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x81\x8C\xE8\xA6\x8B\xE3\x81"
    "\xA4"
    "\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97\xE3\x81"
    "\x9F"
    "\xE3\x80\x82";
const char* const kRemovedQuiet = "removed-quiet";
const char* const kLaunchedEnded = "launched-ended";
const char* const kUnlockPrompt = "unlock-prompt";
const char* const kLockPrompt = "lock-prompt";
// The lock path's looks before its stop event: a 20 ms pause each, a second at most for the
// wake watcher of the lock before to end and a second at most for an event of its own.
constexpr std::uint64_t kLockLookMs = 20;
constexpr std::size_t kMostLockLooks = 100;
const char* const kFullWait = "full-wait";
constexpr std::uint64_t kQuestionFlags = 0x21;
constexpr std::uint64_t kWaitTimeoutResult = 258;
constexpr std::uint64_t kWaitFailed = 0xFFFFFFFF;
constexpr std::uint64_t kWindowGoneError = 1400;
// How long a removed instance may take to finish what was in flight: the override's pause or
// a hang-up's, a watcher's poll, the wake pass's clock step and removal's own looks.
constexpr std::uint32_t kRemovalEndsWithinMs = 10000;

bool IsTimeoutsValue(const TraceLine& line) {
  return Unsigned(Arg(line, 0)) == kTimeoutsRoot && SameName(Arg(line, 1), kTimeoutsKey) &&
         (SameName(Arg(line, 2), kAcValue) || SameName(Arg(line, 2), kBattValue));
}
bool IsAc(const TraceLine& line) {
  return SameName(Arg(line, 2), kAcValue);
}
bool Succeeded(const TraceLine& line) {
  return line.returned && Unsigned(line.ret) == 0u;
}

std::string Number(const std::optional<std::uint32_t>& value) {
  return value ? std::to_string(*value) : std::string("none");
}

std::string Message(const TraceLine& line) {
  return "message " + Shown(Field(line, "msg")) + " (wParam " + Shown(Field(line, "wParam")) +
         ", lParam " + Shown(Field(line, "lParam")) + ")";
}

bool SameMessage(const TraceLine& a, const TraceLine& b) {
  for (const char* key : {"msg", "wParam", "lParam"}) {
    if (Field(a, key) != Field(b, key)) return false;
  }
  return true;
}

// The registry values the user set up, in the setup and in `registry` steps.
struct UserTimeouts {
  std::optional<std::uint32_t> ac;
  std::optional<std::uint32_t> batt;
};

bool IsTimeoutsValue(const RegistryValue& value) {
  if (value.root != kTimeoutsRoot) return false;
  const std::string key = sim::Utf8(value.key);
  const std::string name = sim::Utf8(value.valueName);
  return SameName(key, kTimeoutsKey) && (SameName(name, kAcValue) || SameName(name, kBattValue));
}

void Apply(UserTimeouts& user, const RegistryValue& value) {
  if (!IsTimeoutsValue(value)) return;
  (SameName(sim::Utf8(value.valueName), kAcValue) ? user.ac : user.batt) = value.data;
}

class Checker {
 public:
  Checker(const sim::TraceLines& lines, const Scenario& scenario,
          const std::optional<FinalState>& final, const PromiseCarry* carry = nullptr,
          std::size_t handOffAt = 0, PromiseCarry* handOff = nullptr)
      : lines_(lines),
        scenario_(scenario),
        final_(final),
        model_(lines),
        carry_(carry),
        handOffAt_(handOffAt),
        handOff_(handOff) {
    if (carry_) {
      firstOnPhoneThread_ = carry_->firstOnPhoneThread;
      for (const auto& sent : carry_->ownSent) ownSent_.insert({sent[0], sent[1], sent[2]});
    }
    for (const Step& step : scenario.steps) {
      if (const auto* value = StepAs<RegistryValue>(step.action)) {
        registrySteps_[step.pos.line] = *value;
      }
    }
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const TraceLine& line = lines_[i];
      if (const RegistryValue* value = RegistryStep(line); value && IsTimeoutsValue(*value)) {
        timeoutSteps_.push_back(i);
      }
      IndexLine(line, i);
      if (!OnPhoneThread(line) || i < From()) continue;
      firstOnPhoneThread_.try_emplace(line.pid, line.index());
      const bool timeoutsCall =
          IsCall(line, sim::call::RegistryGetDWORD) || IsCall(line, sim::call::RegistrySetDWORD);
      if (timeoutsCall && IsTimeoutsValue(line) && !Succeeded(line) && !timeoutsLostAt_) {
        timeoutsLostAt_ = i;
      }
    }
    endedSuspended_ = FindEndedSuspended();
    for (const Episode& override : model_.Episodes(EpisodeKind::kOverride)) {
      overridesOf_[override.pid].push_back(&override);
    }
  }

  // What the promises look up again and again, gathered in one pass over the trace.
  void IndexLine(const TraceLine& line, std::size_t i) {
    if (IsEvent(line, "power")) powerLines_.push_back(i);
    if (IsEvent(line, sim::event::kProcessStart) && model_.IsRemover(line.pid)) {
      removerStarts_.push_back(i);
    }
    if (IsEvent(line, sim::event::kPhonePost) && Field(line, "msg") == kKeyLockNotification &&
        Field(line, "wParam") == kKeyLockNotificationWParam) {
      keyLockPosts_.push_back(i);
    }
    if (!line.isCall || !ProgramOf(line)) return;
    if (OpensStopEvent(line)) {
      stopEventLines_.push_back(i);
      lastStopOpen_[{line.pid, HandleText(line.ret)}] = i;
      if (model_.IsRemover(line.pid)) removerStopOpens_.push_back(i);
    } else if (IsCall(line, sim::call::EventModify)) {
      stopEventLines_.push_back(i);
    }
  }
  // The program opens the stop event by its name (or makes it).
  static bool OpensStopEvent(const TraceLine& line) {
    return IsCall(line, sim::call::CreateEventW) && Arg(line, 3) == kStopEventName;
  }
  // The first of the sorted lines `own` after `line`.
  static std::vector<std::size_t>::const_iterator After(const std::vector<std::size_t>& own,
                                                        std::size_t line) {
    return std::upper_bound(own.begin(), own.end(), line);
  }
  // The first of the sorted lines `own` at `line` or after it.
  static std::vector<std::size_t>::const_iterator From(const std::vector<std::size_t>& own,
                                                       std::size_t line) {
    return std::lower_bound(own.begin(), own.end(), line);
  }

  PromiseReport Run() {
    ++stage_;
    NoDefect();
    ++stage_;
    Messages();
    ++stage_;
    Timeouts();
    ++stage_;
    RegistryUserValues();
    ++stage_;
    WatchersEnded();
    ++stage_;
    ResidentQuiet();
    ++stage_;
    RemovalExits();
    ++stage_;
    HandlesStable();
    ++stage_;
    FoundWindowUsed();
    ++stage_;
    RemovedQuiet();
    ++stage_;
    LaunchedEnded();
    ++stage_;
    UnlockPrompt();
    ++stage_;
    LockPrompt();
    ++stage_;
    FullWait();
    ++stage_;
    RarePaths();
    if (handOff_) HandOff();
    return std::move(report_);
  }

 private:
  // --- A window of a long run -------------------------------------------------------------
  // The first line of the window proper: what comes before it was kept from earlier chapters,
  // and what the run had learnt by then comes with the carry.
  std::size_t From() const { return carry_ ? carry_->from : 0; }

  // What the next window takes over: the state of the promises at line handOffAt_.
  void HandOff() {
    PromiseCarry& out = *handOff_;
    out.from = 0;
    const UserTimeouts user = UserTimeoutsAt(handOffAt_);
    out.userAc = user.ac;
    out.userBatt = user.batt;
    out.userValuesLost = UserValuesLostBefore(handOffAt_);
    out.lastTimeoutStep = carry_ ? carry_->lastTimeoutStep : std::nullopt;
    for (std::size_t i : timeoutSteps_) {
      if (i < handOffAt_) out.lastTimeoutStep = lines_[i].index();
    }
    out.firstOnPhoneThread.clear();
    for (const auto& [pid, index] : firstOnPhoneThread_) {
      if (handOffAt_ >= lines_.size() || index < lines_[handOffAt_].index()) {
        out.firstOnPhoneThread[pid] = index;
      }
    }
    out.ac = heldAtHandOff_.ac;
    out.batt = heldAtHandOff_.batt;
    out.ownSent = ownSentAtHandOff_;
  }

  // --- Reporting ----------------------------------------------------------------------------
  // Only the first break of each promise is reported: later ones usually follow from it.
  void Fail(const char* promise, std::string detail, std::optional<std::size_t> line) {
    for (const auto& failure : report_.failures) {
      if (failure.promise == promise) return;
    }
    report_.failures.push_back({promise, std::move(detail), line});
  }
  bool Failed(const char* promise) const {
    return std::any_of(report_.failures.begin(), report_.failures.end(),
                       [&](const PromiseFailure& f) { return f.promise == promise; });
  }
  void Reached(const std::string& path) {
    if (std::find(report_.reached.begin(), report_.reached.end(), path) == report_.reached.end()) {
      report_.reached.push_back(path);
      report_.reachedStage.push_back(stage_);
    }
  }
  void NotApplicable(const char* promise, const std::string& why) {
    std::string text = std::string(promise) + ": " + why;
    auto& list = report_.notApplicable;
    if (std::find(list.begin(), list.end(), text) == list.end()) {
      list.push_back(text);
      report_.notApplicableStage.push_back(stage_);
    }
  }

  bool RunEndedQuiet() const { return model_.endedBy() == "quiet"; }
  // Whether the phone thread ran the program's code between two lines: a message sent in
  // between waits behind that call (a network watch holds the phone thread by design; the
  // promises on holding judge that).
  bool PhoneThreadInProgram(std::size_t from, std::size_t to) const {
    for (std::size_t j = from + 1; j < to && j < lines_.size(); ++j) {
      if (OnPhoneThread(lines_[j])) return true;
    }
    return false;
  }
  // A suspended handset runs no thread: what waits then happens at the next wake.
  bool EndedSuspended() const { return endedSuspended_; }
  bool FindEndedSuspended() const {
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      if (IsEvent(*it, sim::event::kResume)) return false;
      if (IsEvent(*it, sim::event::kSuspend)) return true;
    }
    return false;
  }
  const ProgramProcess* ProgramOf(const TraceLine& line) const { return model_.Program(line.pid); }
  // A call by the program's code on a thread not its own: the phone thread, in its procedure.
  bool OnPhoneThread(const TraceLine& line) const {
    const ProgramProcess* p = ProgramOf(line);
    return p && line.isCall && !model_.OwnThread(*p, line.tid);
  }
  std::string Thread(std::uint32_t tid) const {
    const WorkerThread* worker = model_.Worker(tid);
    return (worker ? worker->kind : std::string("thread")) + " " + std::to_string(tid);
  }
  // The line of the scenario's `registry` step that `line` records, if it is one.
  const RegistryValue* RegistryStep(const TraceLine& line) const {
    if (!IsEvent(line, sim::event::kStep)) return nullptr;
    auto number = Unsigned(Field(line, "line"));
    if (!number) return nullptr;
    auto it = registrySteps_.find(static_cast<int>(*number));
    return it == registrySteps_.end() ? nullptr : &it->second;
  }
  bool AnyLockAt(std::size_t line) const { return model_.AnyLockAt(line); }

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

  // --- Every message not dropped reached the phone application once, in order, unchanged,
  // its result returned; keypad messages were dropped exactly when the options say ----------
  void Messages() {
    std::map<std::string, std::deque<std::size_t>> posted;  // window -> its posts not yet taken
    std::map<std::uint32_t, std::vector<std::size_t>> received;  // tid -> phone-message lines
    std::optional<std::size_t> suspendedAt;  // the suspend the handset is in, if it is
    for (std::size_t i = 0; i <= lines_.size(); ++i) {
      if (i == handOffAt_ && handOff_) {
        ownSentAtHandOff_.clear();
        for (const auto& [window, msg, wParam] : ownSent_) {
          ownSentAtHandOff_.push_back({window, msg, wParam});
        }
      }
      if (i == lines_.size()) break;
      const TraceLine& line = lines_[i];
      if (IsEvent(line, sim::event::kSuspend)) suspendedAt = i;
      if (IsEvent(line, sim::event::kResume)) suspendedAt.reset();
      if (IsEvent(line, sim::event::kPhonePost)) {
        posted[Shown(Field(line, "window"))].push_back(i);
      } else if (IsCall(line, sim::call::SendMessageW) && model_.Program(line.pid)) {
        // A message the program sends its own procedure: not the phone application's.
        ownSent_.insert({Shown(Arg(line, 0)), Shown(Arg(line, 1)), Shown(Arg(line, 2))});
      } else if (IsEvent(line, sim::event::kPhoneMessage)) {
        if (Field(line, "inDelivery") == false) {
          Fail(kMessagesDelivered,
               "the phone application's own procedure received " + Message(line) +
                   " outside any delivery to its window",
               i);
        }
        received[line.tid].push_back(i);
      } else if (IsEvent(line, sim::event::kPhoneDispatch)) {
        Dispatch(i, posted[Shown(Field(line, "window"))], received[line.tid]);
      }
    }
    for (const auto& [window, queue] : posted) {
      if (queue.empty()) continue;
      if (suspendedAt &&
          (queue.front() > *suspendedAt || PhoneThreadInProgram(queue.front(), *suspendedAt))) {
        // Sent to a suspended handset, which runs no thread, or waiting behind the program's code
        // on the phone thread when it suspended: the phone application takes it at the next wake.
        Reached("messages waiting on a suspended handset at the end of the run");
      } else if (RunEndedQuiet()) {
        Fail(kMessagesDelivered,
             "the phone application never received " + Message(lines_[queue.front()]) +
                 ", and nothing was left to happen",
             queue.front());
      } else {
        Reached("messages still on their way at the end of the run");
      }
    }
  }

  void Dispatch(std::size_t i, std::deque<std::size_t>& posted,
                std::vector<std::size_t>& received) {
    const TraceLine& line = lines_[i];
    auto msg = Unsigned(Field(line, "msg")).value_or(0);
    auto wParam = Unsigned(Field(line, "wParam")).value_or(0);
    if (ownSent_.count({Shown(Field(line, "window")), Shown(Field(line, "msg")),
                        Shown(Field(line, "wParam"))}) &&
        Field(line, "ownCalls") == 0) {
      return;
    }
    if (!posted.empty() && SameMessage(lines_[posted.front()], line)) {
      posted.pop_front();
    } else if ((msg == kWmDestroy || msg == kWmNcDestroy) && posted.empty()) {
      // The window's own end, which no one posts.
    } else {
      Fail(kMessagesDelivered,
           "the phone window received " + Message(line) +
               (posted.empty()
                    ? ", which no one sent"
                    : " where the next message sent was " + Message(lines_[posted.front()])),
           i);
    }

    auto ownCalls = static_cast<std::size_t>(Unsigned(Field(line, "ownCalls")).value_or(0));
    std::vector<std::size_t> own;
    for (std::size_t n = 0; n < ownCalls && !received.empty(); ++n) {
      own.insert(own.begin(), received.back());
      received.pop_back();
    }
    auto via = Unsigned(Field(line, "via"));
    const ProgramProcess* program =
        via ? model_.Program(static_cast<std::uint32_t>(*via)) : nullptr;
    const bool keypad = IsKeypadMessage(msg, wParam);
    const bool shouldDrop = program && program->options.blockKeypadMessages && keypad;
    if (shouldDrop) {
      if (!own.empty()) {
        Fail(kKeypadDropped,
             "keypad " + Message(line) +
                 " reached the phone application although the options drop it",
             i);
      } else if (Field(line, "result") != 0) {
        Fail(kKeypadDropped,
             "the dropped keypad " + Message(line) + " was answered with " +
                 Shown(Field(line, "result")) + " instead of 0",
             i);
      }
      return;
    }
    if (own.empty()) {
      Fail(keypad ? kKeypadDropped : kMessagesDelivered,
           Message(line) + " was dropped" +
               (keypad ? " although the options let keypad messages through" : ""),
           i);
      return;
    }
    if (own.size() > 1) {
      Fail(kMessagesDelivered,
           "the phone application received " + Message(line) + " " + std::to_string(own.size()) +
               " times",
           own[1]);
      return;
    }
    if (!SameMessage(lines_[own.front()], line)) {
      Fail(kMessagesDelivered,
           "the phone application received " + Message(lines_[own.front()]) + " for " +
               Message(line),
           own.front());
      return;
    }
    if (Field(line, "result") != Field(line, "ownResult")) {
      Fail(kMessagesDelivered,
           "the phone application answered " + Message(line) + " with " +
               Shown(Field(line, "ownResult")) + " but the window returned " +
               Shown(Field(line, "result")),
           i);
    }
  }

  // --- After every unlock whose restore writes succeeded, the power manager works with the
  // user's time-outs ------------------------------------------------------------------------
  void Timeouts() {
    UserValuesOverwritten();
    ++stage_;
    const auto waiting = RestoresAwaitingReload();
    ++stage_;
    const Episode* unread = nullptr;
    for (std::size_t n = 0; n < waiting.size(); ++n) {
      // A later restore's reload signal takes the place of an earlier one still unread.
      std::size_t until = n + 1 < waiting.size() ? *waiting[n + 1]->endLine : lines_.size();
      if (!JudgeReload(*waiting[n], until)) unread = waiting[n];
    }
    UnlocksRestore();
    ++stage_;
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
    if (Unsigned(Field(line, "ac")) != ac || Unsigned(Field(line, "batt")) != batt) {
      Fail(kTimeoutsRestored,
           "after the restore wrote " + std::to_string(ac) + "/" + std::to_string(batt) +
               " s the power manager works with " + Shown(Field(line, "ac")) + "/" +
               Shown(Field(line, "batt")) + " s",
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
    return (carry_ && carry_->userValuesLost) || (timeoutsLostAt_ && *timeoutsLostAt_ < line);
  }

  // The index of the first line of the program's code on the phone thread of the restore's
  // instance.
  std::size_t FirstOnPhoneThread(const Episode& restore) const {
    auto it = firstOnPhoneThread_.find(restore.pid);
    return it == firstOnPhoneThread_.end() ? lines_[restore.beginLine].index() : it->second;
  }

  // A `registry` step set a time-out between the lines of the two indices (TraceLine::index).
  bool UserChangedTimeouts(std::size_t from, std::size_t to) const {
    if (carry_ && carry_->lastTimeoutStep && *carry_->lastTimeoutStep > from &&
        *carry_->lastTimeoutStep < to) {
      return true;
    }
    auto it = std::upper_bound(
        timeoutSteps_.begin(), timeoutSteps_.end(), from,
        [&](std::size_t index, std::size_t i) { return index < lines_[i].index(); });
    return it != timeoutSteps_.end() && lines_[*it].index() < to;
  }

  // The user's time-outs as the setup and the `registry` steps before `line` left them.
  // The program's writes-back after them count too (UserValuesOverwritten).
  UserTimeouts UserTimeoutsAt(std::size_t line) const {
    return userAfter_[static_cast<std::size_t>(From(changes_, line) - changes_.begin())];
  }

  // Follows the user's time-outs through the steps and the write-backs, once they are known.
  void LearnUserTimeouts() {
    UserTimeouts user;
    if (carry_) {
      user.ac = carry_->userAc;
      user.batt = carry_->userBatt;
    } else {
      for (const auto& value : scenario_.setup.registry) Apply(user, value);
    }
    // What an earlier window saw is in the carried values already.
    changes_.clear();
    for (const auto* from : {&timeoutSteps_, &overwrites_}) {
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
      if (!Succeeded(lines_[write]) || !UserChangedTimeouts(since, lines_[write].index())) return;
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

  // --- Whenever the override's writes succeeded, the registry holds the user's values outside
  // its 3000 ms window ------------------------------------------------------------------------
  // One suspend time-out as the registry holds it, beside the user's value.
  struct HeldValue {
    const char* name;
    std::optional<std::uint32_t> user, held;
    bool off = false;  // the registry holds another value than the user's
    std::uint32_t offSinceTick = 0;
    std::size_t offSinceLine = 0;
    bool applies = true;
  };
  struct HeldValues {
    HeldValue ac{kAcValue.data(), {}, {}};
    HeldValue batt{kBattValue.data(), {}, {}};
    HeldValue& Of(const RegistryValue& value) {
      return SameName(sim::Utf8(value.valueName), kAcValue) ? ac : batt;
    }
    HeldValue& Of(const TraceLine& line) { return IsAc(line) ? ac : batt; }
  };

  void RegistryUserValues() {
    HeldValues values;
    for (const auto& value : scenario_.setup.registry) {
      if (!IsTimeoutsValue(value)) continue;
      HeldValue& v = values.Of(value);
      v.user = v.held = value.data;
    }
    auto carried = [&](const PromiseCarry::Held& from, HeldValue& v) {
      v.user = from.user;
      v.held = from.held;
      v.off = from.off;
      v.offSinceTick = from.offSinceTick;
      v.offSinceLine = From();
      v.applies = from.applies;
    };
    auto handOff = [](const HeldValue& v) {
      return PromiseCarry::Held{v.user, v.held, v.off, v.offSinceTick, v.applies};
    };
    for (std::size_t i = From(); i <= lines_.size(); ++i) {
      if (carry_ && i == From()) {
        carried(carry_->ac, values.ac);
        carried(carry_->batt, values.batt);
      }
      if (handOff_ && i == handOffAt_) {
        heldAtHandOff_.ac = handOff(values.ac);
        heldAtHandOff_.batt = handOff(values.batt);
      }
      if (i == lines_.size()) break;
      Overdue(values.ac, lines_[i]);
      Overdue(values.batt, lines_[i]);
      FollowRegistry(values, i);
    }
    if (!lines_.empty() && RunEndedQuiet()) LeftOffAtTheEnd(values);
    if (final_) HeldAsTheTraceSays(values);
  }

  // What line `i` does to the registry's time-outs: a `registry` step sets the user's value, the
  // program's override and restore write theirs.
  void FollowRegistry(HeldValues& values, std::size_t i) {
    const TraceLine& line = lines_[i];
    if (const RegistryValue* value = RegistryStep(line)) {
      if (!IsTimeoutsValue(*value)) return;
      HeldValue& v = values.Of(*value);
      if (AnyLockAt(i)) SetAside(v, "the user changed the time-outs during a key lock");
      v.user = value->data;
      Hold(v, value->data, line, i);
      return;
    }
    if (!line.isCall || !ProgramOf(line) || !IsTimeoutsValue(line)) return;
    HeldValue& v = values.Of(line);
    if (line.name == sim::call::RegistryGetDWORD && !Succeeded(line)) {
      // The override then writes back an older value.
      SetAside(v, "a read of the user's time-outs failed");
    } else if (line.name == sim::call::RegistrySetDWORD) {
      if (!Succeeded(line)) {
        // The override or restore stops there, leaving the short value in the other one too.
        SetAside(values.ac, "a time-out write failed");
        SetAside(values.batt, "a time-out write failed");
        return;
      }
      if (!v.user) SetAside(v, "the user has no time-out value of that name");
      Hold(v, static_cast<std::uint32_t>(Unsigned(Arg(line, 3)).value_or(0)), line, i);
    }
  }

  static void Hold(HeldValue& v, std::optional<std::uint32_t> held, const TraceLine& line,
                   std::size_t i) {
    v.held = held;
    if (v.held == v.user) {
      v.off = false;
    } else if (!v.off) {
      v.off = true;
      v.offSinceTick = line.tick;
      v.offSinceLine = i;
    }
  }

  void Overdue(HeldValue& v, const TraceLine& line) {
    if (!v.applies || !v.off) return;
    std::uint32_t heldFor = line.tick - v.offSinceTick;
    if (heldFor <= kOverrideWindowMs) return;
    Fail(kRegistryUserValues,
         std::string("the registry held ") + v.name + " = " + Number(v.held) +
             " instead of the user's " + Number(v.user) + " for more than " +
             std::to_string(kOverrideWindowMs) + " ms",
         v.offSinceLine);
    v.applies = false;
  }

  void SetAside(HeldValue& v, const std::string& why) {
    if (!v.applies) return;
    v.applies = false;
    NotApplicable(kRegistryUserValues, why);
  }

  // Nothing more happens: a value still off stays off.
  void LeftOffAtTheEnd(const HeldValues& values) {
    for (const HeldValue* v : {&values.ac, &values.batt}) {
      if (v->applies && v->off) {
        Fail(kRegistryUserValues,
             std::string("the run ended with ") + v->name + " = " + Number(v->held) +
                 " in the registry instead of the user's " + Number(v->user),
             v->offSinceLine);
      }
    }
  }

  // What the trace says the registry holds must be what it holds.
  void HeldAsTheTraceSays(const HeldValues& values) {
    for (auto [v, held] : {std::pair{&values.ac, final_->acSuspendTimeout},
                           std::pair{&values.batt, final_->battSuspendTimeout}}) {
      if (v->held != held) {
        Fail(kRegistryUserValues,
             std::string("the registry holds ") + v->name + " = " + Number(held) +
                 " but the trace gives " + Number(v->held) + ": something wrote it unseen",
             std::nullopt);
      }
    }
  }
  // The line where the next key lock of the same instance begins, or the end of the trace.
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

  // The unlock path's own set of the lock's stop event failed.
  bool StopSetFailed(const KeyLock& lock) const {
    const auto& own = model_.ThreadLines(lock.tid);
    for (auto it = After(own, lock.beginLine); it != own.end() && *it <= *lock.unlock; ++it) {
      const TraceLine& line = lines_[*it];
      if (IsCall(line, sim::call::EventModify) && line.returned && !Truthy(line.ret) &&
          HandleText(Arg(line, 0)) == lock.stopHandle) {
        return true;
      }
    }
    return false;
  }

  // A watcher's wait on its lock's stop event ends only once its own instance set it (its
  // unlock, its next lock, its removal) or a remover began: a set meant for another instance's
  // watcher would end this lock's watch early, with no override, no hang-up or no wake pass.
  void StoppedByItsOwn(std::uint32_t tid, const KeyLock& lock) {
    if (lock.stopHandle.empty()) return;
    // Its own handles to the stop event opened by name (pid, handle).
    std::set<std::pair<std::uint32_t, std::string>> byName;
    // A remover's open traced before the lock's create takes effect by its thread's next line:
    // one still unsettled when the lock made the event may have opened the lock's.
    for (std::size_t j : removerStopOpens_) {
      if (j >= lock.beginLine) break;
      if (model_.NextOfThread(j).value_or(lines_.size()) > lock.beginLine) {
        byName.emplace(lines_[j].pid, HandleText(lines_[j].ret));
      }
    }
    // A remover that starts after the lock began tells it by its start.
    auto removerStart = After(removerStarts_, lock.beginLine);
    const std::size_t startedRemover =
        removerStart == removerStarts_.end() ? lines_.size() : *removerStart;
    std::optional<std::size_t> told;
    for (auto it = After(stopEventLines_, lock.beginLine);
         it != stopEventLines_.end() && *it < startedRemover; ++it) {
      const TraceLine& line = lines_[*it];
      // A remover started before the lock sets this lock's event when it opens it by name
      // after the lock made it.
      if (line.pid != lock.pid && !model_.IsRemover(line.pid)) continue;
      if (OpensStopEvent(line)) byName.emplace(line.pid, HandleText(line.ret));
      if (IsCall(line, sim::call::EventModify) && Unsigned(Arg(line, 1)) == 3u) {
        const std::string h = HandleText(Arg(line, 0));
        if ((line.pid == lock.pid && h == lock.stopHandle) || byName.count({line.pid, h})) {
          told = *it;
          break;
        }
      }
    }
    if (!told && startedRemover < lines_.size()) told = startedRemover;
    for (std::size_t j : model_.ThreadLines(tid)) {
      const TraceLine& line = lines_[j];
      // A call is recorded as it starts: it has returned by the thread's next line.
      if (!line.isCall || !line.returned) continue;
      if (told && *told < model_.NextOfThread(j).value_or(lines_.size())) break;
      const bool stopped =
          (IsCall(line, sim::call::WaitForSingleObject) &&
           HandleText(Arg(line, 0)) == lock.stopHandle && Unsigned(line.ret) == 0u) ||
          (IsCall(line, sim::call::WaitForMultipleObjects) && Arg(line, 1).is_array() &&
           Arg(line, 1).size() == 2 && HandleText(Arg(line, 1)[1]) == lock.stopHandle &&
           Unsigned(line.ret) == 1u);
      if (stopped) {
        Fail(kWatchersEnded,
             Thread(tid) + " found its stop event set before its own instance or a remover set it",
             j);
        return;
      }
    }
  }

  // When a later key-lock notification told the watcher again, after the unlock's set failed.
  // Each one sets the lock's stop event again; one whose sets all failed told it nothing, and
  // the next one tries in turn. A notification that did not try is where it should have.
  std::optional<std::size_t> ToldAgainAt(const KeyLock& lock) const {
    const std::size_t unlock = *lock.unlock;
    // A lock made beside the watcher opens the same event under a handle of its own.
    auto stopHandle = [&](const std::string& handle) {
      if (handle == lock.stopHandle) return true;
      auto open = lastStopOpen_.find({lock.pid, handle});
      return open != lastStopOpen_.end() && open->second > unlock;
    };
    for (auto post = After(keyLockPosts_, unlock); post != keyLockPosts_.end(); ++post) {
      const std::size_t until =
          std::next(post) != keyLockPosts_.end() ? *std::next(post) : lines_.size();
      bool tried = false;
      for (auto it = After(stopEventLines_, *post); it != stopEventLines_.end() && *it < until;
           ++it) {
        const TraceLine& line = lines_[*it];
        if (line.pid != lock.pid || !IsCall(line, sim::call::EventModify) ||
            !stopHandle(HandleText(Arg(line, 0)))) {
          continue;
        }
        tried = true;
        if (line.returned && Truthy(line.ret)) return *it;
      }
      if (!tried) return *post;
    }
    return std::nullopt;
  }

  std::size_t NextLockBegin(const KeyLock& lock) const {
    // A process's locks are in the order they began.
    const auto& locks = model_.Program(lock.pid)->locks;
    auto next = std::partition_point(locks.begin(), locks.end(), [&](std::size_t index) {
      return model_.locks()[index].beginLine <= lock.beginLine;
    });
    return next == locks.end() ? lines_.size() : model_.locks()[*next].beginLine;
  }

  bool FinderEnding(std::uint32_t tid, const TraceLine& line) const {
    const WorkerThread* worker = model_.Worker(tid);
    if (!worker || worker->kind != "finder") return false;
    return line.name == sim::call::WaitForSingleObject || line.name == sim::call::CloseHandle ||
           line.name == sim::call::ExitThread;
  }

  // How the wake watcher's last wait ended: true when it came back for no stop (a record in the
  // queue, or the pause of an empty turn running out), so that only its stop word ended it.
  bool EndedByItsWord(const WorkerThread& watcher) const {
    for (auto it = model_.ThreadLines(watcher.tid).rbegin();
         it != model_.ThreadLines(watcher.tid).rend(); ++it) {
      const TraceLine& line = lines_[*it];
      if (!line.isCall || !line.returned) continue;
      if (IsCall(line, sim::call::WaitForMultipleObjects)) return Unsigned(line.ret) == 0u;
      if (IsCall(line, sim::call::WaitForSingleObject)) {
        return Unsigned(line.ret) == kWaitTimeoutResult;
      }
    }
    return false;
  }

  // A lock that goes on beside a wake watcher no set reached, and starts none of its own, is
  // served by that one: it may not end by the word of the unlock before it while the lock is in
  // force (only a set of the stop event, a failed wait or a removal ends it then), or the lock
  // has no watcher, and a wake shows no clock.
  void ServedBesideToItsUnlock(const KeyLock& lock) {
    const ProgramProcess* process = model_.Program(lock.pid);
    if (!process) return;
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.pid == lock.pid && worker.kind == "wake watcher" &&
          worker.startLine < lock.beginLine &&
          worker.exitLine.value_or(lines_.size()) > lock.beginLine) {
        Reached("a key lock gone on beside a wake watcher no set reached");
        if (worker.exitLine &&
            lines_[*worker.exitLine].tick - lines_[lock.beginLine].tick <= kLockLookMs) {
          Reached("a wake watcher ending while a key lock goes on beside it");
        }
      }
    }
    const ExpectedOptions& options = process->options;
    if (!options.keyLockSuspend && !(options.keyLockScreenOff && options.keyLockForce)) return;
    // Its unlock tells the watcher by the word before it does anything else: from the post of
    // the next key-lock notification the watcher may end.
    std::size_t until = lines_.size();
    for (std::size_t j = lock.beginLine + 1; j < lines_.size(); ++j) {
      if (IsEvent(lines_[j], sim::event::kPhonePost) &&
          Field(lines_[j], "msg") == kKeyLockNotification &&
          Field(lines_[j], "wParam") == kKeyLockNotificationWParam) {
        until = j;
        break;
      }
    }
    for (std::uint32_t tid : lock.workers) {
      const WorkerThread* own = model_.Worker(tid);
      if (own && own->kind == "wake watcher") return;
    }
    for (std::size_t j : model_.ThreadLines(lock.tid)) {
      if (j > lock.beginLine && j <= until && IsCall(lines_[j], sim::call::CreateThread) &&
          lines_[j].returned && !Truthy(lines_[j].ret)) {
        return;  // its own could not be started
      }
    }
    std::optional<std::uint64_t> removalBegan;
    if (process->removalWait) removalBegan = model_.ReturnTime(*process->removalWait);
    // Where the lock path ended: its notification passed on. One still in its network check at
    // the end of the run has not yet started its own watcher, and needs none during the check.
    std::optional<std::size_t> lockPathEnd;
    const auto& phone = model_.ThreadLines(lock.tid);
    for (auto it = After(phone, lock.beginLine); it != phone.end(); ++it) {
      if (lines_[*it].pid == lock.pid && IsCall(lines_[*it], "CallWindowProcW")) {
        lockPathEnd = *it;
        break;
      }
    }
    if (!lockPathEnd) return;
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.pid != lock.pid || worker.kind != "wake watcher" || !worker.exitLine ||
          worker.startLine >= lock.beginLine || *worker.exitLine <= lock.beginLine ||
          *worker.exitLine >= until) {
        continue;
      }
      // Removal tells the watcher as soon as its wait on the remove event returns, before the
      // main thread's next line; and once removal has begun, a lock path coming back from its
      // network check starts no watcher of its own.
      if (removalBegan && (*removalBegan <= lines_[*worker.exitLine].t ||
                           *removalBegan <= lines_[*lockPathEnd].t)) {
        continue;
      }
      if (!EndedByItsWord(worker)) continue;
      Fail(kWatchersEnded,
           Thread(tid) +
               " ended during a lock that went on beside it and started no watcher of its own",
           *worker.exitLine);
    }
  }

  // --- Every watcher started has ended after the unlock or removal that stops it, or still
  // waits while its lock is in force ---------------------------------------------------------
  void WatchersEnded() {
    for (const KeyLock& lock : model_.locks()) ServedBesideToItsUnlock(lock);
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.kind == "finder" || worker.kind == "thread") {
        if (worker.lock) {
          Fail(kWatchersEnded, Thread(tid) + " was started by a key lock", worker.startLine);
        }
        continue;
      }
      if (!worker.lock) {
        Fail(kWatchersEnded, Thread(tid) + " was started outside a key lock", worker.startLine);
        continue;
      }
      const KeyLock& lock = model_.locks()[*worker.lock];
      StoppedByItsOwn(tid, lock);
      if (lock.unlock) {
        // A network watcher ends inside the lock path; the wake watcher is told to stop at the
        // unlock, which does not wait for it, and ends within one clock step of it (a pass
        // it was showing goes at once), and before the next lock of its instance begins.
        const bool wake = worker.kind == "wake watcher";
        bool late = false;
        if (!wake) {
          late = !worker.exitLine || *worker.exitLine > *lock.unlock;
        } else {
          // Ended, or the trace ends: either within one clock step of the unlock. When the
          // unlock could not set the stop event the watcher was never told; a later key-lock
          // notification tells it again, so it ends within one clock step of the first set that
          // went through instead.
          const std::size_t until = worker.exitLine ? *worker.exitLine : lines_.size() - 1;
          // A watcher no set reached may still run when the next lock begins: that lock goes on
          // beside it after a second of telling it again, rather than hold the phone thread.
          std::optional<std::size_t> toldAt = lock.unlock;
          const bool setFailed = StopSetFailed(lock);
          if (setFailed) {
            NotApplicable(kWatchersEnded, "the unlock's set of the stop event failed");
            toldAt = ToldAgainAt(lock);
          }
          late = (toldAt && until > *toldAt &&
                  lines_[until].tick - lines_[*toldAt].tick > kClockStepMs) ||
                 (!setFailed && worker.exitLine && *worker.exitLine > NextLockBegin(lock));
        }
        if (late) {
          Fail(kWatchersEnded,
               Thread(tid) + (wake ? " had not ended one clock step after the unlock that stops it"
                                   : " still ran when the unlock that stops it was done"),
               *lock.unlock);
        }
      } else if (!lock.endLine && !worker.exitLine) {
        // The run ended during the lock: the watcher must be waiting, not running.
        const auto& own = model_.ThreadLines(tid);
        const TraceLine& last = lines_[own.back()];
        if (!last.isCall || last.returned || !MayBlock(last)) {
          Fail(kWatchersEnded, Thread(tid) + " was not waiting when the run ended", own.back());
        }
      }
    }
  }

  // --- A resident instance outside a key lock wakes none of its threads; during a lock only
  // the watchers' one-second polls and the wake passes run ------------------------------------
  void ResidentQuiet() {
    for (const Episode& residency : model_.Episodes(EpisodeKind::kResidency)) {
      const std::uint32_t pid = residency.pid;
      const ProgramProcess& process = *model_.Program(pid);
      const std::size_t from = residency.beginLine;
      const std::size_t to = residency.endLine.value_or(lines_.size());
      for (std::uint32_t tid : process.ownTids) {
        const auto& own = model_.ThreadLines(tid);
        for (auto it = After(own, from); it != own.end() && *it < to; ++it) {
          const std::size_t j = *it;
          const TraceLine& line = lines_[j];
          if (!line.isCall) continue;
          const KeyLock* lock = model_.LockAt(pid, j);
          if (!lock && model_.FinishingAfterUnlock(tid, j)) continue;
          // The main thread does not wait for a finder told to stop: it may still end after the
          // instance is resident (its search and the end of the main thread's wait can fall in
          // one millisecond), but it searches and blinks no more.
          if (!lock && FinderEnding(tid, line)) continue;
          if (!lock && AfterFailedWait(j)) {
            Reached("a failed wait on the remove event tried again");
            continue;
          }
          if (!lock) {
            Fail(kResidentQuiet,
                 "thread " + std::to_string(tid) +
                     " of the resident instance ran outside a key lock (" + line.name + ")",
                 j);
            return;
          }
          auto previous = model_.PreviousOfThread(j);
          if (!previous || !lines_[*previous].isCall || !MayBlock(lines_[*previous])) continue;
          const TraceLine& wait = lines_[*previous];
          if (AfterFailedWait(j)) {
            Reached("a failed wait tried again during a key lock");
            continue;
          }
          if (!AllowedWake(wait)) {
            Fail(kResidentQuiet,
                 Thread(tid) + " woke from " + wait.name + " " + Shown(wait.args) +
                     " during a key lock, which only the watchers' one-second polls and the wake "
                     "passes may",
                 j);
            return;
          }
        }
      }
    }
  }

  // A wait without a time-out that failed (on the remove event, a finder or a watcher's end)
  // is tried again after a pause: the pause and the next wait are the only steps it takes.
  bool AfterFailedWait(std::size_t j) const {
    auto failedWait = [&](std::optional<std::size_t> k) {
      return k && IsCall(lines_[*k], sim::call::WaitForSingleObject) &&
             Unsigned(lines_[*k].ret) == kWaitFailed && Unsigned(Arg(lines_[*k], 1)) == kInfinite;
    };
    auto previous = model_.PreviousOfThread(j);
    if (failedWait(previous)) return true;
    return previous && IsCall(lines_[*previous], sim::call::Sleep) &&
           failedWait(model_.PreviousOfThread(*previous));
  }

  static bool AllowedWake(const TraceLine& wait) {
    if (wait.name == sim::call::WaitForMultipleObjects) return true;  // the wake watcher's one wait
    if (wait.name == sim::call::WaitForSingleObject) {
      auto timeout = Unsigned(Arg(wait, 1));
      return timeout == kWatcherPollMs || timeout == kClockStepMs;
    }
    return wait.name == sim::call::Sleep && Unsigned(Arg(wait, 0)) == kHangUpSettleMs;
  }

  // A removed instance whose restore failed on a live window stays resident on purpose.
  // An instance whose removal failed goes back to waiting on the remove event; it must have
  // said that it could not be removed (flags 0x10) before, or the user believes it gone.
  void StayedSayingWhy(const ProgramProcess& process) {
    const auto& main = model_.ThreadLines(*process.mainTid);
    for (std::size_t k = 0; k + 1 < process.residencies.size(); ++k) {
      const std::size_t from = *process.residencies[k].removal;
      const std::size_t to = process.residencies[k + 1].from;
      bool said = false;
      for (auto it = From(main, from); it != main.end() && *it < to && !said; ++it) {
        said = IsCall(lines_[*it], "MessageBoxW") && Unsigned(Arg(lines_[*it], 3)) == kFailureFlags;
      }
      if (!said) {
        Fail(kRemovalExits, "the instance stayed resident after a removal without saying so", to);
      }
    }
  }

  // The last removal of the instance is under way: it has not gone back to waiting on the
  // remove event (an instance whose removal failed says so and stays resident).
  bool StillRemoving(const ProgramProcess& process) const {
    if (!process.residencies.empty() && !process.residencies.back().removal) return false;
    return process.restoreLines.empty() || Truthy(lines_[process.restoreLines.back()].ret) ||
           lines_[process.restoreLines.back()].error == kWindowGoneError;
  }

  // Removal puts the procedure back on the window it was installed on, and the instance ends
  // only once the procedure is off every window that still exists.
  void RestoreTarget(const ProgramProcess& process) {
    if (!process.installLine) return;
    const sim::TraceValue& installedOn = Arg(lines_[*process.installLine], 0);
    for (std::size_t r : process.restoreLines) {
      if (Arg(lines_[r], 0) != installedOn) {
        Fail(kRemovalExits,
             "removal put the procedure back on " + Shown(Arg(lines_[r], 0)) +
                 ", not on the window it was installed on, " + Shown(installedOn),
             r);
        return;
      }
    }
    if (!process.exitLine) return;
    if (process.restoreLines.empty()) {
      Fail(kRemovalExits, "the removed instance ended without putting its procedure back",
           *process.exitLine);
    } else if (!Truthy(lines_[process.restoreLines.back()].ret) &&
               lines_[process.restoreLines.back()].error != kWindowGoneError) {
      Fail(kRemovalExits,
           "the removed instance ended although putting its procedure back failed on a window "
           "that still exists",
           *process.exitLine);
    }
  }

  // A start is a remover only while another instance holds the remove event: the toggle makes
  // a start after the procedure was put back resident again.
  // A call is traced as it begins, and a seeded schedule may let other threads run before it
  // takes effect; it has surely taken effect by the next line of its thread. So a close of the
  // remove event traced before another start's create may still hold the event for that create.
  std::size_t Settled(std::size_t call) const {
    const auto& own = model_.ProcessLines(lines_[call].pid);
    for (auto it = After(own, call); it != own.end(); ++it) {
      if (lines_[*it].tid == lines_[call].tid) return *it;
    }
    return lines_.size();
  }

  void Toggle(const ProgramProcess& remover) {
    std::size_t at = remover.startLine;
    const auto& own = model_.ProcessLines(remover.pid);
    for (auto it = From(own, remover.startLine); it != own.end(); ++it) {
      if (IsCall(lines_[*it], sim::call::CreateEventW)) {
        at = *it;
        break;
      }
    }
    for (const auto& [pid, other] : model_.programs()) {
      if (pid == remover.pid || other.removeHandle.empty() || other.startLine > at) continue;
      std::size_t held = other.exitLine ? *other.exitLine : lines_.size();
      if (other.removeHeldUntil) held = std::min(held, Settled(*other.removeHeldUntil));
      if (held > at) return;
    }
    Fail(kRemovalExits,
         "a start was taken for a remover although no instance held the remove event any more "
         "(the procedure was already back)",
         at);
  }

  // --- Removal ends the resident with 1 after every call inside its window procedure has
  // returned; the remover ends with 1 ------------------------------------------------------
  // Removal could not set the stop event at some look (through its handles opened by name).
  bool StopSetFailedInRemoval(const ProgramProcess& process) const {
    std::set<std::string> byName;
    const auto& own = model_.ProcessLines(process.pid);
    for (auto it = From(own, *process.removalFrom); it != own.end(); ++it) {
      const TraceLine& line = lines_[*it];
      if (!line.isCall) continue;
      if (OpensStopEvent(line)) byName.insert(HandleText(line.ret));
      if (IsCall(line, "EventModify") && line.returned && !Truthy(line.ret) &&
          byName.count(HandleText(Arg(line, 0)))) {
        return true;
      }
    }
    return false;
  }

  // The handset suspended within `ms` after virtual time `t`.
  bool SuspendedWithin(std::uint64_t t, std::uint64_t ms) const {
    return std::any_of(lines_.begin(), lines_.end(), [&](const TraceLine& line) {
      return IsEvent(line, "suspend") && line.t >= t && line.t - t < ms;
    });
  }

  std::optional<std::size_t> NextPowerNotification(std::size_t from) const {
    auto next = After(powerLines_, from);
    if (next == powerLines_.end()) return std::nullopt;
    return *next;
  }

  // A remover told the resident instance only by a set of the remove event that went through.
  bool RemoverTold(const ProgramProcess& remover) const {
    const auto& own = model_.ProcessLines(remover.pid);
    for (auto it = From(own, remover.startLine); it != own.end(); ++it) {
      const TraceLine& line = lines_[*it];
      if (IsCall(line, "EventModify") && line.returned && Truthy(line.ret) &&
          HandleText(Arg(line, 0)) == remover.removeHandle) {
        return true;
      }
    }
    return false;
  }

  void RemovalExits() {
    for (const auto& [pid, process] : model_.programs()) {
      const bool removed = process.removalFrom.has_value();
      if (!process.remover && !removed) continue;
      const char* who = process.remover ? "the remover" : "the removed instance";
      // A remover that could not set the remove event removed nothing: it says so (flags 0x10)
      // and ends with 0, never with the notice of a removal (flags 0x40).
      const bool told = !process.remover || RemoverTold(process);
      if (!told) {
        Reached("a remover that could not set the remove event");
        const auto& own = model_.ProcessLines(pid);
        for (auto it = From(own, process.startLine); it != own.end(); ++it) {
          const std::size_t i = *it;
          if (IsCall(lines_[i], "MessageBoxW") &&
              Unsigned(Arg(lines_[i], 3)) == kRemovedNoticeFlags) {
            Fail(kRemovalExits,
                 "the remover said the instance was removed although no set of the remove event "
                 "went through",
                 i);
            break;
          }
        }
      }
      const std::int64_t expectedCode = told ? 1 : 0;
      if (removed) Reached("removal of a resident instance");
      if (process.remover) Toggle(process);
      if (removed) RestoreTarget(process);
      if (removed) StayedSayingWhy(process);
      if (!process.exitLine && removed && !process.residencies.back().removal) continue;
      if (!process.exitLine) {
        const std::size_t from =
            process.remover ? process.startLine : *process.residencies.back().removal;
        // A wake watcher no set reached ends at its next power notification, and removal with
        // it: the bound then runs from the first one (the handset may stay awake without one).
        std::optional<std::size_t> boundFrom = from;
        const bool setFailed = removed && StopSetFailedInRemoval(process);
        if (setFailed) {
          boundFrom = NextPowerNotification(from);
          if (!boundFrom) {
            NotApplicable(kRemovalExits, "the 10 s bound (no set of the stop event went through)");
          }
        }
        const bool late = removed && boundFrom &&
                          lines_.back().tick - lines_[*boundFrom].tick > kRemovalEndsWithinMs;
        if (late && StillRemoving(process)) {
          Fail(
              kRemovalExits,
              std::string(who) + " had not ended " + std::to_string(kRemovalEndsWithinMs) +
                  " ms after " +
                  (setFailed ? "the first power notification once its sets of the stop event failed"
                             : "its removal began"),
              from);
        } else if (EndedSuspended()) {
          NotApplicable(kRemovalExits, "the handset suspended before a removal was complete");
        } else if (RunEndedQuiet()) {
          Fail(kRemovalExits, std::string(who) + " never ended", from);
        } else {
          NotApplicable(kRemovalExits, "the run ended before a removal was complete");
        }
        continue;
      }
      if (process.exitCode != expectedCode) {
        Fail(kRemovalExits,
             std::string(who) + " ended with exit code " +
                 (process.exitCode ? std::to_string(*process.exitCode) : "none") + " instead of " +
                 std::to_string(expectedCode),
             *process.exitLine);
      }
      if (!removed) continue;
      const auto& own = model_.ProcessLines(pid);
      for (auto it = From(own, process.startLine); it != own.end() && *it < *process.exitLine;
           ++it) {
        const std::size_t k = *it;
        const TraceLine& line = lines_[k];
        if (!line.isCall || model_.OwnThread(process, line.tid)) continue;
        auto next = model_.NextOfThread(k);
        if (!line.returned || !next || *next > *process.exitLine) {
          Fail(kRemovalExits,
               "the removed instance ended while the phone thread was still inside its window "
               "procedure (" +
                   line.name + ")",
               *process.exitLine);
          break;
        }
      }
    }
  }

  // What the main thread opens once removal has begun is removal's, which ends the process,
  // not a lock cycle's: it may hold the stop event for an instant just as an unlock ends.
  bool OfRemoval(const ProgramProcess& process, std::size_t line) const {
    return process.removalFrom && process.mainTid && line >= *process.removalFrom &&
           lines_[line].tid == *process.mainTid;
  }
  // The open handles (handle -> the line that opened it) a lock cycle answers for.
  std::size_t Held(const ProgramProcess& process,
                   const std::map<std::string, std::size_t>& handles) const {
    return static_cast<std::size_t>(
        std::count_if(handles.begin(), handles.end(),
                      [&](const auto& entry) { return !OfRemoval(process, entry.second); }));
  }
  // One that is open now but was not at `before`, and that a lock cycle answers for.
  std::map<std::string, std::size_t>::const_iterator NewSince(
      const ProgramProcess& process, const std::map<std::string, std::size_t>& open,
      const std::map<std::string, std::size_t>& before) const {
    return std::find_if(open.begin(), open.end(), [&](const auto& entry) {
      return !before.count(entry.first) && !OfRemoval(process, entry.second);
    });
  }

  // The locks of one process that began before a line and whose watchers may still run there,
  // followed as the line grows: a lock whose watchers have all ended stays out.
  struct BusyLocks {
    std::size_t next = 0;            // the first of the process's locks not yet begun
    std::vector<std::size_t> begun;  // indexes into the model's locks
  };
  // The open handles at `line` but those a watcher still running holds (what it opened, and its
  // lock's stop event): in use, not left behind. A lock may begin, and end, beside a wake
  // watcher that no set of its stop event reached. `line` only grows from one call to the next.
  std::map<std::string, std::size_t> NotInUse(const ProgramProcess& process, BusyLocks& busy,
                                              const std::map<std::string, std::size_t>& open,
                                              std::size_t line) const {
    auto running = [&](const WorkerThread* worker) {
      return worker && (!worker->exitLine || *worker->exitLine > line);
    };
    const auto& locks = process.locks;
    while (busy.next < locks.size() && model_.locks()[locks[busy.next]].beginLine < line) {
      busy.begun.push_back(locks[busy.next++]);
    }
    std::erase_if(busy.begun, [&](std::size_t index) {
      const auto& workers = model_.locks()[index].workers;
      return std::none_of(workers.begin(), workers.end(),
                          [&](std::uint32_t tid) { return running(model_.Worker(tid)); });
    });
    std::set<std::string> inUse;
    for (std::size_t index : busy.begun) inUse.insert(model_.locks()[index].stopHandle);
    std::map<std::string, std::size_t> settled;
    for (const auto& entry : open) {
      if (!running(model_.Worker(lines_[entry.second].tid)) && !inUse.count(entry.first)) {
        settled.insert(entry);
      }
    }
    return settled;
  }

  void CheckAfterUnlock(const ProgramProcess& process, BusyLocks& busy,
                        const std::map<std::string, std::size_t>& allOpen,
                        const std::optional<std::map<std::string, std::size_t>>& atLastLock,
                        std::size_t line) {
    const auto open = NotInUse(process, busy, allOpen, line);
    if (!atLastLock || Held(process, open) <= Held(process, *atLastLock)) return;
    auto leaked = NewSince(process, open, *atLastLock);
    Fail(kHandlesStable,
         "the unlock left " + std::to_string(Held(process, open) - Held(process, *atLastLock)) +
             " more handle(s) open than before its lock; " + leaked->first + " from " +
             lines_[leaked->second].name + " is still open",
         line);
  }

  // --- The program's open handles do not grow from one lock cycle to the next ---------------
  void HandlesStable() {
    for (const auto& program : model_.programs()) {
      // Named, not bound: the lambdas below take them (clang 14 takes no binding into one).
      const std::uint32_t pid = program.first;
      const ProgramProcess& process = program.second;
      std::map<std::string, std::size_t> open;  // handle -> the line that opened it
      std::vector<std::size_t> lockBegins;      // in order, as the locks began
      std::set<std::size_t> unlocks;
      const auto& own = model_.ProcessLines(pid);
      std::map<std::string, std::vector<std::size_t>> closes;  // handle -> where it was closed
      for (std::size_t j : own) {
        if (IsCall(lines_[j], sim::call::CloseHandle)) {
          closes[HandleText(Arg(lines_[j], 0))].push_back(j);
        }
      }
      for (std::size_t index : process.locks) {
        const KeyLock& lock = model_.locks()[index];
        lockBegins.push_back(lock.beginLine);
        if (!lock.unlock) continue;
        // Counted once the unlock is done and every watcher of the lock has let go of what it
        // held: the wake watcher ends just after the unlock, which does not wait for it.
        std::optional<std::size_t> settled = *lock.unlock;
        // The unlock path is done when it passes the notification on.
        const auto& unlockThread = model_.ThreadLines(lock.tid);
        for (auto it = After(unlockThread, *lock.unlock); it != unlockThread.end(); ++it) {
          if (IsCall(lines_[*it], sim::call::CallWindowProcW) && lines_[*it].pid == lock.pid) {
            settled = *it;
            break;
          }
        }
        for (std::uint32_t tid : lock.workers) {
          const WorkerThread* worker = model_.Worker(tid);
          if (!worker || !worker->exitLine) {
            settled.reset();
            break;
          }
          settled = std::max(*settled, *worker->exitLine);
        }
        // The last holder of the stop event closes it: a later notification telling the
        // watcher again may be that holder, just after the watcher ended.
        if (settled && !lock.stopHandle.empty()) {
          if (auto closed = closes.find(lock.stopHandle); closed != closes.end()) {
            auto first = After(closed->second, lock.beginLine);
            if (first != closed->second.end()) settled = std::max(*settled, *first);
          }
        }
        // One that settled only after the next lock began (beside a watcher no set reached) is
        // counted at the lock begins instead.
        if (settled && *settled < NextLockBegin(lock)) unlocks.insert(*settled);
      }
      std::optional<std::map<std::string, std::size_t>> atLastLock;
      auto opened = [&](const sim::TraceValue& handle, std::size_t i) {
        std::string h = HandleText(handle);
        if (!h.empty()) open.emplace(h, i);
      };
      BusyLocks busy;
      // Steps come in line order (the lines of the process, and the points where an unlock
      // settled, which may be another process's lines): the next lock to begin is followed along.
      auto nextBegin = lockBegins.begin();
      auto step = [&](std::size_t i, bool isUnlock) {
        const TraceLine& line = lines_[i];
        // Removal's own short-lived handles (the stop event opened by name to set it) are no leak
        // of a lock cycle: Held() and NewSince() leave out what the main thread opens once
        // removal has begun.
        if (isUnlock && !line.isCall) {
          CheckAfterUnlock(process, busy, open, atLastLock, i);
        }
        // What its code made in the phone application (under `ownership thread`) went when that
        // process ended: the platform says which handles, and only those are gone.
        if (line.pid == pid && IsEvent(line, "handles-closed")) {
          for (const auto& handle : Field(line, "handles")) open.erase(HandleText(handle));
        }
        if (line.pid != pid || !line.isCall) return;
        while (nextBegin != lockBegins.end() && *nextBegin < i) ++nextBegin;
        if (nextBegin != lockBegins.end() && *nextBegin == i) {
          // Between two lock cycles: the count must not have grown since the last.
          const auto settledOpen = NotInUse(process, busy, open, i);
          if (atLastLock && Held(process, settledOpen) > Held(process, *atLastLock)) {
            auto leaked = NewSince(process, settledOpen, *atLastLock);
            Fail(kHandlesStable,
                 "open handles grew from " + std::to_string(Held(process, *atLastLock)) + " to " +
                     std::to_string(Held(process, settledOpen)) + " between two key locks; " +
                     leaked->first + " from " + lines_[leaked->second].name + " is still open",
                 leaked->second);
          }
          atLastLock = settledOpen;
        }
        if (!line.returned) return;
        std::string_view name = line.name;
        if (name == sim::call::CreateEventW || name == sim::call::CreateMutexW ||
            name == sim::call::CreateThread || name == sim::call::CreateFileW ||
            name == sim::call::CreateMsgQueue || name == sim::call::RequestPowerNotifications) {
          opened(line.ret, i);
        } else if (name == sim::call::CreateProcessW && Truthy(line.ret)) {
          for (const auto& arg : line.args) {
            if (arg.is_object() && arg.contains("hProcess")) {
              opened(arg["hProcess"], i);
              opened(arg["hThread"], i);
            }
          }
        } else if (name == sim::call::CloseHandle || name == sim::call::CloseMsgQueue ||
                   name == sim::call::StopPowerNotifications) {
          open.erase(HandleText(Arg(line, 0)));
        }
        if (isUnlock) CheckAfterUnlock(process, busy, open, atLastLock, i);
      };
      const std::size_t end = process.exitLine ? *process.exitLine : lines_.size();
      auto unlock = unlocks.lower_bound(process.startLine);
      for (auto it = From(own, process.startLine); it != own.end() && *it < end; ++it) {
        for (; unlock != unlocks.end() && *unlock < *it; ++unlock) step(*unlock, true);
        const bool isUnlock = unlock != unlocks.end() && *unlock == *it;
        if (isUnlock) ++unlock;
        step(*it, isUnlock);
      }
      for (; unlock != unlocks.end() && *unlock < end; ++unlock) step(*unlock, true);
      // The platform counts what it closes at the end: the trace must account for each.
      if (process.exitLine && process.openHandlesAtExit &&
          static_cast<std::size_t>(*process.openHandlesAtExit) != open.size()) {
        Fail(kHandlesStable,
             "the platform closed " + std::to_string(*process.openHandlesAtExit) +
                 " handle(s) at the end but the trace accounts for " + std::to_string(open.size()),
             *process.exitLine);
      }
    }
  }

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
        if (line.name == sim::call::Sleep && Unsigned(Arg(line, 0)) == kOverrideWindowMs) {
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
          for (const auto& handle : Field(line, "handles")) {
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

  // --- The lock path looks again (20 ms pauses) for about two seconds at most before it goes
  // on: it never holds the phone thread for good waiting on another thread ------------------
  void LockPrompt() {
    std::map<std::uint32_t, std::pair<std::size_t, std::size_t>> looks;  // tid -> first, count
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const TraceLine& line = lines_[i];
      auto it = looks.find(line.tid);
      if (!line.isCall) {
        // The phone application's own record of a delivery: the notification was handled.
        if (it != looks.end() && !ProgramOf(line)) looks.erase(it);
        continue;
      }
      if (!OnPhoneThread(line)) continue;
      if (IsCall(line, "Sleep") && Unsigned(Arg(line, 0)) == kLockLookMs) {
        auto& [first, count] = looks[line.tid];
        if (count++ == 0) first = i;
        if (count == kMostLockLooks + 1) {
          Fail(kLockPrompt,
               "the lock path held the phone thread looking again more than " +
                   std::to_string(kMostLockLooks) + " times",
               first);
        }
      } else if (MayBlock(line) && it != looks.end()) {
        looks.erase(it);
      }
    }
  }

  // --- Each OK of the search-again question gives a new finder a full wait: the wait ends
  // early only when that finder found the window or could not start its search --------------
  void FullWait() {
    std::map<std::size_t, const WorkerThread*> byCreate;  // CreateThread line -> the thread
    for (const auto& [tid, worker] : model_.workers()) byCreate[worker.createLine] = &worker;
    for (const auto& [pid, process] : model_.programs()) {
      if (!process.mainTid) continue;
      const auto& own = model_.ThreadLines(*process.mainTid);
      for (auto it = own.begin(); it != own.end(); ++it) {
        const TraceLine& box = lines_[*it];
        if (!IsCall(box, sim::call::MessageBoxW) || Unsigned(Arg(box, 3)) != kQuestionFlags ||
            Unsigned(box.ret) != 1u) {
          continue;
        }
        auto create = std::find_if(std::next(it), own.end(), [&](std::size_t j) {
          return IsCall(lines_[j], sim::call::CreateThread);
        });
        if (create == own.end()) continue;
        // The next attempt starts at once: its finder starts in the millisecond of the answer,
        // whatever became of the finders before.
        auto closed = std::find_if(std::next(it), create, [&](std::size_t j) {
          return IsEvent(lines_[j], sim::event::kMessageBoxClosed);
        });
        if (closed != create && lines_[*create].t != lines_[*closed].t) {
          Fail(kFullWait,
               "the next attempt after an OK of the search-again question started " +
                   std::to_string(lines_[*create].t - lines_[*closed].t) +
                   " ms after the answer, not at once",
               *create);
          continue;
        }
        if (!Truthy(lines_[*create].ret)) continue;
        const std::string finder = HandleText(lines_[*create].ret);
        auto wait = std::find_if(std::next(create), own.end(), [&](std::size_t j) {
          return IsCall(lines_[j], sim::call::WaitForSingleObject) &&
                 HandleText(Arg(lines_[j], 0)) == finder;
        });
        if (wait == own.end() || !lines_[*wait].returned || InjectedFault(lines_[*wait]) ||
            Unsigned(lines_[*wait].ret) == kWaitTimeoutResult) {
          continue;
        }
        auto started = byCreate.find(*create);
        const WorkerThread* worker = started == byCreate.end() ? nullptr : started->second;
        bool explained = worker == nullptr;
        if (worker) {
          for (std::size_t j : model_.ThreadLines(worker->tid)) {
            const TraceLine& line = lines_[j];
            if (!line.isCall) continue;
            if ((line.name == sim::call::FindWindowW && Truthy(line.ret)) ||
                (line.name == sim::call::CreateEventW && !Truthy(line.ret)) ||
                InjectedFault(line)) {
              explained = true;
            }
          }
        }
        if (!explained) {
          Fail(kFullWait,
               "the wait after an OK of the search-again question ended at once: the new "
               "finder ended without finding the window",
               *wait);
        }
      }
    }
  }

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

  // --- Paths worth knowing a run reached ----------------------------------------------------
  void RarePaths() {
    for (const KeyLock& lock : model_.locks()) {
      if (lock.stopHandle.empty()) Reached("a key lock without a stop event");
    }
    ++stage_;
    const EpisodesOf watches = ByProcess(model_.Episodes(EpisodeKind::kNetworkWatch));
    const EpisodesOf passes = ByProcess(model_.Episodes(EpisodeKind::kWakePass));
    for (const Episode& removal : model_.Episodes(EpisodeKind::kRemoval)) {
      RemovalDuring(removal, watches, passes);
    }
    ++stage_;
    for (const Episode& watch : model_.Episodes(EpisodeKind::kNetworkWatch)) {
      const WorkerThread* worker = model_.Worker(watch.tid);
      if (worker && worker->exitCode == 1 && StoppedByItsEvent(watch)) {
        Reached("a network watch stopped by the stop event");
      }
    }
    ++stage_;
    for (const Episode& pass : model_.Episodes(EpisodeKind::kWakePass)) {
      if (CutByUnlock(pass)) Reached("a wake pass cut by an unlock");
    }
    ++stage_;
    for (const auto& [tid, worker] : model_.workers()) {
      if (worker.kind == "wake watcher" && SkippedAPass(tid)) {
        Reached("a wake pass skipped while another held the mutex");
      }
    }
    ++stage_;
    for (const Episode& suspended : model_.Episodes(EpisodeKind::kSuspended)) {
      if (AnyLockAt(suspended.beginLine)) Reached("suspend during a key lock");
    }
    ++stage_;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
      const TraceLine& line = lines_[i];
      if (IsEvent(line, sim::event::kQueueFull)) Reached("a full notification queue");
      if (IsEvent(line, sim::event::kDialupHangUp)) Reached("a dial-up link hung up at lock");
      if (IsEvent(line, sim::event::kWlanPower)) {
        Reached(Field(line, "on") == true ? "the wireless LAN powered on at unlock"
                                          : "the wireless LAN powered off at lock");
      }
      if (!line.isCall || !ProgramOf(line)) continue;
      if (InjectedFault(line)) Reached("an injected " + line.name + " failure");
      if (IsTimeoutsValue(line) && !Succeeded(line) && OnPhoneThread(line)) {
        if (line.name == sim::call::RegistryGetDWORD) Reached("a failed time-out read");
      }
      const ProgramProcess* process = ProgramOf(line);
      if (IsCall(line, sim::call::Sleep) && process->removalFrom && i > *process->removalFrom &&
          process->mainTid == line.tid) {
        Reached("removal waiting for the window procedure");
      }
      // Inside a lock the phone thread reads the phone only in the unlock path.
      if (IsCall(line, sim::call::RegistryGetDWORD) && OnPhoneThread(line) && Succeeded(line) &&
          SameName(Arg(line, 2), kPhoneStatusValue) && model_.LockAt(line.pid, i)) {
        const sim::TraceValue& out = Arg(line, 4);
        if (out.is_object() && out.value("value", 0) != 0) {
          Reached("an unlock while the phone still read locked");
        }
      }
    }
    ++stage_;
    OverrideFailures();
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
      if (!IsCall(line, sim::call::RegistryGetDWORD) || !Succeeded(line) ||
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

  void OverrideFailures() {
    // Writes of the override come after its reads; the restore's come without.
    std::map<std::uint32_t, bool> inOverride;
    for (const TraceLine& line : lines_) {
      if (!OnPhoneThread(line) || !IsTimeoutsValue(line)) continue;
      if (line.name == sim::call::RegistryGetDWORD) inOverride[line.pid] = true;
      if (line.name != sim::call::RegistrySetDWORD) continue;
      if (!Succeeded(line)) {
        Reached(inOverride[line.pid] ? "a failed override write" : "a failed restore write");
        inOverride[line.pid] = false;
      }
    }
  }

  sim::TraceLines lines_;
  const Scenario& scenario_;
  const std::optional<FinalState>& final_;
  RunModel model_;
  const PromiseCarry* carry_;  // none: the window is the whole run
  std::size_t handOffAt_;
  PromiseCarry* handOff_;
  struct {
    PromiseCarry::Held ac, batt;
  } heldAtHandOff_;
  std::vector<std::array<std::string, 3>> ownSentAtHandOff_;
  std::map<int, RegistryValue> registrySteps_;  // by line
  std::vector<std::size_t> timeoutSteps_;       // trace lines of `registry` steps of time-outs
  std::map<std::uint32_t, std::size_t> firstOnPhoneThread_;  // pid -> its code's first index there
  std::optional<std::size_t> timeoutsLostAt_;  // the first failed time-out read or write
  std::vector<std::size_t> overwrites_;        // the program's write-backs over a user's change
  std::set<std::tuple<std::string, std::string, std::string>> ownSent_;
  // Indexes of the trace, each in line order.
  std::vector<std::size_t> powerLines_;        // power notifications
  std::vector<std::size_t> removerStarts_;     // the starts of removers
  std::vector<std::size_t> keyLockPosts_;      // key-lock notifications posted to the phone window
  std::vector<std::size_t> stopEventLines_;    // the program's opens of the stop event, and sets
  std::vector<std::size_t> removerStopOpens_;  // removers' opens of the stop event
  std::map<std::pair<std::uint32_t, std::string>, std::size_t> lastStopOpen_;  // pid, handle
  // The overrides of each instance, in the order they began.
  std::map<std::uint32_t, std::vector<const Episode*>> overridesOf_;
  // The user's time-outs as the setup left them and after each change: changes_[k] is the line
  // of the change that gives userAfter_[k + 1].
  std::vector<std::size_t> changes_;
  std::vector<UserTimeouts> userAfter_;
  bool endedSuspended_ = false;
  PromiseReport report_;
  std::uint32_t stage_ = 0;  // which part of the check is running (PromiseReport's stages)
};

}  // namespace

const std::vector<std::string>& PromiseNames() {
  static const std::vector<std::string> names = {
      kNoDefect,      kMessagesDelivered, kKeypadDropped, kTimeoutsRestored, kRegistryUserValues,
      kWatchersEnded, kResidentQuiet,     kRemovalExits,  kHandlesStable,    kRemovedQuiet,
      kLaunchedEnded, kUnlockPrompt,      kLockPrompt,    kFullWait,         kFoundWindowUsed};
  return names;
}

FinalState FinalStateOf(sim::Handset& handset) {
  const auto& registry = handset.Get<sim::Registry>();
  FinalState state;
  state.acSuspendTimeout = registry.Get(kTimeoutsRoot, kTimeoutsKey16, u"ACSuspendTimeout");
  state.battSuspendTimeout = registry.Get(kTimeoutsRoot, kTimeoutsKey16, u"BattSuspendTimeout");
  return state;
}

PromiseReport CheckPromises(const sim::TraceLines& lines, const Scenario& scenario,
                            const std::optional<FinalState>& final) {
  return Checker(lines, scenario, final).Run();
}

PromiseReport CheckPromises(const sim::TraceLines& lines, const Scenario& scenario,
                            const std::optional<FinalState>& final, const PromiseCarry* in,
                            std::size_t handOffAt, PromiseCarry* out) {
  return Checker(lines, scenario, final, in, handOffAt, out).Run();
}

PromiseReport CheckPromises(sim::Handset& handset, const Scenario& scenario) {
  return CheckPromises(handset.trace().Lines(), scenario, FinalStateOf(handset));
}

}  // namespace morwick::tool
