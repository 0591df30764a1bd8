#pragma once
// The kernel's object model. Every waitable object answers two questions: may this waiter
// proceed, and what does proceeding consume.
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/program.h"
#include "platform/types.h"

namespace sim {

class Context;
class Handset;
struct Process;
struct Thread;

// WindowReply and WindowQueue are the window manager's own: they are waited on but never
// given a handle, and a kind of their own keeps a handle check from taking either for a
// message queue of CreateMsgQueue.
enum class ObjectKind {
  Event,
  Mutex,
  Thread,
  Process,
  MsgQueue,
  Notification,
  File,
  WindowReply,
  WindowQueue
};
const char* KindName(ObjectKind kind);

// Objects are always made by std::make_shared: whoever must keep one beyond a call holds it
// (Hold), and an object goes when nothing holds it any more.
struct Object : std::enable_shared_from_this<Object> {
  explicit Object(ObjectKind k) : kind(k) {}
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  virtual bool Waitable() const { return false; }
  virtual bool MayProceed(const Thread& /*waiter*/) const { return false; }
  virtual void Consume(Thread& /*waiter*/) {}

  const ObjectKind kind;
  std::u16string name;           // empty for unnamed objects
  std::vector<Thread*> waiters;  // threads blocked on this object, in the order they came
};

template <class T>
std::shared_ptr<T> Hold(T& object) {
  return std::static_pointer_cast<T>(object.shared_from_this());
}
template <class T>
std::shared_ptr<T> Hold(T* object) {
  return object ? Hold(*object) : nullptr;
}

struct EventObject : Object {
  EventObject(bool manual, bool initial)
      : Object(ObjectKind::Event), manualReset(manual), signaled(initial) {}
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread&) const override { return signaled; }
  void Consume(Thread&) override {
    if (!manualReset) signaled = false;
  }
  bool manualReset;
  bool signaled;
};

struct MutexObject : Object {
  MutexObject() : Object(ObjectKind::Mutex) {}
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread& waiter) const override {
    return owner == nullptr || owner == &waiter;
  }
  void Consume(Thread& waiter) override {
    owner = &waiter;
    ++count;
  }
  Thread* owner = nullptr;
  std::uint32_t count = 0;
};

enum class ThreadState { Ready, Running, Blocked, Finished };

// A simulated thread: a context of its own (a small stack), switched to only while it holds
// the run token.
struct Thread : Object {
  Thread();
  ~Thread() override;
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread&) const override { return state == ThreadState::Finished; }

  Handset* handset = nullptr;
  Process* process = nullptr;  // the process the thread belongs to
  // Keeps that process's record for as long as this one is kept (a handle to a finished thread
  // may outlast its process).
  std::shared_ptr<Process> processHold;
  DWORD id = 0;
  std::unique_ptr<Context> context;  // until the thread has finished
  ThreadState state = ThreadState::Ready;
  std::function<DWORD()> body;

  // The wait in progress.
  std::vector<std::shared_ptr<Object>> waitObjects;
  std::vector<std::uint32_t> waitHandles;
  bool waitAll = false;
  DWORD waitResult = 0;
  std::uint64_t timer = 0;  // 0: no time-out armed

  bool killed = false;  // its process ended: unwind at the next resume
  DWORD exitCode = 259;
  DWORD lastError = 0;
  std::vector<Process*> codeStack;  // whose code is running on this thread; back() is current
  std::uint64_t wakeups = 0;        // times the thread went on after blocking
};

// A process: a program image or a piece of the handset's own software.
struct Process : Object {
  Process() : Object(ObjectKind::Process) {}
  bool Waitable() const override { return true; }
  bool MayProceed(const Thread&) const override { return ended; }

  DWORD id = 0;
  std::u16string path;
  std::string fileName;  // e.g. "Morwick.exe"
  std::u16string commandLine;
  bool isProgram = false;  // a program under test: its calls are traced and may be failed
  bool ended = false;
  DWORD exitCode = 259;
  ProgramImage image{};
  void* records = nullptr;
  // Its main thread first, then every other thread that has not finished (a finished one is
  // let go once its context has been left; a handle may still keep it).
  std::vector<std::shared_ptr<Thread>> threads;
  // Started by the driver, which may keep a pointer to it: stays on the handset's list until
  // the handset goes. Any other ended process is let go once nothing can reach it.
  bool startedByDriver = false;
  std::uint64_t heapAllocations = 0;
  std::uint64_t heapLive = 0;
};

// Thrown into a thread whose process has ended, to unwind it from wherever it was blocked.
struct ThreadKilled {};
// Thrown by ExitThread to leave the routine with an exit code.
struct ThreadExit {
  DWORD code;
};

}  // namespace sim
