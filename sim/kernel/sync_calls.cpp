// Events, mutexes, waits and handles.
#include <array>
#include <utility>

#include "platform/kernel.h"
#include "sim/kernel/call.h"
#include "sim/trace_names.h"

using sim::Call;
using sim::HandleArg;
using sim::Json;
using sim::TextArg;

namespace {

constexpr DWORD ERROR_NOT_OWNER = 288;

sim::TraceArg SecurityArg(const void* attributes) {
  return sim::PtrArg(attributes);
}

// `sizeof...(I)` null arguments, to be filled in (an argument has no default value).
template <std::size_t... I>
std::array<sim::TraceArg, sizeof...(I)> NullArgs(std::index_sequence<I...>) {
  // The comma operator evaluates each index and drops it, leaving one null argument per index: 64
  // indices give an array of 64 elements.
  return {((void)I, sim::TraceArg(nullptr))...};
}

sim::CallTexts Strings(LPCWSTR name) {
  return {name};
}

// Creates or opens a named object of one kind; 183 when the name already existed.
template <class Make>
HANDLE CreateNamed(Call& c, sim::ObjectKind kind, LPCWSTR name, Make make) {
  auto& hs = c.handset();
  if (name && *name) {
    if (auto existing = hs.kernel().FindNamed(name)) {
      // The lookup takes a name and no kind, so a mutex asked for under an event's name is found
      // here and has to be refused; otherwise the caller would get a handle to the wrong type.
      if (existing->kind != kind) return c.Fail<HANDLE>(nullptr, ERROR_INVALID_HANDLE, nullptr);
      auto value = hs.kernel().AddHandle(c.owner(), existing);
      // The existing object comes back as it is: make has not run, so the initial state or
      // ownership this caller asked for is not applied. The call still succeeds, and only the last
      // error tells the caller that the object is not new.
      c.SetError(ERROR_ALREADY_EXISTS);
      return c.Return(sim::MakeHandle(value), HandleArg(sim::MakeHandle(value)));
    }
  }
  std::shared_ptr<sim::Object> object = make();
  if (name && *name) hs.kernel().Name(object, name);
  auto value = hs.kernel().AddHandle(c.owner(), object);
  // Cleared so that an ERROR_ALREADY_EXISTS left by an earlier call on this thread is not taken as
  // the answer for this new object.
  c.thread().lastError = ERROR_SUCCESS;
  return c.Return(sim::MakeHandle(value), HandleArg(sim::MakeHandle(value)));
}

}  // namespace

HANDLE CreateEventW(LPVOID securityAttributes, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  Call c(sim::call::CreateEventW,
         sim::Args{SecurityArg(securityAttributes), manualReset, initialState, TextArg(name)},
         Strings(name));
  if (c.Failing()) return c.Fail<HANDLE>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  return CreateNamed(c, sim::ObjectKind::Event, name, [&] {
    return std::make_shared<sim::EventObject>(manualReset != FALSE, initialState != FALSE);
  });
}

BOOL EventModify(HANDLE event, DWORD function) {
  Call c(sim::call::EventModify, sim::Args{HandleArg(event), function});
  auto object = sim::ResolveAs(c, event, sim::ObjectKind::Event);
  // The branches below rely on this range check: whatever is not a reset is handled as a set, so
  // no other number may get past.
  if (c.Failing() || !object || function < EVENT_PULSE || function > EVENT_SET) {
    return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  }
  auto& e = static_cast<sim::EventObject&>(*object);
  if (function == EVENT_RESET) {
    e.signaled = false;
  } else {
    // The flag goes up before Signal, which is handed only the object and has to find the new
    // state in it. A pulse lowers it again once Signal has returned, so a thread that starts
    // waiting later does not see the pulse.
    e.signaled = true;
    c.kernel().Signal(e);
    if (function == EVENT_PULSE) e.signaled = false;
  }
  return c.Return(TRUE, TRUE);
}

BOOL CloseHandle(HANDLE handle) {
  Call c(sim::call::CloseHandle, sim::Args{HandleArg(handle)});
  if (!c.kernel().CloseHandleValue(handle, c.name())) {
    return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  }
  return c.Return(TRUE, TRUE);
}

DWORD GetLastError() {
  Call c(sim::call::GetLastError, sim::Args{});
  DWORD error = c.thread().lastError;
  return c.Return(error, error);
}

void SetLastError(DWORD error) {
  Call c(sim::call::SetLastError, sim::Args{error});
  c.thread().lastError = error;
  c.Return(0, nullptr);
}

HANDLE CreateMutexW(LPVOID securityAttributes, BOOL initialOwner, LPCWSTR name) {
  Call c(sim::call::CreateMutexW,
         sim::Args{SecurityArg(securityAttributes), initialOwner, TextArg(name)}, Strings(name));
  if (c.Failing()) return c.Fail<HANDLE>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  return CreateNamed(c, sim::ObjectKind::Mutex, name, [&] {
    auto mutex = std::make_shared<sim::MutexObject>();
    if (initialOwner) mutex->Consume(c.thread());
    return mutex;
  });
}

BOOL ReleaseMutex(HANDLE mutex) {
  Call c(sim::call::ReleaseMutex, sim::Args{HandleArg(mutex)});
  auto object = sim::ResolveAs(c, mutex, sim::ObjectKind::Mutex);
  if (!object) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  auto& m = static_cast<sim::MutexObject&>(*object);
  if (m.owner != &c.thread()) return c.Fail(FALSE, ERROR_NOT_OWNER, FALSE);
  // Ownership is counted. A thread holding the mutex with a count of 2 brings it to 1 here and
  // stays the owner; its next release brings it to 0. The owner is cleared before Signal, so the
  // mutex is already free when Signal runs.
  if (--m.count == 0) {
    m.owner = nullptr;
    c.kernel().Signal(m);
  }
  return c.Return(TRUE, TRUE);
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Call c(sim::call::WaitForSingleObject, sim::Args{HandleArg(handle), milliseconds});
  // Resolved without asking for a kind, unlike the calls that use ResolveAs, since a wait accepts
  // whatever object says it is waitable.
  auto object = c.kernel().Resolve(handle, c.name());
  if (c.Failing() || !object || !object->Waitable()) {
    return c.Fail(WAIT_FAILED, ERROR_INVALID_HANDLE, WAIT_FAILED);
  }
  DWORD result =
      c.kernel().Wait(c.thread(), {object}, {sim::HandleValue(handle)}, false, milliseconds);
  return c.Return(result, result);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  // The handles as the trace shows them (64 at most), on the stack: a wait is a common call.
  constexpr std::size_t kMostShown = 64;
  auto shown = NullArgs(std::make_index_sequence<kMostShown>());
  std::size_t shownCount = 0;
  // This runs before the arguments are checked, because Call needs them for the trace, so it must
  // cope with null handles and a large count itself. A count of 100 shows 64 handles and is then
  // refused below.
  for (DWORD i = 0; handles && i < count && i < kMostShown; ++i) {
    shown[shownCount++] = HandleArg(handles[i]);
  }
  Call c(sim::call::WaitForMultipleObjects,
         sim::Args{count, sim::TraceArg::Array(shown.data(), shownCount), waitAll, milliseconds});
  if (count == 0 || count > 64 || !handles) {
    return c.Fail(WAIT_FAILED, ERROR_INVALID_PARAMETER, WAIT_FAILED);
  }
  std::vector<std::shared_ptr<sim::Object>> objects;
  std::vector<std::uint32_t> values;
  // Every handle is resolved before the wait begins, so one bad handle fails the call before
  // anything is waited on. The two lists stay parallel, with one index standing for the same
  // handle in both, and the shared pointers keep the objects alive if a handle is closed
  // meanwhile.
  for (DWORD i = 0; i < count; ++i) {
    auto object = c.kernel().Resolve(handles[i], c.name());
    if (!object || !object->Waitable()) {
      return c.Fail(WAIT_FAILED, ERROR_INVALID_HANDLE, WAIT_FAILED);
    }
    objects.push_back(std::move(object));
    values.push_back(sim::HandleValue(handles[i]));
  }
  if (c.Failing()) return c.Fail(WAIT_FAILED, ERROR_INVALID_HANDLE, WAIT_FAILED);
  DWORD result = c.kernel().Wait(c.thread(), std::move(objects), std::move(values),
                                 waitAll != FALSE, milliseconds);
  return c.Return(result, result);
}
