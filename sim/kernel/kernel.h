#pragma once
// The simulated kernel: processes and threads, the run token that one of them holds at a time,
// virtual time and its timers, handles and names, waits. The platform calls and the device
// families in sim/ reach it through Handset::kernel(); the driver (the scenario runner, a test)
// goes through the Handset's own face.
//
// One simulated thread runs at a time, holding the run token; the driver holds it whenever no
// simulated thread runs. Time is virtual and moves only when nothing can run, straight to the
// earliest deadline. Each part lives in a file of its own: scheduler.cpp (the token),
// timers.cpp (time), process.cpp (processes and threads, their start, end and release),
// handles.cpp (handles and names), wait.cpp (waits and signals).
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/program.h"
#include "sim/kernel/chooser.h"
#include "sim/kernel/context.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/watchdog.h"

namespace sim {

class Handset;
struct HandsetOptions;

constexpr std::uint64_t kNever = UINT64_MAX;

class Kernel {
 public:
  Kernel(Handset& handset, const HandsetOptions& options);
  ~Kernel();
  Kernel(const Kernel&) = delete;
  Kernel& operator=(const Kernel&) = delete;

  // --- Programs and processes -------------------------------------------------------------
  void RegisterProgram(std::u16string path, ProgramImage image);
  void RegisterNative(std::u16string path, std::function<DWORD()> body);
  void UnregisterNative(std::u16string_view path);
  bool IsRegistered(std::u16string_view path) const;
  Process* StartProgram(std::u16string_view path, std::u16string_view commandLine);
  Process* StartNative(std::u16string path, std::function<DWORD()> body);
  Process* Start(std::u16string_view path, std::u16string_view commandLine);
  // `code`: the process whose code the thread runs, when not its own (see MakerOwner).
  std::shared_ptr<Thread> NewThread(Process& process, std::function<DWORD()> body,
                                    Process* code = nullptr);
  void EndProcess(Process& process, DWORD exitCode);
  // Ends every process still alive and lets each of its threads unwind.
  void Shutdown();
  bool ShutDown() const { return shutDown_; }
  const std::vector<std::shared_ptr<Process>>& Processes() const { return processes_; }
  Process* FindProcess(DWORD pid) const;

  static Thread* Current();  // the simulated thread running now on this host thread, or null
  Process* CodeProcess(Thread& thread) const;
  // The process that owns what `thread` makes now (HandsetOptions::ownerIsThreadsProcess).
  Process& MakerOwner(Thread& thread) const;

  // --- The run token ----------------------------------------------------------------------
  void RunReady();
  void RunUntil(std::uint64_t wallMs);
  bool RunUntilQuiet(std::uint64_t limitMs);
  // A seeded schedule may switch to another thread here.
  void SwitchPoint(Thread& self);
  std::mt19937_64& ScheduleRandom() { return scheduleRandom_; }
  // Every platform call notes itself for the watchdog.
  void NoteCall(const char* name) {
    watchdog_.lastCall.store(name, std::memory_order_relaxed);
    watchdog_.progress.fetch_add(1, std::memory_order_relaxed);
  }

  // --- Time -------------------------------------------------------------------------------
  // Wall timers run in virtual wall time (they also fire while suspended); awake timers count
  // only time the handset is running, like every thread time-out. Callbacks run with the token.
  enum class Clock { Wall, Awake };
  std::uint64_t AddTimer(Clock clock, std::uint64_t delayMs, std::function<void()> fire);
  void CancelTimer(std::uint64_t id);
  void SetSuspended(bool suspended) { suspended_ = suspended; }
  bool Suspended() const { return suspended_; }
  std::uint64_t Now() const { return wallMs_; }
  std::uint32_t TickCount() const { return tickStart_ + static_cast<std::uint32_t>(awakeMs_); }
  std::uint64_t AwakeMs() const { return awakeMs_; }

  // --- Handles and names ------------------------------------------------------------------
  std::uint32_t AddHandle(Process& owner, std::shared_ptr<Object> object);
  // Resolves a handle of the calling process; reports a defect and returns null otherwise.
  std::shared_ptr<Object> Resolve(HANDLE handle, const char* call, bool reportDefect = true);
  bool CloseHandleValue(HANDLE handle, const char* call);
  std::shared_ptr<Object> FindNamed(std::u16string_view name) const;
  void Name(const std::shared_ptr<Object>& object, std::u16string name);
  std::size_t OpenHandles(const Process& process) const;

  // --- Waits ------------------------------------------------------------------------------
  // Blocks the current thread on objects until one (or all) may proceed or the time-out ends.
  DWORD Wait(Thread& self, std::vector<std::shared_ptr<Object>> objects,
             std::vector<std::uint32_t> handles, bool waitAll, DWORD timeoutMs);
  DWORD Wait(Thread& self, std::initializer_list<std::shared_ptr<Object>> objects,
             std::initializer_list<std::uint32_t> handles, bool waitAll, DWORD timeoutMs);
  void SleepFor(Thread& self, DWORD ms);
  // Re-checks the waiters of an object after it changed.
  void Signal(Object& object);

 private:
  struct Timer {
    Clock clock;
    std::uint64_t due;
    std::function<void()> fire;
  };
  using TimerQueue = std::map<std::pair<std::uint64_t, std::uint64_t>, Timer>;  // (due, seq)
  struct HandleEntry {
    std::shared_ptr<Object> object;
    Process* owner;
    std::shared_ptr<Process> maker;  // whose code made it
  };

  // Processes and threads (process.cpp; a thread's routine in scheduler.cpp)
  static Context* RunThread(Kernel* kernel, Thread* thread);
  // The end of a thread's routine; returns the context that runs next.
  Context* Finish(Thread& self, DWORD exitCode);
  // Lets go of finished threads and of ended processes nothing can reach any more; only the
  // driver calls it, so no context that is let go still runs.
  void Release();
  bool Releasable(const Process& process) const;

  // The run token (scheduler.cpp)
  void MakeReady(Thread& thread);
  void Block(Thread& self);  // gives up the token until woken
  // Passes the token on; returns the context to switch to, or null when `self` keeps it.
  Context* PassToken(Thread* self);
  void HandOff(Thread& self);  // passes the token on and comes back when `self` holds it again
  Thread* PickNext();
  // What the chooser says, with the ids of the threads its options stand for.
  std::size_t Ask(ChoiceKind kind, std::size_t options, Thread* running);

  // Time (timers.cpp)
  bool FireNextTimer(std::uint64_t limitWallMs);
  std::optional<std::uint64_t> NextDueWall() const;
  bool DueNow() const;  // a timer is due in the current millisecond

  // Handles (handles.cpp): a value handed out at some time; it names a closed handle when no
  // longer open.
  bool Issued(std::uint32_t value) const;

  // Waits (wait.cpp)
  DWORD WaitPrepared(Thread& self, bool waitAll, DWORD timeoutMs);  // the wait lists are set
  void CompleteWait(Thread& thread, DWORD result);
  bool TryWait(Thread& thread);
  void DetachWait(Thread& thread);

  Handset& handset_;  // its trace, its defects, its families
  const bool seeded_;
  const double switchRate_;
  Chooser* const chooser_;
  // The thread a chooser's switch picked: the next PickNext takes it without asking again.
  bool picked_ = false;
  const bool ownerIsThreadsProcess_;

  // The run token: whoever holds it runs, the driver or one thread. Every thread is a context
  // switched by the driver's host thread, so nothing here is shared with another host thread
  // but the watchdog's view, which is atomic.
  Context driver_;
  Thread* running_ = nullptr;  // null: the driver holds the token
  std::deque<Thread*> ready_;
  bool suspended_ = false;
  // Set while the driver moves time forward (RunUntil, RunUntilQuiet): how far it goes.
  std::optional<std::uint64_t> advanceLimit_;
  std::mt19937_64 scheduleRandom_;

  std::uint64_t wallMs_ = 0;
  std::uint64_t awakeMs_ = 0;
  std::uint32_t tickStart_ = 0;
  std::uint64_t timerSeq_ = 0;
  TimerQueue wallTimers_;
  TimerQueue awakeTimers_;
  std::unordered_map<std::uint64_t, std::pair<Clock, std::pair<std::uint64_t, std::uint64_t>>>
      timerIndex_;

  // Open handles only, in the order they were made: closed ones are told apart from values
  // never issued by Issued(), so that long runs do not carry every handle they ever made.
  std::map<std::uint32_t, HandleEntry> handles_;
  static constexpr std::uint32_t kFirstHandle = 0x40;
  std::uint32_t nextHandle_ = kFirstHandle;
  std::map<std::u16string, std::weak_ptr<Object>> names_;

  std::map<std::u16string, ProgramImage> programs_;
  std::map<std::u16string, std::function<DWORD()>> natives_;
  std::vector<std::shared_ptr<Process>> processes_;
  std::vector<Thread*> live_;             // threads not finished, in the order they were made
  std::vector<Thread*> finished_;         // finished since the driver last let threads go
  std::vector<Process*> endedToRelease_;  // ended, not started by the driver, not yet let go
  DWORD nextId_ = 0x100;
  bool shutDown_ = false;

  WatchdogView watchdog_;
};

// Encodes and decodes handle values; handles are never reused within a run.
inline HANDLE MakeHandle(std::uint32_t value) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value));
}
inline std::uint32_t HandleValue(HANDLE handle) {
  return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(handle));
}

}  // namespace sim
