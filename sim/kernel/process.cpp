// Processes and threads: programs and the handset's own software, their start, their end, and
// letting go of what nothing can reach any more.
#include <algorithm>
#include <map>

#include "platform/kernel.h"
#include "sim/handset.h"
#include "sim/kernel/kernel.h"
#include "sim/trace_names.h"

namespace sim {

namespace {
std::string FileNameOf(std::u16string_view path) {
  auto pos = path.find_last_of(u"\\/");
  return Utf8(pos == std::u16string_view::npos ? path : path.substr(pos + 1));
}

// Device paths compare without regard to ASCII case.
bool SamePath(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}
}  // namespace

Thread::Thread() : Object(ObjectKind::Thread) {}
Thread::~Thread() = default;

Process* Kernel::CodeProcess(Thread& thread) const {
  return thread.codeStack.empty() ? thread.process : thread.codeStack.back();
}

Process& Kernel::MakerOwner(Thread& thread) const {
  return ownerIsThreadsProcess_ ? *thread.process : *CodeProcess(thread);
}

// ----------------------------------------------------------------------------------------
// Processes and threads

void Kernel::RegisterProgram(std::u16string path, ProgramImage image) {
  programs_[std::move(path)] = image;
}

void Kernel::RegisterNative(std::u16string path, std::function<DWORD()> body) {
  natives_[std::move(path)] = std::move(body);
}

void Kernel::UnregisterNative(std::u16string_view path) {
  natives_.erase(std::u16string(path));
}

bool Kernel::IsRegistered(std::u16string_view path) const {
  for (const auto& [known, image] : programs_) {
    if (SamePath(known, path)) return true;
  }
  for (const auto& [known, body] : natives_) {
    if (SamePath(known, path)) return true;
  }
  return false;
}

Process* Kernel::Start(std::u16string_view path, std::u16string_view commandLine) {
  if (Process* process = StartProgram(path, commandLine)) return process;
  for (const auto& [known, body] : natives_) {
    if (SamePath(known, path)) return StartNative(known, body);
  }
  return nullptr;
}

Process* Kernel::StartProgram(std::u16string_view path, std::u16string_view commandLine) {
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
  handset_.Event(
      process.get(), nullptr, sim::event::kProcessStart,
      Fields{{"path", TraceArg::Text16(canonical)}, {"cmdline", TraceArg::Text16(commandLine)}});
  Process* raw = process.get();
  NewThread(*raw, [raw] {
    auto entry = raw->image.entry;
    return static_cast<DWORD>(entry(nullptr, nullptr, raw->commandLine.data(), 0));
  });
  return raw;
}

Process* Kernel::StartNative(std::u16string path, std::function<DWORD()> body) {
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

Process* Kernel::FindProcess(DWORD pid) const {
  for (const auto& process : processes_) {
    if (process->id == pid) return process.get();
  }
  return nullptr;
}

std::shared_ptr<Thread> Kernel::NewThread(Process& process, std::function<DWORD()> body,
                                          Process* code) {
  auto thread = std::make_shared<Thread>();
  // A thread of one process running another's code from its start (ownerIsThreadsProcess).
  if (code && code != &process) thread->codeStack.push_back(code);
  thread->handset = &handset_;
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
      handset_.Event(shown, thread.get(), sim::event::kThreadStart,
                     Fields{{"thread", thread->id}, {"by", creator->id}});
    } else {
      handset_.Event(shown, thread.get(), sim::event::kThreadStart, Fields{{"thread", thread->id}});
    }
  }
  // Registered and ready before its creator goes on; its context runs nothing until switched to.
  Thread* raw = thread.get();
  thread->context = std::make_unique<Context>([this, raw] { return RunThread(this, raw); });
  MakeReady(*thread);
  return thread;
}

Context* Kernel::Finish(Thread& self, DWORD exitCode) {
  self.state = ThreadState::Finished;
  self.exitCode = exitCode;
  live_.erase(std::find(live_.begin(), live_.end(), &self));
  DetachWait(self);
  Process* shown = self.codeStack.empty() ? self.process : self.codeStack.front();
  if (shown->isProgram && !shutDown_) {
    handset_.Event(shown, &self, sim::event::kThreadExit,
                   Fields{{"thread", self.id}, {"code", exitCode}});
  }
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
  handset_.TellThreadEnded(self);
  // The first thread of a process is its main thread: its end is the process's end.
  if (!self.process->ended && !self.process->threads.empty() &&
      self.process->threads.front().get() == &self) {
    EndProcess(*self.process, exitCode);
  }
  return PassToken(&self);  // never null: a finished thread is no longer ready
}

void Kernel::EndProcess(Process& process, DWORD exitCode) {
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
  for (auto& [id, made] : madeElsewhere) {
    handset_.Event(made.first, nullptr, sim::event::kHandlesClosed,
                   Json{{"handles", made.second}, {"by", process.id}});
  }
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
        handset_.Defect("process " + process.fileName + " ended while thread " +
                            std::to_string(thread->id) + " of " + thread->process->fileName +
                            " was running its code",
                        "");
      }
    }
    // What its code made for another process (ownerIsThreadsProcess) stays open there.
    for (const auto& [value, entry] : handles_) {
      if (entry.maker.get() == &process && entry.owner != &process) {
        handset_.Defect("process " + process.fileName + " ended leaving handle h" +
                            std::to_string(value) + " that its code made open in " +
                            entry.owner->fileName,
                        "");
      }
    }
    if (process.isProgram) {
      handset_.Event(&process, nullptr, sim::event::kProcessExit,
                     Fields{{"code", exitCode}, {"openHandles", open}});
    }
  }
  handset_.TellProcessEnded(process);
  Signal(process);
  if (!process.startedByDriver) endedToRelease_.push_back(&process);
}

bool Kernel::Releasable(const Process& process) const {
  for (const auto& thread : process.threads) {
    if (thread->state != ThreadState::Finished) return false;
  }
  // A thread of another process still inside its code (the defect EndProcess reported).
  for (const Thread* thread : live_) {
    if (std::find(thread->codeStack.begin(), thread->codeStack.end(), &process) !=
        thread->codeStack.end()) {
      return false;
    }
  }
  return true;
}

void Kernel::Release() {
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
    if (process->records && process->image.destroyRecords) {
      process->image.destroyRecords(process->records);
    }
    process->records = nullptr;
    auto it = std::find_if(processes_.begin(), processes_.end(),
                           [process](const auto& held) { return held.get() == process; });
    std::shared_ptr<Process> held = std::move(*it);
    processes_.erase(it);
    held->threads.clear();  // what still holds the process (a handle, a window) keeps it
    return true;
  });
}

}  // namespace sim
