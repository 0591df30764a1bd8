// The run token: which thread runs, and the driver's verbs that let them run.
#include "platform/kernel.h"
#include "sim/handset.h"
#include "sim/kernel/kernel.h"
#include "sim/seeded_random.h"

namespace sim {

namespace {
thread_local Thread* tlsCurrent = nullptr;
}  // namespace

// The routine of every simulated thread's context: runs its body, then passes the token on.
Context* Kernel::RunThread(Kernel* kernel, Thread* thread) {
  tlsCurrent = thread;
  thread->state = ThreadState::Running;
  DWORD code = 0;
  try {
    if (thread->killed) throw ThreadKilled{};
    code = thread->body();
  } catch (const ThreadExit& exit) {
    code = exit.code;
  } catch (const ThreadKilled&) {
    code = thread->process->exitCode;
  }
  thread->body = nullptr;  // drop what the routine captured while the token is held
  return kernel->Finish(*thread, code);
}

Kernel::Kernel(Handset& handset, const HandsetOptions& options)
    : handset_(handset),
      seeded_(options.seed.has_value()),
      switchRate_(options.switchRate),
      chooser_(options.chooser),
      ownerIsThreadsProcess_(options.ownerIsThreadsProcess),
      scheduleRandom_(options.seed.value_or(0)),
      tickStart_(options.tickStart) {
  watchdog_.limitMs = options.watchdogMs;
  WatchHandset(&watchdog_);
}

Kernel::~Kernel() {
  UnwatchHandset(&watchdog_);
  // A process and its main thread hold each other.
  for (auto& process : processes_) process->threads.clear();
}

void Kernel::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  suspended_ = false;
  for (auto& process : processes_) {
    if (!process->ended) EndProcess(*process, 0);
  }
  RunReady();
  for (auto& process : processes_) {
    if (process->records && process->image.destroyRecords) {
      process->image.destroyRecords(process->records);
    }
    process->records = nullptr;
  }
}

Thread* Kernel::Current() {
  return tlsCurrent;
}

void Kernel::MakeReady(Thread& thread) {
  thread.state = ThreadState::Ready;
  ready_.push_back(&thread);
}

std::size_t Kernel::Ask(ChoiceKind kind, std::size_t options, Thread* running) {
  std::vector<DWORD> threads;
  if (kind != ChoiceKind::kTie) {
    threads.reserve(ready_.size() + 1);
    if (running) threads.push_back(running->id);
    for (const Thread* thread : ready_) threads.push_back(thread->id);
  }
  std::size_t choice = chooser_->Choose(kind, options, threads);
  return choice < options ? choice : 0;
}

Thread* Kernel::PickNext() {
  if (suspended_ || ready_.empty()) return nullptr;
  std::size_t index = 0;
  if (chooser_) {
    if (!picked_ && ready_.size() > 1) index = Ask(ChoiceKind::kPick, ready_.size(), nullptr);
    picked_ = false;
  } else if (seeded_ && ready_.size() > 1) {
    index = static_cast<std::size_t>(DrawBelow(scheduleRandom_, ready_.size()));
  }
  Thread* next = ready_[index];
  ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(index));
  return next;
}

Context* Kernel::PassToken(Thread* self) {
  Thread* next = PickNext();
  // While the driver moves time forward, the thread giving up the token does the driver's next
  // steps itself, in the same order (fire what is due next, pick again), so that a jump of
  // virtual time costs no switch to the driver and back; a thread whose own time-out is next
  // does not even leave its context. Timers run as on the driver.
  while (!next && advanceLimit_) {
    tlsCurrent = nullptr;
    bool fired = FireNextTimer(*advanceLimit_);
    tlsCurrent = self;
    if (!fired) break;
    next = PickNext();
  }
  running_ = next;
  watchdog_.runningThread.store(next ? next->id : 0, std::memory_order_relaxed);
  watchdog_.progress.fetch_add(1, std::memory_order_relaxed);
  if (next == self) return nullptr;
  return next ? next->context.get() : &driver_;
}

void Kernel::HandOff(Thread& self) {
  if (Context* next = PassToken(&self)) {
    Context::Switch(*self.context, *next);
    tlsCurrent = &self;
  }
}

void Kernel::Block(Thread& self) {
  self.state = ThreadState::Blocked;
  HandOff(self);
  self.state = ThreadState::Running;
  ++self.wakeups;
  if (self.killed) throw ThreadKilled{};
}

void Kernel::SwitchPoint(Thread& self) {
  if (chooser_) {
    if (ready_.empty()) return;
    const std::size_t choice = Ask(ChoiceKind::kSwitch, ready_.size() + 1, &self);
    if (choice == 0) return;
    // The chosen thread goes first and is taken without a further choice.
    Thread* next = ready_[choice - 1];
    ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(choice - 1));
    ready_.push_front(next);
    picked_ = true;
    MakeReady(self);
    HandOff(self);
    self.state = ThreadState::Running;
    if (self.killed) throw ThreadKilled{};
    return;
  }
  if (!seeded_ || ready_.empty()) return;
  if (DrawUnit(scheduleRandom_) >= switchRate_) return;
  MakeReady(self);
  HandOff(self);
  self.state = ThreadState::Running;
  if (self.killed) throw ThreadKilled{};
}

void Kernel::RunReady() {
  while (Thread* next = PickNext()) {
    running_ = next;
    watchdog_.runningThread.store(next->id, std::memory_order_relaxed);
    watchdog_.progress.fetch_add(1, std::memory_order_relaxed);
    Context::Switch(driver_, *next->context);
    tlsCurrent = nullptr;
  }
  Release();
}

void Kernel::RunUntil(std::uint64_t wallMs) {
  advanceLimit_ = wallMs;
  for (;;) {
    RunReady();
    if (!FireNextTimer(wallMs)) break;
  }
  advanceLimit_.reset();
  if (wallMs > wallMs_) {
    if (!suspended_) awakeMs_ += wallMs - wallMs_;
    wallMs_ = wallMs;
  }
  RunReady();
}

bool Kernel::RunUntilQuiet(std::uint64_t limitMs) {
  advanceLimit_ = limitMs;
  for (;;) {
    RunReady();
    if (!FireNextTimer(limitMs)) break;
  }
  advanceLimit_.reset();
  auto due = NextDueWall();
  return !due || *due == kNever;
}

}  // namespace sim
