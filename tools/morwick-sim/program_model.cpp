/*
 * Rebuilds from the lines of a trace what the program did: its processes, their worker threads,
 * its key locks and its removal. The constructor indexes the lines by thread, Learn then goes
 * through them once as a state machine, and LearnThreadKinds names the workers last. That order is
 * needed: Learn looks ahead with NextOfThread, and the naming uses the workers, locks and creation
 * lines that Learn recorded. Lines and locks are referred to by index, so a vector that grows
 * breaks no link. The remaining methods look things up in the finished model.
 */
#include "morwick-sim/program_model.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "morwick-sim/trace_facts.h"

namespace morwick::tool {

namespace {

using sim::Json;
using sim::TraceLine;

// These names are compared with the trace letter for letter, so their spelling must stay as it is.
constexpr std::string_view kProgramFile = "Morwick.exe";
constexpr std::string_view kRemoveEventName = "MorwickRemoveEvent";
constexpr std::string_view kStopEventName = "MorwickRemovePowerNofityEvent";
constexpr std::string_view kFinderEventName = "MorwickWaitingForDenwaApp";
constexpr std::uint64_t kWakeFlags = 0x02010000;

bool TextIs(const sim::TraceValue& value, std::string_view text) {
  return value.is_string() && value.get<std::string_view>() == text;
}

// The wake request: display and backlight on, the last thing the unlock path asks for.
bool IsWakeRequest(const TraceLine& line) {
  return IsCall(line, "SetSystemPowerState") && Arg(line, 0).is_null() &&
         Unsigned(Arg(line, 1)) == kWakeFlags;
}

// Splits at spaces alone: a run of them gives no empty token, and quotes and tabs stay part of a
// token.
std::vector<std::string> Tokens(std::string_view text) {
  std::vector<std::string> tokens;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == ' ') ++i;
    std::size_t start = i;
    while (i < text.size() && text[i] != ' ') ++i;
    if (i > start) tokens.emplace_back(text.substr(start, i - start));
  }
  return tokens;
}

}  // namespace

// Options that are not on the command line keep the defaults of ExpectedOptions. Tokens are
// compared exactly, case included, and unknown ones are passed over.
ExpectedOptions ExpectedOptionsOf(std::string_view commandLine) {
  ExpectedOptions options;
  const auto tokens = Tokens(commandLine);
  // In "/w /klforce" the second token is the value of /w and is skipped, so keyLockForce is not
  // set.
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    const std::string& token = tokens[i];
    if (token == "/denwa10key") options.blockKeypadMessages = false;
    if (token == "/keylock" || token == "/klsuspend") options.keyLockSuspend = true;
    if (token == "/klscreenoff") options.keyLockScreenOff = true;
    if (token == "/klforce") options.keyLockForce = true;
    // Their value is the next token, whatever it says.
    if (token == "/w" || token == "/i") ++i;
  }
  // Done after the loop so that the order of the options does not matter: "/klscreenoff /keylock"
  // and the reverse both end with suspend on and screen-off off.
  if (options.keyLockSuspend) options.keyLockScreenOff = false;
  return options;
}

bool SameName(const sim::TraceValue& value, std::string_view name) {
  return value.is_string() && SameName(value.get<std::string_view>(), name);
}

// Ignores case, but the lengths must agree: std::equal with both ends given returns false when
// they differ. The casts keep negative char values away from tolower, for which they are
// undefined.
bool SameName(std::string_view text, std::string_view name) {
  return std::equal(text.begin(), text.end(), name.begin(), name.end(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

// An empty result means no usable handle: the value was not text, or was h-1. Learn tests for that
// before it matches a wait or a close against the remove handle.
std::string HandleText(const sim::TraceValue& value) {
  if (!value.is_string()) return {};
  const auto& text = value.get<std::string_view>();
  return text == "h-1" ? std::string() : std::string(text);
}

// A time-out of 0 only polls, so such a call cannot block. A time-out that cannot be read as a
// number compares unequal to 0 and counts as blocking.
bool MayBlock(const TraceLine& line) {
  if (!line.isCall) return false;
  if (line.name == "WaitForSingleObject") return Unsigned(Arg(line, 1)) != 0u;
  if (line.name == "WaitForMultipleObjects") return Unsigned(Arg(line, 3)) != 0u;
  if (line.name == "Sleep") return Unsigned(Arg(line, 0)) != 0u;
  if (line.name == "ReadMsgQueue") return Unsigned(Arg(line, 4)) != 0u;
  return line.name == "MessageBoxW";
}

ProgramModel::ProgramModel(const sim::TraceLines& lines) : lines_(lines) {
  // Indexes go in rising order, which the binary searches below depend on. Lines with tid 0 belong
  // to no thread's list.
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i].tid != 0) threadLines_[lines_[i].tid].push_back(i);
  }
  Learn();
  LearnThreadKinds();
}

const ProgramProcess* ProgramModel::Process(std::uint32_t pid) const {
  auto it = processes_.find(pid);
  return it == processes_.end() ? nullptr : &it->second;
}

const WorkerThread* ProgramModel::Worker(std::uint32_t tid) const {
  auto it = workers_.find(tid);
  return it == workers_.end() ? nullptr : &it->second;
}

// An unknown thread gets a shared empty list, so the reference stays valid and callers need no
// separate check.
const std::vector<std::size_t>& ProgramModel::ThreadLines(std::uint32_t tid) const {
  static const std::vector<std::size_t> none;
  auto it = threadLines_.find(tid);
  return it == threadLines_.end() ? none : it->second;
}

std::optional<std::size_t> ProgramModel::PreviousOfThread(std::size_t line) const {
  const auto& own = ThreadLines(lines_[line].tid);
  auto it = std::lower_bound(own.begin(), own.end(), line);
  if (it == own.begin()) return std::nullopt;
  return *std::prev(it);
}

std::optional<std::size_t> ProgramModel::NextOfThread(std::size_t line) const {
  const auto& own = ThreadLines(lines_[line].tid);
  auto it = std::upper_bound(own.begin(), own.end(), line);
  if (it == own.end()) return std::nullopt;
  return *it;
}

const KeyLock* ProgramModel::LockAt(std::uint32_t pid, std::size_t line) const {
  const ProgramProcess* process = Process(pid);
  if (!process) return nullptr;
  // A process's locks follow one another (each ends no later than the next begins), so the
  // only one that can hold `line` is the last to begin before it.
  const auto& own = process->locks;
  // The search needs the locks in order of their beginnings, which Learn provides by adding them
  // in trace order. The comparison is strict, so the line that opens a lock is not found to be in
  // that lock.
  auto after = std::partition_point(own.begin(), own.end(),
                                    [&](std::size_t index) { return locks_[index].begin < line; });
  if (after == own.begin()) return nullptr;
  const KeyLock& lock = locks_[*std::prev(after)];
  return lock.Contains(line) ? &lock : nullptr;
}

// One pass in trace order. Besides the model itself it carries the lock now open in each process,
// and the successful CreateThread calls whose threads have not yet started.
void ProgramModel::Learn() {
  std::map<std::uint32_t, std::size_t> openLock;                    // pid -> lock
  std::map<std::uint32_t, std::vector<std::size_t>> pendingCreate;  // creator tid -> lines
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    const TraceLine& line = lines_[i];
    if (IsEvent(line, "run-end")) endedBy_ = Shown(Field(line, "by"));
    if (IsEvent(line, "process-start")) {
      if (line.proc != kProgramFile) continue;
      ProgramProcess& p = processes_[line.pid];
      p.pid = line.pid;
      p.startLine = i;
      p.cmdline = Field(line, "cmdline").is_string() ? Shown(Field(line, "cmdline")) : "";
      p.options = ExpectedOptionsOf(p.cmdline);
      continue;
    }
    auto found = processes_.find(line.pid);
    // A pid becomes known through a process-start of the program, so lines of other processes end
    // here.
    if (found == processes_.end()) continue;
    ProgramProcess& p = found->second;

    if (IsEvent(line, "thread-start")) {
      auto tid = static_cast<std::uint32_t>(Unsigned(Field(line, "thread")).value_or(line.tid));
      p.ownTids.insert(tid);
      // The first thread to start is the main thread; it gets no WorkerThread.
      if (!p.mainTid) {
        p.mainTid = tid;
        continue;
      }
      WorkerThread worker;
      worker.tid = tid;
      worker.pid = p.pid;
      worker.startLine = i;
      if (auto by = Unsigned(Field(line, "by"))) {
        auto& pending = pendingCreate[static_cast<std::uint32_t>(*by)];
        if (!pending.empty()) {
          worker.createLine = pending.front();
          pending.erase(pending.begin());
          // The worker belongs to the open lock if a thread from outside the process's own created
          // it, as the lock path does on the phone thread. The link is kept on both sides.
          if (auto lock = openLock.find(p.pid);
              lock != openLock.end() && !OwnThread(p, lines_[worker.createLine].tid)) {
            worker.lock = lock->second;
            locks_[lock->second].workers.push_back(tid);
          }
        }
      }
      workers_[tid] = worker;
      continue;
    }
    if (IsEvent(line, "thread-exit")) {
      auto tid = static_cast<std::uint32_t>(Unsigned(Field(line, "thread")).value_or(line.tid));
      if (auto it = workers_.find(tid); it != workers_.end()) {
        it->second.exitLine = i;
        it->second.exitCode = Signed(Field(line, "code"));
      }
      continue;
    }
    if (IsEvent(line, "process-exit")) {
      p.exitLine = i;
      p.exitCode = Signed(Field(line, "code"));
      p.openHandlesAtExit = Signed(Field(line, "openHandles"));
      // A lock still open when its process exits ends here, with no unlock line recorded.
      if (auto lock = openLock.find(p.pid); lock != openLock.end()) {
        locks_[lock->second].end = i;
        openLock.erase(lock);
      }
      continue;
    }
    if (!line.isCall) continue;

    // A line can carry the process's pid while its thread is not one that the process started. The
    // lock path is recognised by such calls.
    const bool own = OwnThread(p, line.tid);
    const bool onMain = p.mainTid && line.tid == *p.mainTid;
    if (line.name == "CreateEventW" && TextIs(Arg(line, 3), kRemoveEventName) && onMain &&
        p.removeHandle.empty() && !p.remover) {
      // The first usable handle settles the role of this process: if the event existed already,
      // another process holds it and this one is the remover. Later creations do not change that.
      p.removeHandle = HandleText(line.ret);
      p.remover = !p.removeHandle.empty() && line.error == kAlreadyExists;
    } else if (line.name == "WaitForSingleObject" && onMain && !p.remover && !p.removalFrom &&
               !p.removeHandle.empty() && TextIs(Arg(line, 0), p.removeHandle)) {
      // Resident from its first wait on the remove event; removed once a wait on it returns
      // with the event set.
      if (!p.residentFrom) p.residentFrom = i;
      // A wait returns 0 when its object is set; a time-out gives another value and leaves the
      // process resident. Removal counts from the main thread's next line.
      if (line.returned && Unsigned(line.ret) == 0u) p.removalFrom = NextOfThread(i);
    } else if (line.name == "CreateEventW" && TextIs(Arg(line, 3), kStopEventName) && !own &&
               !ClosedStraightAfter(lines_, i)) {
      // Only the lock path makes the stop event on the phone thread; removal and the remover
      // open it on their own main thread.
      if (auto lock = openLock.find(p.pid); lock != openLock.end()) {
        // A new lock ends the one still open on this same line, so the locks of a process do not
        // overlap and LockAt needs to look at one candidate.
        locks_[lock->second].end = i;
        openLock.erase(lock);
      }
      KeyLock lock;
      lock.pid = p.pid;
      lock.phoneTid = line.tid;
      lock.begin = i;
      lock.stopHandle = HandleText(line.ret);
      // The size before the push_back below is the index the new lock will have.
      openLock[p.pid] = locks_.size();
      p.locks.push_back(locks_.size());
      locks_.push_back(lock);
    } else if (IsWakeRequest(line) && !own) {
      // The wake request closes the lock, and unlock marks that it ended this way and not by an
      // exit or by the next lock.
      if (auto lock = openLock.find(p.pid); lock != openLock.end()) {
        locks_[lock->second].unlock = i;
        locks_[lock->second].end = i;
        openLock.erase(lock);
      }
    } else if (line.name == "CreateThread" && Truthy(line.ret)) {
      // A failed call starts no thread; noting it would shift the pairing of the threads that
      // follow.
      pendingCreate[line.tid].push_back(i);
    } else if (line.name == "SetWindowLongW" && onMain && line.returned) {
      // The stage decides what the call means: before the first wait it is the install, if it
      // returned a value that is not zero, and a later one replaces it; once removal has begun it
      // is a restore. In between it is ignored.
      if (!p.residentFrom) {
        if (Truthy(line.ret)) p.installLine = i;
      } else if (p.removalFrom) {
        p.restoreLines.push_back(i);
      }
    } else if (line.name == "CloseHandle" && onMain && !p.removeHeldUntil &&
               !p.removeHandle.empty() && TextIs(Arg(line, 0), p.removeHandle)) {
      p.removeHeldUntil = i;
    }
    if (onMain && !p.removeHeldUntil && !p.restoreLines.empty() && i > p.restoreLines.back() &&
        Truthy(lines_[p.restoreLines.back()].ret)) {
      // Anything but the close right after a restore that succeeded: a start made now must
      // find the event gone.
      p.removeHeldUntil = p.restoreLines.back();
    }
  }
}

void ProgramModel::LearnThreadKinds() {
  // The first call a worker makes usually gives its kind away; the steps below deal with those it
  // does not settle.
  for (auto& [tid, worker] : workers_) {
    for (std::size_t i : ThreadLines(tid)) {
      const TraceLine& line = lines_[i];
      if (!line.isCall) continue;
      if (line.name == "CreateMsgQueue") worker.kind = "wake watcher";
      if (line.name == "RasEnumConnections") worker.kind = "dial-up watcher";
      if (line.name == "CreateFileW") worker.kind = "wireless LAN watcher";
      if (line.name == "FindWindowW" ||
          (line.name == "CreateEventW" && TextIs(Arg(line, 3), kFinderEventName)))
        worker.kind = "finder";
      // Stops at the first call, whether it was recognised or not, so that a later CreateFileW,
      // say, cannot rename the worker.
      break;
    }
    // One that made no call of its own kind (a finder told to stop before it began only exits):
    // what started it tells. The main thread starts finders alone; the lock path closes the
    // wake watcher's handle at once and waits on a network watcher's.
    auto process = processes_.find(worker.pid);
    if (worker.kind.empty() && process != processes_.end() && process->second.mainTid &&
        lines_[worker.createLine].tid == *process->second.mainTid) {
      worker.kind = "finder";
    }
    if (worker.kind.empty() && worker.lock) {
      // The creation line belongs to the creator, so this is the creator's next line and not the
      // worker's.
      const auto next = NextOfThread(worker.createLine);
      const bool closedAtOnce =
          next && lines_[*next].name == "CloseHandle" &&
          HandleText(Arg(lines_[*next], 0)) == HandleText(lines_[worker.createLine].ret);
      worker.kind = closedAtOnce ? "wake watcher" : "watcher";
    }
    // Reached when neither the first call nor the creator tells, so that kind is not left empty.
    if (worker.kind.empty()) worker.kind = "thread";
  }
}

}  // namespace morwick::tool
