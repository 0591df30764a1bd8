#pragma once
// What the promise checks learn about the program from a whole trace before judging it: each
// start of the program with its options, threads, residency and removal; each key lock from
// the lock path to the unlock that ends it, with the worker threads it started.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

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
  std::optional<std::size_t> lock;  // index into ProgramModel::locks
};

struct KeyLock {
  std::uint32_t pid = 0;
  std::uint32_t phoneTid = 0;
  std::size_t begin = 0;               // the lock path's creation of the stop event
  std::optional<std::size_t> unlock;   // the unlock path's wake request
  std::optional<std::size_t> end;      // unlock, or the end of the process
  std::string stopHandle;              // empty when the event could not be created
  std::vector<std::uint32_t> workers;  // threads the lock path started
  bool Contains(std::size_t line) const { return line > begin && (!end || line <= *end); }
};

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
  std::optional<std::size_t> residentFrom;  // its main thread's first wait on the remove event
  std::optional<std::size_t> removalFrom;   // the main thread's first line after the wait that
                                            // found it set
  std::vector<std::size_t> locks;
  // The main thread's installation of the window procedure (a SetWindowLongW that succeeded
  // before its first wait on the remove event) and its attempts to put it back at removal.
  std::optional<std::size_t> installLine;
  std::vector<std::size_t> restoreLines;
  // Where its hold on the remove event ends: its close of the handle, or for a removed
  // instance that did something else first, its restore.
  std::optional<std::size_t> removeHeldUntil;
};

class ProgramModel {
 public:
  explicit ProgramModel(const sim::TraceLines& lines);

  const sim::TraceLines& lines() const { return lines_; }
  const std::map<std::uint32_t, ProgramProcess>& processes() const { return processes_; }
  const ProgramProcess* Process(std::uint32_t pid) const;
  const std::vector<KeyLock>& locks() const { return locks_; }
  const std::map<std::uint32_t, WorkerThread>& workers() const { return workers_; }
  const WorkerThread* Worker(std::uint32_t tid) const;

  bool OwnThread(const ProgramProcess& process, std::uint32_t tid) const {
    return process.ownTids.count(tid) != 0;
  }
  // The lines of one thread, in order.
  const std::vector<std::size_t>& ThreadLines(std::uint32_t tid) const;
  // The thread's line before / after `line`, if any.
  std::optional<std::size_t> PreviousOfThread(std::size_t line) const;
  std::optional<std::size_t> NextOfThread(std::size_t line) const;
  // How the run ended: "end step", "quiet" (nothing was left to happen), "limit", or "" when the
  // trace does not say.
  const std::string& endedBy() const { return endedBy_; }
  // The lock of `pid` in force at `line`, if any.
  const KeyLock* LockAt(std::uint32_t pid, std::size_t line) const;

 private:
  void Learn();
  void LearnThreadKinds();

  sim::TraceLines lines_;
  std::map<std::uint32_t, ProgramProcess> processes_;
  std::vector<KeyLock> locks_;
  std::map<std::uint32_t, WorkerThread> workers_;
  std::map<std::uint32_t, std::vector<std::size_t>> threadLines_;
  std::string endedBy_;
};

// Texts as the trace holds them, compared without regard to ASCII case (registry names).
bool SameName(const sim::TraceValue& value, std::string_view name);
bool SameName(std::string_view text, std::string_view name);
// A handle as the trace shows it ("h65"), or "" for none.
std::string HandleText(const sim::TraceValue& value);
// A call that may block its thread: a wait with a time-out other than 0, a sleep, a box.
bool MayBlock(const sim::TraceLine& line);

}  // namespace morwick::tool
