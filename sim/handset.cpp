#include "sim/handset.h"

#include <algorithm>
#include <cassert>
#include <map>

#include "platform/kernel.h"
#include "sim/seeded_random.h"

namespace sim {

namespace {
thread_local Thread* tlsCurrent = nullptr;

std::string FileNameOf(std::u16string_view path) {
  auto pos = path.find_last_of(u"\\/");
  return Utf8(pos == std::u16string_view::npos ? path : path.substr(pos + 1));
}
}  // namespace

const char* KindName(ObjectKind kind) {
  switch (kind) {
    case ObjectKind::Event:
      return "event";
    case ObjectKind::Mutex:
      return "mutex";
    case ObjectKind::Thread:
      return "thread";
    case ObjectKind::Process:
      return "process";
    case ObjectKind::MsgQueue:
      return "message queue";
    case ObjectKind::Notification:
      return "power notification";
    case ObjectKind::File:
      return "file";
    case ObjectKind::WindowReply:
      return "window message reply";
    case ObjectKind::WindowQueue:
      return "window message queue";
  }
  return "object";
}

Thread::Thread() : Object(ObjectKind::Thread) {}
Thread::~Thread() = default;

// The routine of every simulated thread's context: runs its body, then passes the token on.
struct ThreadRunner {
  static Context* Run(Handset* handset, Thread* thread) {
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
    return handset->Finish(*thread, code);
  }
};

Handset::Handset(HandsetOptions options)
    : options_(options), tickStart_(options.tickStart), scheduleRandom_(options.seed.value_or(0)) {
  watchdog_.limitMs = options.watchdogMs;
  WatchHandset(&watchdog_);
}

Handset::~Handset() {
  Shutdown();
  UnwatchHandset(&watchdog_);
  // A process and its main thread hold each other.
  for (auto& process : processes_) process->threads.clear();
}

void Handset::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  suspended_ = false;
  for (auto& process : processes_) {
    if (!process->ended) EndProcess(*process, 0);
  }
  RunReady();
  for (auto& process : processes_) {
    if (process->records && process->image.destroyRecords)
      process->image.destroyRecords(process->records);
    process->records = nullptr;
  }
  familyOrder_.clear();
  families_.clear();
}

Thread* Handset::Current() {
  return tlsCurrent;
}

Process* Handset::CodeProcess(Thread& thread) const {
  return thread.codeStack.empty() ? thread.process : thread.codeStack.back();
}

Process& Handset::MakerOwner(Thread& thread) const {
  return options_.ownerIsThreadsProcess ? *thread.process : *CodeProcess(thread);
}

// ----------------------------------------------------------------------------------------
// Processes and threads

void Handset::RegisterProgram(std::u16string path, ProgramImage image) {
  programs_[std::move(path)] = image;
}

void Handset::RegisterNative(std::u16string path, std::function<DWORD()> body) {
  natives_[std::move(path)] = std::move(body);
}

void Handset::UnregisterNative(std::u16string_view path) {
  natives_.erase(std::u16string(path));
}

namespace {
// Device paths compare without regard to ASCII case.
bool SamePath(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}
}  // namespace

bool Handset::IsRegistered(std::u16string_view path) const {
  for (const auto& [known, image] : programs_) {
    if (SamePath(known, path)) return true;
  }
  for (const auto& [known, body] : natives_) {
    if (SamePath(known, path)) return true;
  }
  return false;
}

Process* Handset::Start(std::u16string_view path, std::u16string_view commandLine) {
  if (Process* process = StartProgram(path, commandLine)) return process;
  for (const auto& [known, body] : natives_) {
    if (SamePath(known, path)) return StartNative(known, body);
  }
  return nullptr;
}

Process* Handset::StartProgram(std::u16string_view path, std::u16string_view commandLine) {
  const ProgramImage* image = nullptr;
  std::u16string canonical;
  for (const auto& [known, candidate] : programs_) {
    if (SamePath(known, path)) {
      image = &candidate;
      canonical = known;
    }
  }
  if (!image) return nullptr;
  auto process = std::make_shared<Process>();
  process->id = nextId_;
  nextId_ += 4;
  process->path = canonical;
  process->fileName = FileNameOf(canonical);
  process->commandLine = std::u16string(commandLine);
  process->isProgram = true;
  process->image = *image;
  process->records = image->createRecords ? image->createRecords() : nullptr;
  process->startedByDriver = Current() == nullptr;
  processes_.push_back(process);
  Event(process.get(), nullptr, "process-start",
        Fields{{"path", TraceArg::Text16(canonical)}, {"cmdline", TraceArg::Text16(commandLine)}});
  Process* raw = process.get();
  NewThread(*raw, [raw] {
    auto entry = raw->image.entry;
    return static_cast<DWORD>(entry(nullptr, nullptr, raw->commandLine.data(), 0));
  });
  return raw;
}

Process* Handset::StartNative(std::u16string path, std::function<DWORD()> body) {
  auto process = std::make_shared<Process>();
  process->id = nextId_;
  nextId_ += 4;
  process->fileName = FileNameOf(path);
  process->path = std::move(path);
  process->startedByDriver = Current() == nullptr;
  processes_.push_back(process);
  NewThread(*process, std::move(body));
  return process.get();
}

Process* Handset::FindProcess(DWORD pid) const {
  for (const auto& process : processes_) {
    if (process->id == pid) return process.get();
  }
  return nullptr;
}

std::shared_ptr<Thread> Handset::NewThread(Process& process, std::function<DWORD()> body,
                                           Process* code) {
  auto thread = std::make_shared<Thread>();
  // A thread of one process running another's code from its start (ownerIsThreadsProcess).
  if (code && code != &process) thread->codeStack.push_back(code);
  thread->handset = this;
  thread->process = &process;
  thread->processHold = Hold(process);
  thread->id = nextId_;
  nextId_ += 4;
  thread->body = std::move(body);
  process.threads.push_back(thread);
  live_.push_back(thread.get());
  if (Process* shown = code ? code : &process; shown->isProgram) {
    // Which thread made it, so that a reader can pair the thread with its CreateThread line.
    if (Thread* creator = Current()) {
      Event(shown, thread.get(), "thread-start",
            Fields{{"thread", thread->id}, {"by", creator->id}});
    } else {
      Event(shown, thread.get(), "thread-start", Fields{{"thread", thread->id}});
    }
  }
  // Registered and ready before its creator goes on; its context runs nothing until switched to.
  Thread* raw = thread.get();
  thread->context = std::make_unique<Context>([this, raw] { return ThreadRunner::Run(this, raw); });
  MakeReady(*thread);
  return thread;
}

Context* Handset::Finish(Thread& self, DWORD exitCode) {
  self.state = ThreadState::Finished;
  self.exitCode = exitCode;
  live_.erase(std::find(live_.begin(), live_.end(), &self));
  DetachWait(self);
  Process* shown = self.codeStack.empty() ? self.process : self.codeStack.front();
  if (shown->isProgram && !shutDown_)
    Event(shown, &self, "thread-exit", Fields{{"thread", self.id}, {"code", exitCode}});
  // Mutexes held by a finished thread are abandoned and free again.
  for (auto& [value, entry] : handles_) {
    if (entry.object->kind == ObjectKind::Mutex) {
      auto& mutex = static_cast<MutexObject&>(*entry.object);
      if (mutex.owner == &self) {
        mutex.owner = nullptr;
        mutex.count = 0;
        Signal(mutex);
      }
    }
  }
  Signal(self);
  finished_.push_back(&self);
  for (std::size_t i = 0; i < familyOrder_.size(); ++i) familyOrder_[i]->OnThreadEnded(self);
  // The first thread of a process is its main thread: its end is the process's end.
  if (!self.process->ended && !self.process->threads.empty() &&
      self.process->threads.front().get() == &self)
    EndProcess(*self.process, exitCode);
  return PassToken(&self);  // never null: a finished thread is no longer ready
}

void Handset::EndProcess(Process& process, DWORD exitCode) {
  if (process.ended) return;
  process.ended = true;
  process.exitCode = exitCode;
  std::size_t open = 0;
  // What a program's code made here (ownerIsThreadsProcess) goes with this process: the trace
  // says so on the maker's side, which otherwise would never see it closed.
  // By process id, so that the order is the same whatever addresses the processes got.
  std::map<DWORD, std::pair<Process*, Json>> madeElsewhere;
  for (auto it = handles_.begin(); it != handles_.end();) {
    if (it->second.owner == &process) {
      Process* maker = it->second.maker.get();
      if (maker != nullptr && maker != &process && maker->isProgram && !maker->ended &&
          !shutDown_) {
        auto& [who, handles] = madeElsewhere[maker->id];
        who = maker;
        handles.push_back("h" + std::to_string(it->first));
      }
      it = handles_.erase(it);
      ++open;
    } else {
      ++it;
    }
  }
  for (auto& [id, made] : madeElsewhere)
    Event(made.first, nullptr, "handles-closed",
          Json{{"handles", made.second}, {"by", process.id}});
  Thread* current = Current();
  for (auto& thread : process.threads) {
    if (thread->state == ThreadState::Finished) continue;
    thread->killed = true;
    if (thread.get() == current) continue;  // unwinds when its call returns
    if (thread->state == ThreadState::Blocked) {
      DetachWait(*thread);
      MakeReady(*thread);
    }
  }
  if (!shutDown_) {
    // A thread of another process inside this process's code would now run code that is gone.
    for (Thread* thread : live_) {
      if (thread->process == &process) continue;
      if (std::find(thread->codeStack.begin(), thread->codeStack.end(), &process) !=
          thread->codeStack.end()) {
        Defect("process " + process.fileName + " ended while thread " + std::to_string(thread->id) +
                   " of " + thread->process->fileName + " was running its code",
               "");
      }
    }
    // What its code made for another process (ownerIsThreadsProcess) stays open there.
    for (const auto& [value, entry] : handles_) {
      if (entry.maker.get() == &process && entry.owner != &process)
        Defect("process " + process.fileName + " ended leaving handle h" + std::to_string(value) +
                   " that its code made open in " + entry.owner->fileName,
               "");
    }
    if (process.isProgram)
      Event(&process, nullptr, "process-exit", Fields{{"code", exitCode}, {"openHandles", open}});
  }
  // By index: a family may create another while it hears of the end.
  for (std::size_t i = 0; i < familyOrder_.size(); ++i) familyOrder_[i]->OnProcessEnded(process);
  Signal(process);
  if (!process.startedByDriver) endedToRelease_.push_back(&process);
}

bool Handset::Releasable(const Process& process) const {
  for (const auto& thread : process.threads) {
    if (thread->state != ThreadState::Finished) return false;
  }
  // A thread of another process still inside its code (the defect EndProcess reported).
  for (const Thread* thread : live_) {
    if (std::find(thread->codeStack.begin(), thread->codeStack.end(), &process) !=
        thread->codeStack.end())
      return false;
  }
  return true;
}

void Handset::Release() {
  for (Thread* thread : finished_) {
    thread->context.reset();  // its stack went back to the pool when the context was left
    auto& threads = thread->process->threads;
    if (threads.front().get() == thread) continue;  // the main thread stays with its process
    threads.erase(std::find_if(threads.begin(), threads.end(),
                               [thread](const auto& held) { return held.get() == thread; }));
  }
  finished_.clear();
  std::erase_if(endedToRelease_, [this](Process* process) {
    if (!Releasable(*process)) return false;
    if (process->records && process->image.destroyRecords)
      process->image.destroyRecords(process->records);
    process->records = nullptr;
    auto it = std::find_if(processes_.begin(), processes_.end(),
                           [process](const auto& held) { return held.get() == process; });
    std::shared_ptr<Process> held = std::move(*it);
    processes_.erase(it);
    held->threads.clear();  // what still holds the process (a handle, a window) keeps it
    return true;
  });
}

// ----------------------------------------------------------------------------------------
// The run token

void Handset::MakeReady(Thread& thread) {
  thread.state = ThreadState::Ready;
  ready_.push_back(&thread);
}

Thread* Handset::PickNext() {
  if (suspended_ || ready_.empty()) return nullptr;
  std::size_t index = 0;
  if (options_.seed && ready_.size() > 1) {
    index = static_cast<std::size_t>(DrawBelow(scheduleRandom_, ready_.size()));
  }
  Thread* next = ready_[index];
  ready_.erase(ready_.begin() + static_cast<std::ptrdiff_t>(index));
  return next;
}

Context* Handset::PassToken(Thread* self) {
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

void Handset::HandOff(Thread& self) {
  if (Context* next = PassToken(&self)) {
    Context::Switch(*self.context, *next);
    tlsCurrent = &self;
  }
}

void Handset::Block(Thread& self) {
  self.state = ThreadState::Blocked;
  HandOff(self);
  self.state = ThreadState::Running;
  ++self.wakeups;
  if (self.killed) throw ThreadKilled{};
}

void Handset::SwitchPoint(Thread& self) {
  if (!options_.seed || ready_.empty()) return;
  if (DrawUnit(scheduleRandom_) >= options_.switchRate) return;
  MakeReady(self);
  HandOff(self);
  self.state = ThreadState::Running;
  if (self.killed) throw ThreadKilled{};
}

void Handset::RunReady() {
  while (Thread* next = PickNext()) {
    running_ = next;
    watchdog_.runningThread.store(next->id, std::memory_order_relaxed);
    watchdog_.progress.fetch_add(1, std::memory_order_relaxed);
    Context::Switch(driver_, *next->context);
    tlsCurrent = nullptr;
  }
  Release();
}

// ----------------------------------------------------------------------------------------
// Time

std::uint64_t Handset::AddTimer(Clock clock, std::uint64_t delayMs, std::function<void()> fire) {
  std::uint64_t id = ++timerSeq_;
  auto& timers = clock == Clock::Wall ? wallTimers_ : awakeTimers_;
  std::uint64_t base = clock == Clock::Wall ? wallMs_ : awakeMs_;
  std::uint64_t due = delayMs > kNever - base ? kNever : base + delayMs;
  timers.emplace(std::make_pair(due, id), Timer{clock, due, std::move(fire)});
  timerIndex_[id] = {clock, {due, id}};
  return id;
}

void Handset::CancelTimer(std::uint64_t id) {
  auto it = timerIndex_.find(id);
  if (it == timerIndex_.end()) return;
  auto& timers = it->second.first == Clock::Wall ? wallTimers_ : awakeTimers_;
  timers.erase(it->second.second);
  timerIndex_.erase(it);
}

void Handset::SetSuspended(bool suspended) {
  suspended_ = suspended;
}

std::optional<std::uint64_t> Handset::NextDueWall() const {
  std::optional<std::uint64_t> due;
  if (!wallTimers_.empty()) due = wallTimers_.begin()->first.first;
  if (!suspended_ && !awakeTimers_.empty()) {
    std::uint64_t awakeDue = awakeTimers_.begin()->first.first;
    std::uint64_t wall = awakeDue == kNever ? kNever : wallMs_ + (awakeDue - awakeMs_);
    if (!due || wall < *due) due = wall;
  }
  return due;
}

bool Handset::FireNextTimer(std::uint64_t limitWallMs) {
  auto due = NextDueWall();
  if (!due || *due == kNever || *due > limitWallMs) return false;
  std::uint64_t delta = *due - wallMs_;
  wallMs_ = *due;
  if (!suspended_) awakeMs_ += delta;
  // Fire everything due now; a seeded schedule may let threads run between two of them.
  for (;;) {
    std::map<std::pair<std::uint64_t, std::uint64_t>, Timer>* timers = nullptr;
    if (!wallTimers_.empty() && wallTimers_.begin()->first.first == wallMs_) {
      timers = &wallTimers_;
    }
    if (!suspended_ && !awakeTimers_.empty() && awakeTimers_.begin()->first.first == awakeMs_) {
      if (!timers || awakeTimers_.begin()->first.second < wallTimers_.begin()->first.second)
        timers = &awakeTimers_;
    }
    if (!timers) break;
    auto node = timers->extract(timers->begin());
    timerIndex_.erase(node.key().second);
    node.mapped().fire();
    if (options_.seed && !ready_.empty() && DrawBelow(scheduleRandom_, 2) == 0) break;
  }
  return true;
}

void Handset::RunUntil(std::uint64_t wallMs) {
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

bool Handset::RunUntilQuiet(std::uint64_t limitMs) {
  advanceLimit_ = limitMs;
  for (;;) {
    RunReady();
    if (!FireNextTimer(limitMs)) break;
  }
  advanceLimit_.reset();
  auto due = NextDueWall();
  return !due || *due == kNever;
}

// ----------------------------------------------------------------------------------------
// Waits

bool Handset::TryWait(Thread& thread) {
  auto& objects = thread.waitObjects;
  if (thread.waitAll) {
    for (auto& object : objects) {
      if (!object->MayProceed(thread)) return false;
    }
    for (auto& object : objects) object->Consume(thread);
    thread.waitResult = WAIT_OBJECT_0;
    return true;
  }
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->MayProceed(thread)) {
      objects[i]->Consume(thread);
      thread.waitResult = WAIT_OBJECT_0 + static_cast<DWORD>(i);
      return true;
    }
  }
  return false;
}

void Handset::DetachWait(Thread& thread) {
  for (auto& object : thread.waitObjects) {
    auto& waiters = object->waiters;
    waiters.erase(std::remove(waiters.begin(), waiters.end(), &thread), waiters.end());
  }
  thread.waitObjects.clear();
  thread.waitHandles.clear();
  if (thread.timer) {
    CancelTimer(thread.timer);
    thread.timer = 0;
  }
}

void Handset::CompleteWait(Thread& thread, DWORD result) {
  DetachWait(thread);
  thread.waitResult = result;
  MakeReady(thread);
}

DWORD Handset::Wait(Thread& self, std::vector<std::shared_ptr<Object>> objects,
                    std::vector<std::uint32_t> handles, bool waitAll, DWORD timeoutMs) {
  self.waitObjects = std::move(objects);
  self.waitHandles = std::move(handles);
  return WaitPrepared(self, waitAll, timeoutMs);
}

DWORD Handset::Wait(Thread& self, std::initializer_list<std::shared_ptr<Object>> objects,
                    std::initializer_list<std::uint32_t> handles, bool waitAll, DWORD timeoutMs) {
  // Into the thread's own lists, whose room stays from one wait to the next.
  self.waitObjects.assign(objects.begin(), objects.end());
  self.waitHandles.assign(handles.begin(), handles.end());
  return WaitPrepared(self, waitAll, timeoutMs);
}

DWORD Handset::WaitPrepared(Thread& self, bool waitAll, DWORD timeoutMs) {
  self.waitAll = waitAll;
  if (TryWait(self)) {
    DWORD result = self.waitResult;
    self.waitObjects.clear();
    self.waitHandles.clear();
    return result;
  }
  if (timeoutMs == 0) {
    self.waitObjects.clear();
    self.waitHandles.clear();
    return WAIT_TIMEOUT;
  }
  for (auto& object : self.waitObjects) object->waiters.push_back(&self);
  if (timeoutMs != INFINITE) {
    Thread* thread = &self;
    self.timer = AddTimer(Clock::Awake, timeoutMs, [this, thread] {
      thread->timer = 0;
      CompleteWait(*thread, WAIT_TIMEOUT);
    });
  }
  Block(self);
  return self.waitResult;
}

void Handset::SleepFor(Thread& self, DWORD ms) {
  if (ms == INFINITE) {
    Block(self);
    return;
  }
  Thread* thread = &self;
  self.timer = AddTimer(Clock::Awake, ms, [this, thread] {
    thread->timer = 0;
    MakeReady(*thread);
  });
  Block(self);
}

void Handset::Signal(Object& object) {
  auto waiters = object.waiters;  // completing a wait edits the list
  for (Thread* waiter : waiters) {
    if (waiter->state != ThreadState::Blocked) continue;
    if (TryWait(*waiter)) CompleteWait(*waiter, waiter->waitResult);
  }
}

// ----------------------------------------------------------------------------------------
// Handles and names

std::uint32_t Handset::AddHandle(Process& owner, std::shared_ptr<Object> object) {
  std::uint32_t value = nextHandle_;
  nextHandle_ += 4;
  Thread* current = Current();
  handles_[value] =
      HandleEntry{std::move(object), &owner, Hold(current ? CodeProcess(*current) : &owner)};
  return value;
}

bool Handset::Issued(std::uint32_t value) const {
  return value >= kFirstHandle && value < nextHandle_ && (value - kFirstHandle) % 4 == 0;
}

std::shared_ptr<Object> Handset::Resolve(HANDLE handle, const char* call, bool reportDefect) {
  if (handle == nullptr) return nullptr;  // an empty handle fails quietly, as on the device
  std::uint32_t value = HandleValue(handle);
  auto it = handles_.find(value);
  auto text = [value] { return "h" + std::to_string(value); };
  if (it == handles_.end()) {
    if (reportDefect)
      Defect((Issued(value) ? "use of closed handle " : "use of never-issued handle ") + text(),
             call);
    return nullptr;
  }
  Thread* current = Current();
  Process* caller = current ? &MakerOwner(*current) : nullptr;
  if (caller && it->second.owner != caller) {
    if (reportDefect)
      Defect("use of handle " + text() + " of " + it->second.owner->fileName + " by " +
                 caller->fileName,
             call);
    return nullptr;
  }
  return it->second.object;
}

bool Handset::CloseHandleValue(HANDLE handle, const char* call) {
  // A null handle names nothing: closing one is a wrong call, not an empty one. (A wait on an
  // empty handle fails quietly, as the device's does: the stop event of a lock may be empty.)
  if (handle == nullptr) {
    Defect("close of a null handle", call);
    return false;
  }
  std::uint32_t value = HandleValue(handle);
  if (handles_.count(value) == 0 && Issued(value)) {
    Defect("handle h" + std::to_string(value) + " closed twice", call);
    return false;
  }
  auto object = Resolve(handle, call);
  if (!object) return false;
  Thread* current = Current();
  for (Thread* thread : live_) {
    if (thread == current || thread->state != ThreadState::Blocked) continue;
    if (std::find(thread->waitHandles.begin(), thread->waitHandles.end(), value) !=
        thread->waitHandles.end()) {
      Defect("handle h" + std::to_string(value) + " closed while thread " +
                 std::to_string(thread->id) + " waits through it",
             call);
    }
  }
  handles_.erase(value);
  return true;
}

std::shared_ptr<Object> Handset::FindNamed(std::u16string_view name) const {
  auto it = names_.find(std::u16string(name));
  if (it == names_.end()) return nullptr;
  return it->second.lock();
}

void Handset::Name(const std::shared_ptr<Object>& object, std::u16string name) {
  object->name = name;
  names_[std::move(name)] = object;
}

std::size_t Handset::OpenHandles(const Process& process) const {
  std::size_t count = 0;
  for (const auto& [value, entry] : handles_) {
    if (entry.owner == &process) ++count;
  }
  return count;
}

// ----------------------------------------------------------------------------------------
// Trace

Trace::Stamp Handset::Stamp(const Process* process, const Thread* thread) const {
  Trace::Stamp stamp;
  stamp.t = wallMs_;
  stamp.tick = TickCount();
  if (process) {
    stamp.pid = process->id;
    stamp.proc = process->fileName;
  } else {
    stamp.proc = "handset";
  }
  stamp.tid = thread ? thread->id : 0;
  return stamp;
}

void Handset::Event(const Process* process, const Thread* thread, std::string_view name,
                    const Json& fields) {
  if (shutDown_) return;
  trace_.AddEvent(Stamp(process, thread), name, fields);
}

void Handset::Event(const Process* process, const Thread* thread, std::string_view name,
                    std::initializer_list<TraceField> fields) {
  if (shutDown_) return;
  trace_.AddEvent(Stamp(process, thread), name, fields);
}

void Handset::Defect(std::string what, std::string call) {
  ++defects_;
  defectNotes_.push_back(DefectNote{wallMs_, what});
  Thread* current = Current();
  Json fields{{"what", std::move(what)}};
  if (!call.empty()) fields["call"] = std::move(call);
  Event(current ? CodeProcess(*current) : nullptr, current, "defect", std::move(fields));
}

}  // namespace sim
