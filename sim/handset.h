#pragma once
// One simulated handset: its kernel (sim/kernel/kernel.h), trace, faults and device families.
// This is the driver's face (the scenario runner, a test): starting programs, moving time,
// reading what happened. The platform calls and the families reach the kernel itself through
// kernel().
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/program.h"
#include "sim/fault_plan.h"
#include "sim/faults.h"
#include "sim/kernel/chooser.h"
#include "sim/kernel/kernel.h"
#include "sim/kernel/objects.h"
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
  // When set, makes every choice of the schedule in place of the seed (systematic
  // exploration, PCT); it outlives the handset.
  Chooser* chooser = nullptr;
  // When set, forces faults by their place among the program's faultable calls; it outlives
  // the handset.
  FaultPlan* faultPlan = nullptr;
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

class Handset {
 public:
  explicit Handset(HandsetOptions options = {});
  ~Handset();
  Handset(const Handset&) = delete;
  Handset& operator=(const Handset&) = delete;

  // --- Driving: what a scenario step and a test do ----------------------------------------
  void RegisterProgram(std::u16string path, ProgramImage image) {
    kernel_.RegisterProgram(std::move(path), image);
  }
  // The handset's own programs, started by path like any other (the clock application).
  void RegisterNative(std::u16string path, std::function<DWORD()> body) {
    kernel_.RegisterNative(std::move(path), std::move(body));
  }
  bool IsRegistered(std::u16string_view path) const { return kernel_.IsRegistered(path); }
  // Starts a registered program; returns its process, or null for an unknown path.
  Process* StartProgram(std::u16string_view path, std::u16string_view commandLine) {
    return kernel_.StartProgram(path, commandLine);
  }
  // Starts a piece of the handset's own software: a process whose one thread runs `body`.
  Process* StartNative(std::u16string path, std::function<DWORD()> body) {
    return kernel_.StartNative(std::move(path), std::move(body));
  }
  // Starts whatever is registered under `path`, program or native; null when nothing is.
  Process* Start(std::u16string_view path, std::u16string_view commandLine) {
    return kernel_.Start(path, commandLine);
  }
  // Runs every thread that can run until all are blocked; time stands still.
  void RunReady() { kernel_.RunReady(); }
  // Moves time forward to `wallMs`, running threads and firing everything due on the way.
  void RunUntil(std::uint64_t wallMs) { kernel_.RunUntil(wallMs); }
  // Runs until nothing is left to happen before `limitMs`; returns false if stopped by it.
  bool RunUntilQuiet(std::uint64_t limitMs = kNever) { return kernel_.RunUntilQuiet(limitMs); }
  // Ends every process still alive and lets each of its threads unwind. Called by the
  // destructor.
  void Shutdown();

  std::uint64_t Now() const { return kernel_.Now(); }
  std::uint32_t TickCount() const { return kernel_.TickCount(); }
  // Milliseconds the handset has been running (not suspended) since time 0; never wraps.
  std::uint64_t AwakeMs() const { return kernel_.AwakeMs(); }
  bool Suspended() const { return kernel_.Suspended(); }
  // The processes still running, and every one the driver started, in the order they started.
  const std::vector<std::shared_ptr<Process>>& Processes() const { return kernel_.Processes(); }
  std::size_t OpenHandles(const Process& process) const { return kernel_.OpenHandles(process); }
  const HandsetOptions& options() const { return options_; }
  // The simulated thread running now on this host thread, or null.
  static Thread* Current() { return Kernel::Current(); }

  Trace& trace() { return trace_; }
  const Trace& trace() const { return trace_; }
  Faults& faults() { return faults_; }
  FaultPlan* faultPlan() { return options_.faultPlan; }
  // Keeps the chooser of HandsetOptions alive for as long as the handset asks it.
  void KeepChooser(std::unique_ptr<Chooser> chooser) { keptChooser_ = std::move(chooser); }
  int DefectCount() const { return defects_; }
  // Every defect so far, with the time it was found: kept also when the trace keeps nothing.
  struct DefectNote {
    std::uint64_t t;
    std::string what;
  };
  const std::vector<DefectNote>& Defects() const { return defectNotes_; }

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

  // --- For the platform calls and the families in sim/ ------------------------------------
  Kernel& kernel() { return kernel_; }
  const Kernel& kernel() const { return kernel_; }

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
  Trace::Stamp Stamp(const Process* process, const Thread* thread) const;

 private:
  friend class Kernel;
  // The families hear of the handset's life in the order they were made.
  void TellProcessEnded(Process& process);
  void TellThreadEnded(Thread& thread);

  HandsetOptions options_;
  Trace trace_;
  Faults faults_;
  int defects_ = 0;
  std::vector<DefectNote> defectNotes_;
  std::unique_ptr<Chooser> keptChooser_;  // outlives the kernel, which asks it
  Kernel kernel_;
  std::unordered_map<std::type_index, std::unique_ptr<Family>> families_;
  std::vector<Family*> familyOrder_;  // in order of creation: the order they hear of events
};

}  // namespace sim
