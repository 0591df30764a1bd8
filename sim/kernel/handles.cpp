// Handles (strict: a closed or foreign handle is the program's defect) and object names.
#include <algorithm>

#include "sim/handset.h"
#include "sim/kernel/kernel.h"

namespace sim {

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

// The entry shares ownership, so the object lives at least as long as a handle names it. The maker
// is the process whose code is running and can differ from the owner; when the driver makes the
// handle, the owner stands in for it.
std::uint32_t Kernel::AddHandle(Process& owner, std::shared_ptr<Object> object) {
  std::uint32_t value = nextHandle_;
  nextHandle_ += 4;
  Thread* current = Current();
  handles_[value] =
      HandleEntry{std::move(object), &owner, Hold(current ? CodeProcess(*current) : &owner)};
  return value;
}

// With 0x40, 0x44 and 0x48 handed out, nextHandle_ is 0x4C: 0x44 passes, 0x46 fails the step of 4
// and 0x4C fails the bound. An open handle passes too, so callers look in handles_ first.
bool Kernel::Issued(std::uint32_t value) const {
  return value >= kFirstHandle && value < nextHandle_ && (value - kFirstHandle) % 4 == 0;
}

std::shared_ptr<Object> Kernel::Resolve(HANDLE handle, const char* call, bool reportDefect) {
  if (handle == nullptr) return nullptr;  // an empty handle fails quietly, as on the device
  std::uint32_t value = HandleValue(handle);
  auto it = handles_.find(value);
  auto text = [value] { return "h" + std::to_string(value); };
  if (it == handles_.end()) {
    if (reportDefect) {
      handset_.Defect(
          (Issued(value) ? "use of closed handle " : "use of never-issued handle ") + text(), call);
    }
    return nullptr;
  }
  Thread* current = Current();
  Process* caller = current ? &MakerOwner(*current) : nullptr;
  // With no simulated thread running there is no caller, so the driver may resolve a handle of any
  // process.
  if (caller && it->second.owner != caller) {
    if (reportDefect) {
      handset_.Defect("use of handle " + text() + " of " + it->second.owner->fileName + " by " +
                          caller->fileName,
                      call);
    }
    return nullptr;
  }
  return it->second.object;
}

bool Kernel::CloseHandleValue(HANDLE handle, const char* call) {
  // A null handle names nothing: closing one is a wrong call, not an empty one. (A wait on an
  // empty handle fails quietly, as the device's does: the stop event of a lock may be empty.)
  if (handle == nullptr) {
    handset_.Defect("close of a null handle", call);
    return false;
  }
  std::uint32_t value = HandleValue(handle);
  // Caught before Resolve, which would report the same value as a use of a closed handle. A value
  // never issued goes on to Resolve and is reported there.
  if (handles_.count(value) == 0 && Issued(value)) {
    handset_.Defect("handle h" + std::to_string(value) + " closed twice", call);
    return false;
  }
  auto object = Resolve(handle, call);
  if (!object) return false;
  Thread* current = Current();
  for (Thread* thread : live_) {
    if (thread == current || thread->state != ThreadState::Blocked) continue;
    // Compares handle values, not objects: a thread waiting on the same object through another
    // handle is not reported.
    if (std::find(thread->waitHandles.begin(), thread->waitHandles.end(), value) !=
        thread->waitHandles.end()) {
      handset_.Defect("handle h" + std::to_string(value) + " closed while thread " +
                          std::to_string(thread->id) + " waits through it",
                      call);
    }
  }
  handles_.erase(value);
  return true;
}

std::shared_ptr<Object> Kernel::FindNamed(std::u16string_view name) const {
  auto it = names_.find(std::u16string(name));
  if (it == names_.end()) return nullptr;
  // The table holds weak references, so a name whose object is gone gives null, just like an
  // unknown name.
  return it->second.lock();
}

// Giving a name already in the table to another object makes later lookups find the newer one.
void Kernel::Name(const std::shared_ptr<Object>& object, std::u16string name) {
  object->name = name;
  names_[std::move(name)] = object;
}

std::size_t Kernel::OpenHandles(const Process& process) const {
  std::size_t count = 0;
  for (const auto& [value, entry] : handles_) {
    // Counts by owner, not maker, and two handles to one object count as two.
    if (entry.owner == &process) ++count;
  }
  return count;
}

}  // namespace sim
