#include "morwick-sim/trace_facts.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

#include "device/phone_software.h"

namespace morwick::tool {

namespace {

constexpr std::string_view kStopEventName = "MorwickRemovePowerNofityEvent";
constexpr std::string_view kRemoveEventName = "MorwickRemoveEvent";
constexpr std::uint64_t kInfinite = 0xFFFFFFFF;
constexpr std::size_t kNoPeriod = SIZE_MAX;

bool SameText(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) ==
           std::tolower(static_cast<unsigned char>(y));
  });
}

bool IsTimeoutValue(const sim::TraceValue& name) {
  if (!name.is_string()) return false;
  const auto& text = name.get<std::string_view>();
  return SameText(text, "ACSuspendTimeout") || SameText(text, "BattSuspendTimeout");
}

bool IsWindowProcIndex(const sim::TraceValue& index) {
  return Signed(index) == kWindowProcIndex;
}

bool TextIs(const sim::TraceValue& value, std::string_view text) {
  return value.is_string() && value.get<std::string_view>() == text;
}

}  // namespace

bool ClosedStraightAfter(const sim::TraceLines& lines, std::size_t line) {
  const sim::TraceLine& open = lines[line];
  if (open.error != kAlreadyExists || !open.ret.is_string()) return false;
  for (std::size_t j = line + 1; j < lines.size(); ++j) {
    const sim::TraceLine& next = lines[j];
    if (next.tid != open.tid || !next.isCall || next.name == "GetLastError") continue;
    return next.name == "CloseHandle" && !next.args.empty() && next.args[0] == open.ret;
  }
  return false;
}

std::optional<std::uint64_t> Unsigned(const sim::TraceValue& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<std::int64_t> Signed(const sim::TraceValue& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // A 32-bit argument shown unsigned: -4 arrives as 0xFFFFFFFC.
    if (v >= 0x80000000u && v <= 0xFFFFFFFFu) return static_cast<std::int32_t>(v);
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string Shown(const sim::TraceValue& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return value.dump();
}

std::string Shown(const sim::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return value.dump(-1, ' ', false, sim::Json::error_handler_t::replace);
}

sim::TraceValue Arg(const sim::TraceLine& line, std::size_t index) {
  return line.args[index];  // null past the end
}

bool Truthy(const sim::TraceValue& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value != 0;
  if (value.is_string()) return !value.get<std::string_view>().empty();
  return true;
}

sim::TraceValue Field(const sim::TraceLine& line, std::string_view name) {
  return line.fields[name];  // null when absent
}

// The fault table marks the calls it failed with "fault": true beside the call's own fields.
bool InjectedFault(const sim::TraceLine& line) {
  return line.isCall && Field(line, "fault") == true;
}

bool IsEvent(const sim::TraceLine& line, std::string_view name) {
  return !line.isCall && line.name == name;
}
bool IsCall(const sim::TraceLine& line, std::string_view name) {
  return line.isCall && line.name == name;
}

bool IsKeypadMessage(std::uint64_t message, std::uint64_t wParam) {
  return message == device::kKeypadMessage && wParam <= std::numeric_limits<WPARAM>::max() &&
         device::IsKeypadWParam(static_cast<WPARAM>(wParam));
}

TraceFacts::TraceFacts(const sim::TraceLines& lines) : lines_(lines) {
  LearnProcesses();
  LearnHandles();
  LearnReturnTimes();
  LearnThreads();
  LearnWindowProcedures();
  LearnResidencies();
  LearnLocks();
  LearnOverrides();
  LearnDevicePeriods();
  LearnMessageBoxes();
}

const ProcessFacts* TraceFacts::Process(std::uint32_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

void TraceFacts::LearnProcesses() {
  for (const auto& line : lines_) {
    if (IsEvent(line, "run-end") && Field(line, "openHandles").is_object()) {
      for (const auto& [key, count] : Field(line, "openHandles").items()) {
        std::uint32_t pid = 0;
        auto parsed = std::from_chars(key.data(), key.data() + key.size(), pid);
        if (parsed.ec != std::errc() || parsed.ptr != key.data() + key.size()) continue;
        auto it = processes_.find(pid);
        if (it != processes_.end() && !it->second.exitTime)
          it->second.openHandles = Unsigned(count);
      }
    }
    if (line.pid == 0) continue;
    if (IsEvent(line, "process-start")) {
      ProcessFacts& p = processes_[line.pid];
      p.pid = line.pid;
      p.proc = line.proc;
      p.program = true;
      p.path = Shown(Field(line, "path"));
      p.cmdline = Field(line, "cmdline").is_string() ? Shown(Field(line, "cmdline")) : "";
      continue;
    }
    auto [it, added] = processes_.try_emplace(line.pid);
    ProcessFacts& p = it->second;
    if (added) {
      // Lines of a process that never started as a program: the handset's own software,
      // whose threads are its own.
      p.pid = line.pid;
      p.proc = line.proc;
    }
    if (IsEvent(line, "thread-start")) {
      auto tid = Unsigned(Field(line, "thread")).value_or(line.tid);
      threadOwner_[static_cast<std::uint32_t>(tid)] = line.pid;
      if (!p.mainTid) p.mainTid = static_cast<std::uint32_t>(tid);
    } else if (IsEvent(line, "process-exit")) {
      p.exitTime = line.t;
      p.exitCode = Unsigned(Field(line, "code"));
      p.openHandles = Unsigned(Field(line, "openHandles"));
    } else if (!p.program && line.tid != 0) {
      threadOwner_.try_emplace(line.tid, line.pid);
    }
  }
}

void TraceFacts::LearnHandles() {
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (!line.isCall) continue;
    std::optional<sim::TraceValue> name;
    if (line.name == "CreateEventW") name = Arg(line, 3);
    if (line.name == "CreateMutexW") name = Arg(line, 2);
    if (name && name->is_string() && !name->get<std::string_view>().empty() && line.ret.is_string())
      handleNames_[line.ret.get<std::string>()] = name->get<std::string>();
    if (line.name == "CreateProcessW" && Truthy(line.ret)) {
      // The process information is shown as an extra argument once the call has filled it.
      for (const auto& arg : line.args) {
        if (arg.is_object() && arg.contains("hProcess") && arg["hProcess"].is_string())
          handleNames_[arg["hProcess"].get<std::string>()] = Shown(Arg(line, 0));
      }
    }
  }
}

void TraceFacts::LearnReturnTimes() {
  returnTimes_.assign(lines_.size(), std::nullopt);
  std::map<std::uint32_t, std::uint64_t> nextLineOfThread;
  for (std::size_t i = lines_.size(); i-- > 0;) {
    const auto& line = lines_[i];
    if (line.tid == 0) continue;
    auto it = nextLineOfThread.find(line.tid);
    if (it != nextLineOfThread.end()) returnTimes_[i] = it->second;
    nextLineOfThread[line.tid] = line.t;
  }
}

std::uint64_t TraceFacts::ReturnTime(std::size_t index) const {
  if (index >= returnTimes_.size()) return EndTime();
  return std::max(returnTimes_[index].value_or(EndTime()), lines_[index].t);
}

std::optional<std::uint32_t> TraceFacts::StartedThread(std::size_t index) const {
  auto it = startedThreads_.find(index);
  if (it == startedThreads_.end()) return std::nullopt;
  return it->second;
}

void TraceFacts::LearnThreads() {
  std::map<std::uint32_t, std::vector<std::size_t>> pendingCreates;  // pid -> CreateThread lines
  std::map<std::uint32_t, std::size_t> openThreads;                  // tid -> index in threads_
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (IsCall(line, "CreateThread") && Truthy(line.ret)) {
      pendingCreates[line.pid].push_back(i);
    } else if (IsEvent(line, "thread-start")) {
      auto tid = static_cast<std::uint32_t>(Unsigned(Field(line, "thread")).value_or(line.tid));
      auto& pending = pendingCreates[line.pid];
      if (!pending.empty()) {
        startedThreads_[pending.front()] = tid;
        pending.erase(pending.begin());
        announced_.insert(i);
      }
      Period period;
      period.pid = line.pid;
      period.tid = tid;
      period.begin = line.t;
      period.line = i;
      openThreads[tid] = threads_.size();
      threads_.push_back(period);
    } else if (IsEvent(line, "thread-exit")) {
      auto tid = static_cast<std::uint32_t>(Unsigned(Field(line, "thread")).value_or(line.tid));
      auto it = openThreads.find(tid);
      if (it == openThreads.end()) continue;
      Period& period = threads_[it->second];
      period.end = line.t;
      period.info["exitCode"] = Field(line, "code").ToJson();
      period.endedBy = "exit code " + Shown(Field(line, "code"));
      openThreads.erase(it);
    }
  }
  for (auto& [tid, index] : openThreads) CloseAtEnd(threads_[index], true);
}

void TraceFacts::LearnWindowProcedures() {
  std::map<std::uint32_t, std::set<std::string>> seenProcedures;  // pid -> procedures read
  std::map<std::uint32_t, std::size_t> open;                      // pid -> index in installations_
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (!line.isCall || !line.returned || !IsWindowProcIndex(Arg(line, 1))) continue;
    if (line.name == "GetWindowLongW") {
      if (Truthy(line.ret)) seenProcedures[line.pid].insert(Shown(line.ret));
      continue;
    }
    if (line.name != "SetWindowLongW") continue;
    auto& seen = seenProcedures[line.pid];
    bool restores = seen.count(Shown(Arg(line, 2))) != 0;
    if (restores) restores_.insert(i);
    if (!Truthy(line.ret)) continue;
    seen.insert(Shown(line.ret));
    auto it = open.find(line.pid);
    if (!restores && it == open.end()) {
      Period period;
      period.pid = line.pid;
      period.tid = line.tid;
      period.begin = line.t;
      period.line = i;
      period.info["window"] = Arg(line, 0).ToJson();
      open[line.pid] = installations_.size();
      installations_.push_back(period);
    } else if (restores && it != open.end()) {
      installations_[it->second].end = line.t;
      installations_[it->second].endedBy = "removal";
      open.erase(it);
    }
  }
  for (auto& [pid, index] : open) CloseAtEnd(installations_[index], true);
}

void TraceFacts::LearnResidencies() {
  std::map<std::uint32_t, std::string> removeEvents;  // pid -> the remove event it created
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (!line.isCall) continue;
    if (line.name == "CreateEventW" && TextIs(Arg(line, 3), kRemoveEventName) &&
        line.ret.is_string()) {
      if (line.error == kAlreadyExists) {
        removers_.insert(line.pid);
      } else {
        removeEvents[line.pid] = line.ret.get<std::string>();
      }
      continue;
    }
    if (line.name != "WaitForSingleObject" || Unsigned(Arg(line, 1)) != kInfinite) continue;
    auto it = removeEvents.find(line.pid);
    if (it == removeEvents.end() || !TextIs(Arg(line, 0), it->second)) continue;
    Period period;
    period.pid = line.pid;
    period.tid = line.tid;
    period.begin = line.t;
    period.line = i;
    if (line.returned) {
      period.end = ReturnTime(i);
      period.endedBy = "removal";
    } else {
      // Still waiting: its process ended around it, or the run did.
      CloseAtEnd(period, true);
    }
    residencies_.push_back(period);
    removeEvents.erase(it);
  }
}

void TraceFacts::LearnLocks() {
  // The unlock sets the stop event, waits for the wake watcher to end and then closes the
  // handle: the lock lasts until the close. A set without a close ends the lock at the set.
  struct Open {
    std::size_t lock;
    std::string handle;
    bool set = false;
  };
  std::map<std::uint32_t, Open> open;  // pid -> its lock in force
  auto close = [&](std::uint32_t pid, std::uint64_t t, const char* by) {
    auto it = open.find(pid);
    if (it == open.end()) return;
    if (!it->second.set) {
      locks_[it->second.lock].end = t;
      locks_[it->second.lock].endedBy = by;
    }
    open.erase(it);
  };
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (!line.isCall) {
      if (IsEvent(line, "process-exit")) close(line.pid, line.t, "process end");
      continue;
    }
    if (line.name == "CreateEventW" && line.ret.is_string() &&
        TextIs(Arg(line, 3), kStopEventName)) {
      // Only the lock path creates the stop event, on the phone application's thread; a remover
      // and the removal open the existing one on their own main thread, and a remover that
      // finds none has made one that nobody waits on.
      if (IsRemover(line.pid)) continue;
      if (OwnThread(line.pid, line.tid) || ClosedStraightAfter(lines_, i)) continue;
      close(line.pid, line.t, "next lock");
      Period period;
      period.pid = line.pid;
      period.tid = line.tid;
      period.begin = line.t;
      period.line = i;
      open[line.pid] = Open{locks_.size(), line.ret.get<std::string>()};
      locks_.push_back(period);
    } else if ((line.name == "EventModify" && Unsigned(Arg(line, 1)) == 3u) ||
               line.name == "CloseHandle") {
      bool closing = line.name == "CloseHandle";
      for (auto& [pid, lock] : open) {
        if (Arg(line, 0) != lock.handle) continue;
        if (closing || !lock.set) {
          locks_[lock.lock].end = line.t;
          locks_[lock.lock].endedBy = "unlock";
        }
        if (closing) {
          open.erase(pid);
        } else {
          lock.set = true;
        }
        break;
      }
    } else if (line.name == "SetWindowLongW" && RestoresProcedure(i)) {
      close(line.pid, line.t, "removal");
    }
  }
  for (auto& [pid, lock] : open) {
    if (!lock.set) CloseAtEnd(locks_[lock.lock], false);
  }
}

void TraceFacts::LearnOverrides() {
  std::set<std::string> overridden;  // time-out values written as 10 and not yet written back
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (!IsCall(line, "RegistrySetDWORD") || !line.returned || line.ret != 0) continue;
    if (!IsTimeoutValue(Arg(line, 2))) continue;
    std::string value = Shown(Arg(line, 2));
    std::transform(value.begin(), value.end(), value.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    bool shortened = Unsigned(Arg(line, 3)) == 10u;
    if (overridden.empty()) {
      if (!shortened) continue;
      Period period;
      period.pid = line.pid;
      period.tid = line.tid;
      period.begin = line.t;
      period.line = i;
      overrides_.push_back(period);
      overridden.insert(value);
    } else if (overridden.erase(value) != 0) {
      if (overridden.empty()) {
        overrides_.back().end = line.t;
        overrides_.back().endedBy = "write-back";
      }
    } else if (shortened) {
      overridden.insert(value);
    }
  }
  if (!overridden.empty()) CloseAtEnd(overrides_.back(), false);
}

void TraceFacts::LearnDevicePeriods() {
  // Indexes of the periods still open, kNoPeriod for none.
  std::size_t clock = kNoPeriod;
  std::size_t suspend = kNoPeriod;
  auto open = [&](std::vector<Period>& periods, std::size_t& slot, const sim::TraceLine& line,
                  std::size_t i) {
    if (slot != kNoPeriod) return;
    Period period;
    period.pid = line.pid;
    period.tid = line.tid;
    period.begin = line.t;
    period.line = i;
    slot = periods.size();
    periods.push_back(period);
  };
  auto close = [&](std::vector<Period>& periods, std::size_t& slot, std::uint64_t t,
                   const char* by) {
    if (slot == kNoPeriod) return;
    periods[slot].end = t;
    periods[slot].endedBy = by;
    slot = kNoPeriod;
  };
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (IsEvent(line, "clock")) {
      if (Field(line, "shown") == true) {
        open(clockShown_, clock, line, i);
      } else {
        close(clockShown_, clock, line.t, "clock ended");
      }
    } else if (IsEvent(line, "suspend")) {
      open(suspended_, suspend, line, i);
    } else if (IsEvent(line, "resume")) {
      close(suspended_, suspend, line.t, "resume");
    }
  }
  if (clock != kNoPeriod) CloseAtEnd(clockShown_[clock], false);
  if (suspend != kNoPeriod) CloseAtEnd(suspended_[suspend], false);
}

void TraceFacts::LearnMessageBoxes() {
  bool closedEvents = std::any_of(lines_.begin(), lines_.end(), [](const auto& line) {
    return IsEvent(line, "message-box-closed");
  });
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const auto& line = lines_[i];
    if (IsEvent(line, "message-box")) {
      Period period;
      period.pid = line.pid;
      period.tid = line.tid;
      period.begin = line.t;
      period.line = i;
      for (const char* key : {"text", "caption", "flags", "answer"})
        period.info[key] = Field(line, key).ToJson();
      if (closedEvents) {
        open.push_back(messageBoxes_.size());
      } else if (line.tid != 0) {
        // Without close events, the box goes when its thread comes back from MessageBoxW.
        period.end = ReturnTime(i);
        period.endedBy = "answered";
        period.finished = returnTimes_[i].has_value();
      } else {
        period.end = EndTime();
        period.finished = false;
      }
      messageBoxes_.push_back(period);
    } else if (IsEvent(line, "message-box-closed") && !open.empty()) {
      // The box of the same thread, else of the same process, else the oldest one still up.
      auto pick = std::find_if(open.begin(), open.end(), [&](std::size_t b) {
        return messageBoxes_[b].pid == line.pid && messageBoxes_[b].tid == line.tid;
      });
      if (pick == open.end())
        pick = std::find_if(open.begin(), open.end(),
                            [&](std::size_t b) { return messageBoxes_[b].pid == line.pid; });
      if (pick == open.end()) pick = open.begin();
      messageBoxes_[*pick].end = line.t;
      messageBoxes_[*pick].endedBy = "closed";
      open.erase(pick);
    }
  }
  for (std::size_t b : open) CloseAtEnd(messageBoxes_[b], false);
}

std::uint64_t TraceFacts::ProcessEndOr(std::uint32_t pid, std::uint64_t fallback) const {
  const ProcessFacts* p = Process(pid);
  return p && p->exitTime ? *p->exitTime : fallback;
}

void TraceFacts::CloseAtEnd(Period& period, bool atProcessEnd) const {
  const ProcessFacts* p = Process(period.pid);
  if (atProcessEnd && p && p->exitTime && *p->exitTime >= period.begin) {
    period.end = *p->exitTime;
    period.endedBy = "process end";
    return;
  }
  period.end = std::max(period.begin, EndTime());
  period.endedBy = "end of run";
  period.finished = false;
}

bool TraceFacts::OwnThread(std::uint32_t pid, std::uint32_t tid) const {
  auto it = threadOwner_.find(tid);
  return it != threadOwner_.end() && it->second == pid;
}

std::optional<std::uint32_t> TraceFacts::ThreadOwner(std::uint32_t tid) const {
  auto it = threadOwner_.find(tid);
  if (it == threadOwner_.end()) return std::nullopt;
  return it->second;
}

bool TraceFacts::IsMainThread(std::uint32_t pid, std::uint32_t tid) const {
  const ProcessFacts* p = Process(pid);
  return p && p->mainTid == tid;
}

std::string TraceFacts::ProcessLabel(std::uint32_t pid) const {
  if (pid == 0) return "handset";
  const ProcessFacts* p = Process(pid);
  return (p ? p->proc : std::string("process")) + "#" + std::to_string(pid);
}

std::string TraceFacts::ThreadLabel(std::uint32_t pid, std::uint32_t tid) const {
  if (IsMainThread(pid, tid)) return "main";
  auto it = threadOwner_.find(tid);
  if (it == threadOwner_.end() || it->second == pid) return "thread " + std::to_string(tid);
  const ProcessFacts* owner = Process(it->second);
  return (owner ? owner->proc + " " : std::string()) + "thread " + std::to_string(tid);
}

std::string TraceFacts::Who(const sim::TraceLine& line) const {
  if (line.pid == 0) return "handset";
  std::string who = ProcessLabel(line.pid);
  const ProcessFacts* p = Process(line.pid);
  // The handset's own software has one thread that matters: its process says who it is.
  if (line.tid == 0 || (p && !p->program && OwnThread(line.pid, line.tid))) return who;
  auto owner = threadOwner_.find(line.tid);
  bool foreign = owner == threadOwner_.end() ? p && p->program && p->mainTid.has_value()
                                             : owner->second != line.pid;
  if (foreign) return who + " on " + ThreadLabel(line.pid, line.tid);
  return who + "/" + ThreadLabel(line.pid, line.tid);
}

std::string TraceFacts::HandleName(const sim::TraceValue& handle) const {
  if (handle.is_string()) {
    auto it = handleNames_.find(handle.get<std::string>());
    if (it != handleNames_.end()) return it->second;
  }
  return Shown(handle);
}

}  // namespace morwick::tool
