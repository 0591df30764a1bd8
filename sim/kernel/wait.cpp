// Waits on objects, sleeps, and the signals that end them.
#include <algorithm>

#include "platform/kernel.h"
#include "sim/handset.h"
#include "sim/kernel/kernel.h"

namespace sim {

// Wait-all checks every object before it consumes the first, so a failed attempt takes nothing.
// Consuming inside the checking loop would lose objects whenever a later one was not free.
bool Kernel::TryWait(Thread& thread) {
  auto& objects = thread.waitObjects;
  if (thread.waitAll) {
    for (auto& object : objects) {
      if (!object->MayProceed(thread)) return false;
    }
    for (auto& object : objects) object->Consume(thread);
    thread.waitResult = WAIT_OBJECT_0;
    return true;
  }
  // The lowest ready index wins and only that object is consumed: with objects 1 and 2 ready, the
  // result is WAIT_OBJECT_0 + 1 and object 2 is left as it was.
  for (std::size_t i = 0; i < objects.size(); ++i) {
    if (objects[i]->MayProceed(thread)) {
      objects[i]->Consume(thread);
      thread.waitResult = WAIT_OBJECT_0 + static_cast<DWORD>(i);
      return true;
    }
  }
  return false;
}

// Takes the thread off every object it waits on, erasing all its entries, so an object listed
// twice leaves no stale pointer behind.
void Kernel::DetachWait(Thread& thread) {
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

// Detaching comes before MakeReady, so the thread resumes with no timer pending and no place in a
// waiter list.
void Kernel::CompleteWait(Thread& thread, DWORD result) {
  DetachWait(thread);
  thread.waitResult = result;
  MakeReady(thread);
}

DWORD Kernel::Wait(Thread& self, std::vector<std::shared_ptr<Object>> objects,
                   std::vector<std::uint32_t> handles, bool waitAll, DWORD timeoutMs) {
  self.waitObjects = std::move(objects);
  self.waitHandles = std::move(handles);
  return WaitPrepared(self, waitAll, timeoutMs);
}

DWORD Kernel::Wait(Thread& self, std::initializer_list<std::shared_ptr<Object>> objects,
                   std::initializer_list<std::uint32_t> handles, bool waitAll, DWORD timeoutMs) {
  // Into the thread's own lists, whose room stays from one wait to the next.
  self.waitObjects.assign(objects.begin(), objects.end());
  self.waitHandles.assign(handles.begin(), handles.end());
  return WaitPrepared(self, waitAll, timeoutMs);
}

DWORD Kernel::WaitPrepared(Thread& self, bool waitAll, DWORD timeoutMs) {
  self.waitAll = waitAll;
  // The thread is in no waiter list yet, so on this path and the zero-timeout one below, clearing
  // its own lists is enough.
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
      // This timer has already fired and left the index; with the field zeroed, DetachWait has
      // nothing to cancel.
      thread->timer = 0;
      CompleteWait(*thread, WAIT_TIMEOUT);
    });
  }
  Block(self);
  // CompleteWait stored the result before it made the thread ready, whether a signal or the
  // timeout ended the wait.
  return self.waitResult;
}

// An INFINITE sleep sets no timer. A sleep of 0 ms still blocks, on a timer that is due at once.
void Kernel::SleepFor(Thread& self, DWORD ms) {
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

// Offers the object to its waiters in the order they joined. TryWait runs afresh for each one,
// since an earlier waiter may have consumed what a later one needs.
void Kernel::Signal(Object& object) {
  auto waiters = object.waiters;  // completing a wait edits the list
  for (Thread* waiter : waiters) {
    if (waiter->state != ThreadState::Blocked) continue;
    if (TryWait(*waiter)) CompleteWait(*waiter, waiter->waitResult);
  }
}

}  // namespace sim
