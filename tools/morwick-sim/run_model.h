#pragma once
// One model of a run, learnt once from its trace before anything reads it: who each process and
// thread is, what each handle names, when a thread came back from a call, and the episodes that
// tell the story (installation, residency, key lock, time-out override and restore, wake pass,
// network watch, removal; and the handset's own: clock shown, suspended, message boxes, thread
// lifetimes). The timeline, its summary, the Perfetto trace and the promises all read this one.
//
// Every episode has its first and last line, who acted and how it ended; docs/behaviour.md
// ("One model of a run") says where each begins and ends.
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "morwick-sim/trace_facts.h"
#include "sim/trace.h"

namespace morwick::tool {

// The options a command line gives, read by the token rules on their own (not by the
// program's parser, which is what is being checked).
struct ExpectedOptions {
  bool blockKeypadMessages = true;
  bool keyLockSuspend = false;
  bool keyLockScreenOff = false;
  bool keyLockForce = false;
};
ExpectedOptions ExpectedOptionsOf(std::string_view commandLine);

enum class EpisodeKind {
  kInstallation,  // the program's window procedure on the phone window
  kResidency,     // the resident main thread's wait on the remove event
  kKeyLock,       // from the lock path to the unlock path's end
  kOverride,      // the lock path's short suspend time-outs, to their write-back
  kRestore,       // the unlock path's write of the user's time-outs, to the reload signal
  kWakePass,      // one pass of the wake watcher, which shows the clock
  kNetworkWatch,  // a dial-up or wireless LAN watcher, from its start to its end
  kRemoval,       // from the remove event found set to the end of the process
  kClockShown,    // the handset: the clock application on the screen
  kSuspended,     // the handset: suspended
  kMessageBox,    // a message box on the screen
  kThread,        // a program thread's life, main threads included
};
std::string_view EpisodeName(EpisodeKind kind);

struct Episode {
  EpisodeKind kind = EpisodeKind::kThread;
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::size_t beginLine = 0;
  // The line that ended it; none when the run ended inside it.
  std::optional<std::size_t> endLine;
  std::uint64_t begin = 0;  // virtual ms of the two lines (the end of the run when open)
  std::uint64_t end = 0;
  bool finished = true;  // false: the run ended inside it
  std::string endedBy;   // what ended it, in words
  sim::Json info = sim::Json::object();
  // Whether a line falls inside it: after its first line, up to and with its last.
  bool Contains(std::size_t line) const {
    return line > beginLine && (!endLine || line <= *endLine);
  }
};

struct WorkerThread {
  std::uint32_t tid = 0;
  std::uint32_t pid = 0;
  std::size_t createLine = 0;  // its CreateThread line
  std::size_t startLine = 0;   // its thread-start line
  std::optional<std::size_t> exitLine;
  std::optional<std::int64_t> exitCode;
  // "wake watcher", "dial-up watcher", "wireless LAN watcher", "finder"; "watcher" or "thread"
  // when it made no call.
  std::string kind;
  std::optional<std::size_t> lock;  // index into RunModel::locks
};

// A key lock: its episode, and what the promises ask of it.
struct KeyLock : Episode {
  std::optional<std::size_t> unlock;   // the unlock path's wake request
  std::string stopHandle;              // empty when the event could not be created
  std::vector<std::uint32_t> workers;  // threads the lock path started
};

struct ProcessFacts {
  std::uint32_t pid = 0;
  std::string proc;
  std::string path;
  std::string cmdline;
  bool program = false;  // started as a program (it has a process-start line); else the handset's
  std::optional<std::uint32_t> mainTid;
  std::optional<std::uint64_t> exitTime;
  std::optional<std::uint64_t> exitCode;
  std::optional<std::uint64_t> openHandles;  // at its exit, or at the end of a run it outlived
};

// A start of the program itself (Morwick.exe), as the promises judge it.
struct ProgramProcess {
  std::uint32_t pid = 0;
  std::string cmdline;
  ExpectedOptions options;
  std::size_t startLine = 0;
  std::optional<std::uint32_t> mainTid;
  std::set<std::uint32_t> ownTids;
  std::optional<std::size_t> exitLine;
  std::optional<std::int64_t> exitCode;
  std::optional<std::int64_t> openHandlesAtExit;
  bool remover = false;  // its remove event existed already
  std::string removeHandle;
  std::optional<std::size_t> residentFrom;  // its residency's first line
  std::optional<std::size_t> removalFrom;   // its first removal's first line
  // The wait on the remove event that began it: its thread acts on the removal from the moment
  // the wait returns, which may be before removalFrom.
  std::optional<std::size_t> removalWait;
  // Each residency: from a wait on the remove event, to the first line of the removal that a
  // wait returning with the event set began. A removal that failed (the instance said so and
  // stayed) is followed by another, from the main thread's next wait on the event.
  struct Residency {
    std::size_t from = 0;
    std::optional<std::size_t> removal;
  };
  std::vector<Residency> residencies;
  std::vector<std::size_t> locks;  // indexes into RunModel::locks, in order
  // The main thread's installation of the window procedure (a SetWindowLongW that succeeded
  // before its first wait on the remove event) and its attempts to put it back at removal.
  std::optional<std::size_t> installLine;
  std::vector<std::size_t> restoreLines;
  // Where its hold on the remove event ends: its close of the handle, or for a removed
  // instance that did something else first, its restore.
  std::optional<std::size_t> removeHeldUntil;
};

class RunModel {
 public:
  explicit RunModel(const sim::TraceLines& lines);

  const sim::TraceLines& lines() const { return lines_; }
  // The time of the last line: where episodes still open at the end are closed.
  std::uint64_t EndTime() const { return lines_.empty() ? 0 : lines_.back().t; }
  // How the run ended: "end step", "quiet" (nothing was left to happen), "limit", or "" when the
  // trace does not say.
  const std::string& endedBy() const { return endedBy_; }

  // --- Who ---------------------------------------------------------------------------------
  // Every process with a line, the handset's own software included.
  const std::map<std::uint32_t, ProcessFacts>& processes() const { return processes_; }
  const ProcessFacts* Process(std::uint32_t pid) const;
  // The starts of the program.
  const std::map<std::uint32_t, ProgramProcess>& programs() const { return programs_; }
  const ProgramProcess* Program(std::uint32_t pid) const;
  const std::map<std::uint32_t, WorkerThread>& workers() const { return workers_; }
  const WorkerThread* Worker(std::uint32_t tid) const;

  // "Morwick.exe#256/main", "Morwick.exe#256/thread 300", "Morwick.exe#256 on Phone.exe thread
  // 300" (its code on another process's thread), "Morwick.exe#256" (no thread), "handset".
  std::string Who(const sim::TraceLine& line) const;
  std::string ProcessLabel(std::uint32_t pid) const;
  // The thread part of Who: "main", "thread 300", "Phone.exe thread 300".
  std::string ThreadLabel(std::uint32_t pid, std::uint32_t tid) const;
  bool OwnThread(std::uint32_t pid, std::uint32_t tid) const;
  bool OwnThread(const ProgramProcess& process, std::uint32_t tid) const {
    return ownThreads_.count(ThreadKey(process.pid, tid)) != 0;
  }
  // The process a thread belongs to, when the trace tells.
  std::optional<std::uint32_t> ThreadOwner(std::uint32_t tid) const;
  bool IsMainThread(std::uint32_t pid, std::uint32_t tid) const;

  // --- Lines -------------------------------------------------------------------------------
  // The name a handle was created with, or the handle as the trace shows it ("h65").
  std::string HandleName(const sim::TraceValue& handle) const;
  std::string HandleName(const sim::Json& handle) const;  // a handle kept in an episode
  // When the thread of call line `index` came back from it: a thread runs on without virtual
  // time passing until its next line, so that line's time is the return time.
  std::uint64_t ReturnTime(std::size_t index) const;
  // For a CreateThread line: the id of the thread it started.
  std::optional<std::uint32_t> StartedThread(std::size_t index) const;
  // For a thread-start line: true when a CreateThread line already tells of it.
  bool AnnouncedByCreateThread(std::size_t index) const { return announced_.count(index) != 0; }
  // For a SetWindowLongW line with index -4: it puts back a procedure read or replaced before.
  bool RestoresProcedure(std::size_t index) const { return restores_.count(index) != 0; }
  // A start that opened an existing remove event: it is never resident and never locked.
  bool IsRemover(std::uint32_t pid) const;
  // The lines of one thread, in order; the thread's line before / after `line`, if any.
  const std::vector<std::size_t>& ThreadLines(std::uint32_t tid) const;
  std::optional<std::size_t> PreviousOfThread(std::size_t line) const;
  std::optional<std::size_t> NextOfThread(std::size_t line) const;
  // The lines of one process (its pid on the line: calls, its own events), in order.
  const std::vector<std::size_t>& ProcessLines(std::uint32_t pid) const;

  // --- Episodes ----------------------------------------------------------------------------
  const std::vector<KeyLock>& locks() const { return locks_; }
  // The lock of `pid` in force at `line`, if any (a binary search over its locks).
  const KeyLock* LockAt(std::uint32_t pid, std::size_t line) const;
  bool AnyLockAt(std::size_t line) const;
  // A wake watcher winding down after the unlock that told it to stop (within one clock step):
  // its lock is over, but what it does then is still that lock's.
  bool FinishingAfterUnlock(std::uint32_t tid, std::size_t line) const;
  // The episodes of one kind, in the order they began (key locks included, as episodes).
  const std::vector<Episode>& Episodes(EpisodeKind kind) const;
  // Every episode of every kind.
  std::vector<const Episode*> AllEpisodes() const;

 private:
  void LearnLines();
  void LearnProcesses();
  void LearnHandles();
  void LearnThreads();
  void LearnPrograms();
  void LearnThreadKinds();
  void LearnWindowProcedures();
  void LearnResidenciesAndRemovals();
  void LearnTimeouts();
  void LearnWakePasses();
  void LearnNetworkWatches();
  void LearnDevicePeriods();
  void LearnMessageBoxes();

  Episode& Open(EpisodeKind kind, std::size_t line);
  Episode& Open(EpisodeKind kind, std::size_t line, std::uint32_t pid, std::uint32_t tid);
  void End(Episode& episode, std::size_t line, std::string by) const;
  // Ends an episode still open at the end: at its process's end, else at the end of the run.
  void EndAtEnd(Episode& episode, bool atProcessEnd) const;
  std::optional<std::size_t> ProcessExitLine(std::uint32_t pid) const;
  // The lines of calls and events of these names, in order (while the model is being learnt).
  std::vector<std::size_t> LinesNamed(std::initializer_list<std::string_view> names) const;
  static std::uint64_t ThreadKey(std::uint32_t pid, std::uint32_t tid) {
    return std::uint64_t{pid} << 32 | tid;
  }

  sim::TraceLines lines_;
  std::string endedBy_;
  std::map<std::uint32_t, ProcessFacts> processes_;
  std::unordered_map<std::uint32_t, std::size_t> processExitLines_;
  std::map<std::uint32_t, ProgramProcess> programs_;
  std::map<std::uint32_t, WorkerThread> workers_;
  std::unordered_map<std::uint32_t, std::uint32_t> threadOwner_;  // tid -> pid
  std::unordered_set<std::uint64_t> ownThreads_;  // each program's ownTids, by ThreadKey
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> threadLines_;
  std::unordered_map<std::uint32_t, std::vector<std::size_t>> processLines_;
  // Lines by their call or event name: the names are the trace's own texts.
  std::unordered_map<std::string_view, std::vector<std::size_t>> linesNamed_;
  std::unordered_map<std::string, std::string> handleNames_;
  // The time of the next line of each line's thread; kNoReturnTime: the thread has no later line.
  static constexpr std::uint64_t kNoReturnTime = UINT64_MAX;
  std::vector<std::uint64_t> returnTimes_;
  std::unordered_map<std::size_t, std::uint32_t> startedThreads_;
  std::unordered_set<std::size_t> announced_;
  std::unordered_set<std::size_t> restores_;
  std::vector<KeyLock> locks_;
  std::map<EpisodeKind, std::vector<Episode>> episodes_;
};

}  // namespace morwick::tool
