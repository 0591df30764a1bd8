#pragma once
// What the renderers learn from a whole trace before printing any of it: who owns each thread,
// what each handle names, when a thread came back from a call, and the periods that tell the
// story (installation, residency, key locks, the time-out override, the clock, suspended time,
// message boxes, thread lifetimes).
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

inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::int64_t kWindowProcIndex = -4;

// The call at `line` opened an event that existed already and its thread closed it straight
// after (a lock looking for a stop event of its own that found another instance's): no lock.
bool ClosedStraightAfter(const sim::TraceLines& lines, std::size_t line);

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

// A stretch of virtual time. `finished` is false when the run ended inside it.
struct Period {
  std::uint32_t pid = 0;
  std::uint32_t tid = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  bool finished = true;
  std::string endedBy;   // what closed it, in words
  std::size_t line = 0;  // the line that opened it
  sim::Json info = sim::Json::object();
};

// Numbers as the trace holds them: signed or unsigned JSON numbers.
std::optional<std::uint64_t> Unsigned(const sim::TraceValue& value);
std::optional<std::int64_t> Signed(const sim::TraceValue& value);
// A JSON value shown in a sentence: texts as they stand, numbers in decimal.
std::string Shown(const sim::TraceValue& value);
std::string Shown(const sim::Json& value);  // data kept beside the trace
// A call's argument, or null when the call had fewer.
sim::TraceValue Arg(const sim::TraceLine& line, std::size_t index);
// Not null, zero, false or empty: what a handle, pointer or BOOL result means by success.
bool Truthy(const sim::TraceValue& value);
// A field of an event line, or null.
sim::TraceValue Field(const sim::TraceLine& line, std::string_view name);
bool InjectedFault(const sim::TraceLine& line);
bool IsEvent(const sim::TraceLine& line, std::string_view name);
bool IsCall(const sim::TraceLine& line, std::string_view name);
// A keypad key's message to the phone window, by the program's own rule (device/).
bool IsKeypadMessage(std::uint64_t message, std::uint64_t wParam);

class TraceFacts {
 public:
  explicit TraceFacts(const sim::TraceLines& lines);

  const sim::TraceLines& lines() const { return lines_; }
  // The time of the last line: where periods still open at the end are closed.
  std::uint64_t EndTime() const { return lines_.empty() ? 0 : lines_.back().t; }
  const std::map<std::uint32_t, ProcessFacts>& processes() const { return processes_; }
  const ProcessFacts* Process(std::uint32_t pid) const;

  // "Morwick.exe#256/main", "Morwick.exe#256/thread 300", "Morwick.exe#256 on Phone.exe thread
  // 300" (its code on another process's thread), "Morwick.exe#256" (no thread), "handset".
  std::string Who(const sim::TraceLine& line) const;
  std::string ProcessLabel(std::uint32_t pid) const;
  // The thread part of Who: "main", "thread 300", "Phone.exe thread 300".
  std::string ThreadLabel(std::uint32_t pid, std::uint32_t tid) const;
  bool OwnThread(std::uint32_t pid, std::uint32_t tid) const;
  // The process a thread belongs to, when the trace tells.
  std::optional<std::uint32_t> ThreadOwner(std::uint32_t tid) const;
  bool IsMainThread(std::uint32_t pid, std::uint32_t tid) const;

  // The name a handle was created with, or the handle as the trace shows it ("h65").
  std::string HandleName(const sim::TraceValue& handle) const;
  // When the thread of call line `index` came back from it: a thread runs on without virtual
  // time passing until its next line, so that line's time is the return time.
  std::uint64_t ReturnTime(std::size_t index) const;
  // For a CreateThread line: the id of the thread it started.
  std::optional<std::uint32_t> StartedThread(std::size_t index) const;
  // For a thread-start line: true when a CreateThread line already tells of it.
  bool AnnouncedByCreateThread(std::size_t index) const { return announced_.count(index) != 0; }
  // For a SetWindowLongW line with index -4: it puts back a procedure read or replaced before.
  bool RestoresProcedure(std::size_t index) const { return restores_.count(index) != 0; }

  // From the installation of the program's window procedure to its removal.
  const std::vector<Period>& installations() const { return installations_; }
  // From the moment the resident instance's main thread begins its wait on the remove event to
  // the moment it comes back from it: the time the instance is meant to sleep.
  const std::vector<Period>& residencies() const { return residencies_; }
  // From the lock path's creation of the stop event to the unlock's close of it (its set, when
  // the unlock leaves the handle open), or the removal.
  const std::vector<Period>& locks() const { return locks_; }
  // A start that opened an existing remove event: it is never resident and never locked.
  bool IsRemover(std::uint32_t pid) const { return removers_.count(pid) != 0; }
  // From the first suspend time-out written as 10 to the write-back of both.
  const std::vector<Period>& overrides() const { return overrides_; }
  const std::vector<Period>& clockShown() const { return clockShown_; }
  const std::vector<Period>& suspended() const { return suspended_; }
  const std::vector<Period>& messageBoxes() const { return messageBoxes_; }
  // Every program thread, main threads included.
  const std::vector<Period>& threads() const { return threads_; }

 private:
  void LearnProcesses();
  void LearnHandles();
  void LearnReturnTimes();
  void LearnThreads();
  void LearnWindowProcedures();
  void LearnResidencies();
  void LearnLocks();
  void LearnOverrides();
  void LearnDevicePeriods();
  void LearnMessageBoxes();
  std::uint64_t ProcessEndOr(std::uint32_t pid, std::uint64_t fallback) const;
  // Closes a period still open at the end: at its process's end, else at the end of the run.
  void CloseAtEnd(Period& period, bool atProcessEnd) const;

  sim::TraceLines lines_;
  std::map<std::uint32_t, ProcessFacts> processes_;
  std::map<std::uint32_t, std::uint32_t> threadOwner_;  // tid -> pid
  std::map<std::string, std::string> handleNames_;
  std::vector<std::optional<std::uint64_t>> returnTimes_;  // none: the thread has no later line
  std::map<std::size_t, std::uint32_t> startedThreads_;
  std::set<std::size_t> announced_;
  std::set<std::size_t> restores_;
  std::set<std::uint32_t> removers_;
  std::vector<Period> installations_;
  std::vector<Period> residencies_;
  std::vector<Period> locks_;
  std::vector<Period> overrides_;
  std::vector<Period> clockShown_;
  std::vector<Period> suspended_;
  std::vector<Period> messageBoxes_;
  std::vector<Period> threads_;
};

}  // namespace morwick::tool
