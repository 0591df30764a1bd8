#pragma once
// One simulated handset: its kernel, clock, trace and device families.
//
// One simulated thread runs at a time, holding the run token; the driver (the scenario runner
// or a test) holds it whenever no simulated thread runs. Time is virtual and moves only when
// nothing can run, straight to the earliest deadline.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/program.h"
#include "sim/faults.h"
#include "sim/kernel/context.h"
#include "sim/kernel/objects.h"
#include "sim/kernel/watchdog.h"
#include "sim/trace.h"

namespace sim {

struct HandsetOptions {
  std::optional<std::uint64_t> seed;  // a seeded schedule; none: the default schedule
  std::uint32_t tickStart = 0;
  // Probability of a thread switch at a platform call under a seeded schedule.
  double switchRate = 0.3;
  // Wall time a simulated thread may hold the run token without a platform call before the
  // watchdog reports it and ends the process.
  std::uint32_t watchdogMs = 30000;
  // Who owns a handle or thread that a program's code makes while it runs on another
  // process's thread (a window procedure on the phone application's thread): that program's
  // process (false), or the thread's own process (true). The handset's answer is not known;
  // the program must be sound under both.
  bool ownerIsThreadsProcess = false;
};

// A device family (windows, registry, power manager, ...) keeps its state here and hears
// about the handset's life.
class Family {
 public:
  virtual ~Family() = default;
  virtual void OnProcessEnded(Process& /*process*/) {}
  // A thread finished; its record may go once the driver runs again.
  virtual void OnThreadEnded(Thread& /*thread*/) {}
};

constexpr std::uint64_t kNever = UINT64_MAX;

class Handset {
 public:
  explicit Handset(HandsetOptions options = {});
  ~Handset();
  Handset(const Handset&) = delete;
  Handset& operator=(const Handset&) = delete;

  // --- Driving: the driver's verbs -------------------------------------------------------
  void RegisterProgram(std::u16string path, ProgramImage image);
  // The handset's own programs, started by path like any other (the clock application).
  void RegisterNative(std::u16string path, std::function<DWORD()> body);
  // Takes a native program off the handset: starting its path fails from now on.
  void UnregisterNative(std::u16string_view path);
  bool IsRegistered(std::u16string_view path) const;
  // Starts a registered program; returns its process, or null for an unknown path.
  Process* StartProgram(std::u16string_view path, std::u16string_view commandLine);
  // Starts a piece of the handset's own software: a process whose one thread runs `body`.
  Process* StartNative(std::u16string path, std::function<DWORD()> body);
  // Starts whatever is registered under `path`, program or native; null when nothing is.
  Process* Start(std::u16string_view path, std::u16string_view commandLine);
  // Runs every thread that can run until all are blocked; time stands still.
  void RunReady();
  // Moves time forward to `wallMs`, running threads and firing everything due on the way.
  void RunUntil(std::uint64_t wallMs);
  // Runs until nothing is left to happen before `limitMs`; returns false if stopped by it.
  bool RunUntilQuiet(std::uint64_t limitMs = kNever);
  // Ends every process still alive and lets each of its threads unwind. Called by the
  // destructor.
  void Shutdown();

  std::uint64_t Now() const { return wallMs_; }
  std::uint32_t TickCount() const { return tickStart_ + static_cast<std::uint32_t>(awakeMs_); }
  // Milliseconds the handset has been running (not suspended) since time 0; never wraps.
  std::uint64_t AwakeMs() const { return awakeMs_; }
  bool Suspended() const { return suspended_; }
  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  Faults& faults() { return faults_; }
  int DefectCount() const { return defects_; }
  Process* FindProcess(DWORD pid) const;
  // The processes still running, and every one the driver started, in the order they started.
  const std::vector<std::shared_ptr<Process>>& Processes() const { return processes_; }
  const HandsetOptions& options() const { return options_; }

  template <class F>
  F& Get() {
    auto key = std::type_index(typeid(F));
    auto it = families_.find(key);
    if (it == families_.end()) {
      auto family = std::make_unique<F>(*this);
      familyOrder_.push_back(family.get());
      it = families_.emplace(key, std::move(family)).first;
    }
    return static_cast<F&>(*it->second);
  }

  // --- Timers -----------------------------------------------------------------------------
  // Wall timers run in virtual wall time (they also fire while suspended); awake timers count
  // only time the handset is running, like every thread time-out. Callbacks run with the token.
  enum class Clock { Wall, Awake };
  std::uint64_t AddTimer(Clock clock, std::uint64_t delayMs, std::function<void()> fire);
  void CancelTimer(std::uint64_t id);
  void SetSuspended(bool suspended);

  // --- Kernel, used by the platform calls -------------------------------------------------
  static Thread* Current();  // the simulated thread running now on this host thread, or null
  Process* CodeProcess(Thread& thread) const;
  // The process that owns what `thread` makes now (HandsetOptions::ownerIsThreadsProcess).
  Process& MakerOwner(Thread& thread) const;

  std::uint32_t AddHandle(Process& owner, std::shared_ptr<Object> object);
  // Resolves a handle of the calling process; reports a defect and returns null otherwise.
  std::shared_ptr<Object> Resolve(HANDLE handle, const char* call, bool reportDefect = true);
  bool CloseHandleValue(HANDLE handle, const char* call);
  std::shared_ptr<Object> FindNamed(std::u16string_view name) const;
  void Name(const std::shared_ptr<Object>& object, std::u16string name);
  std::size_t OpenHandles(const Process& process) const;

  // Blocks the current thread on objects until one (or all) may proceed or the time-out ends.
  DWORD Wait(Thread& self, std::vector<std::shared_ptr<Object>> objects,
             std::vector<std::uint32_t> handles, bool waitAll, DWORD timeoutMs);
  DWORD Wait(Thread& self, std::initializer_list<std::shared_ptr<Object>> objects,
             std::initializer_list<std::uint32_t> handles, bool waitAll, DWORD timeoutMs);
  void SleepFor(Thread& self, DWORD ms);
  // Re-checks the waiters of an object after it changed.
  void Signal(Object& object);

  // `code`: the process whose code the thread runs, when not its own (see MakerOwner).
  std::shared_ptr<Thread> NewThread(Process& process, std::function<DWORD()> body,
                                    Process* code = nullptr);
  void EndProcess(Process& process, DWORD exitCode);
  // A seeded schedule may switch to another thread here.
  void SwitchPoint(Thread& self);

  // --- Trace ------------------------------------------------------------------------------
  void Event(const Process* process, const Thread* thread, std::string_view name,
             const Json& fields = Json());
  void Event(std::string_view name, const Json& fields = Json()) {
    Event(nullptr, nullptr, name, fields);
  }
  // The same without JSON: fields as named values (sim::TraceField), recorded as they are.
  void Event(const Process* process, const Thread* thread, std::string_view name,
             std::initializer_list<TraceField> fields);
  void Event(std::string_view name, std::initializer_list<TraceField> fields) {
    Event(nullptr, nullptr, name, fields);
  }
  void Defect(std::string what, std::string call);
  // Every defect so far, with the time it was found: kept also when the trace keeps nothing.
  struct DefectNote {
    std::uint64_t t;
    std::string what;
  };
  const std::vector<DefectNote>& Defects() const { return defectNotes_; }
  Trace::Stamp Stamp(const Process* process, const Thread* thread) const;

  std::mt19937_64& ScheduleRandom() { return scheduleRandom_; }
  // Every platform call notes itself for the watchdog.
  void NoteCall(const char* name) {
    watchdog_.lastCall.store(name, std::memory_order_relaxed);
    watchdog_.progress.fetch_add(1, std::memory_order_relaxed);
  }

 private:
  friend struct ThreadRunner;
  struct Timer {
    Clock clock;
    std::uint64_t due;
    std::function<void()> fire;
  };
  struct HandleEntry {
    std::shared_ptr<Object> object;
    Process* owner;
    std::shared_ptr<Process> maker;  // whose code made it
  };

  DWORD WaitPrepared(Thread& self, bool waitAll, DWORD timeoutMs);  // the wait lists are set
  void MakeReady(Thread& thread);
  void Block(Thread& self);  // gives up the token until woken
  // Passes the token on; returns the context to switch to, or null when `self` keeps it.
  Context* PassToken(Thread* self);
  void HandOff(Thread& self);  // passes the token on and comes back when `self` holds it again
  Thread* PickNext();
  // The end of a thread's routine; returns the context that runs next.
  Context* Finish(Thread& self, DWORD exitCode);
  void CompleteWait(Thread& thread, DWORD result);
  bool TryWait(Thread& thread);
  void DetachWait(Thread& thread);
  bool FireNextTimer(std::uint64_t limitWallMs);
  std::optional<std::uint64_t> NextDueWall() const;
  // A value handed out at some time; it names a closed handle when no longer open.
  bool Issued(std::uint32_t value) const;
  // Lets go of finished threads and of ended processes nothing can reach any more; only the
  // driver calls it, so no context that is let go still runs.
  void Release();
  bool Releasable(const Process& process) const;

  HandsetOptions options_;
  // The run token: whoever holds it runs, the driver or one thread. Every thread is a context
  // switched by the driver's host thread, so nothing here is shared with another host thread
  // but the watchdog's view, which is atomic.
  Context driver_;
  Thread* running_ = nullptr;  // null: the driver holds the token
  std::deque<Thread*> ready_;
  bool suspended_ = false;
  // Set while the driver moves time forward (RunUntil, RunUntilQuiet): how far it goes.
  std::optional<std::uint64_t> advanceLimit_;

  std::uint64_t wallMs_ = 0;
  std::uint64_t awakeMs_ = 0;
  std::uint32_t tickStart_ = 0;
  std::uint64_t timerSeq_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Timer> wallTimers_;   // (due, seq)
  std::map<std::pair<std::uint64_t, std::uint64_t>, Timer> awakeTimers_;  // (due, seq)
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

  Trace trace_;
  Faults faults_;
  int defects_ = 0;
  std::vector<DefectNote> defectNotes_;
  std::mt19937_64 scheduleRandom_;
  std::unordered_map<std::type_index, std::unique_ptr<Family>> families_;
  std::vector<Family*> familyOrder_;  // in order of creation: the order they hear of events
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
