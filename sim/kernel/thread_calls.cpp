// Threads, time, processes, the module name and the heap.
#include <cstdlib>
#include <cstring>

#include "platform/kernel.h"
#include "platform/program.h"
#include "sim/kernel/call.h"
#include "sim/kernel/heap.h"
#include "sim/trace_names.h"

using sim::Call;
using sim::HandleArg;
using sim::Json;
using sim::TextArg;

HANDLE CreateThread(LPVOID securityAttributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                    LPVOID parameter, DWORD creationFlags, DWORD* threadId) {
  Call c(sim::call::CreateThread,
         sim::Args{sim::PtrArg(securityAttributes, "ptr"), stackSize,
                   sim::PtrArg(reinterpret_cast<const void*>(start), "routine"),
                   sim::PtrArg(parameter, "ptr"), creationFlags, sim::PtrArg(threadId, "out")});
  if (c.Failing() || !start) return c.Fail<HANDLE>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  // The routine and its parameter are captured by value, since the body runs after this frame may
  // be gone. What the routine returns becomes the thread's exit code in Kernel::RunThread.
  auto thread = c.kernel().NewThread(
      c.owner(), [start, parameter] { return start(parameter); }, &c.process());
  if (threadId) *threadId = thread->id;
  auto value = c.kernel().AddHandle(c.owner(), thread);
  return c.Return(sim::MakeHandle(value), HandleArg(sim::MakeHandle(value)));
}

// Ends the thread by unwinding it: the exception travels up through the program's own frames,
// running their destructors, until Kernel::RunThread catches it and takes the exit code from it.
// The inner scope completes the Call first, so it is destroyed in normal flow and not during the
// unwinding.
void ExitThread(DWORD exitCode) {
  {
    Call c(sim::call::ExitThread, sim::Args{exitCode});
    c.Return(0, nullptr);
  }
  throw sim::ThreadExit{exitCode};
}

// Until the thread is finished the caller reads STILL_ACTIVE, so a thread that itself exits with
// that value cannot be told from a running one.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  Call c(sim::call::GetExitCodeThread, sim::Args{HandleArg(thread), sim::PtrArg(exitCode, "out")});
  auto object = sim::ResolveAs(c, thread, sim::ObjectKind::Thread);
  if (!object || !exitCode) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  auto& t = static_cast<sim::Thread&>(*object);
  *exitCode = t.state == sim::ThreadState::Finished ? t.exitCode : STILL_ACTIVE;
  // The call was traced on entry with only the out pointer, so the value written through it is
  // added now.
  c.AddArgObject({{"exitCode", *exitCode}});
  return c.Return(TRUE, TRUE);
}

void Sleep(DWORD milliseconds) {
  Call c(sim::call::Sleep, sim::Args{milliseconds});
  // The Call stays open across the sleep, so its return is recorded at the virtual time of waking.
  // If the thread is killed meanwhile, ThreadKilled leaves from here and the return below is
  // skipped.
  c.kernel().SleepFor(c.thread(), milliseconds);
  c.Return(0, nullptr);
}

DWORD GetTickCount() {
  Call c(sim::call::GetTickCount, sim::Args{});
  DWORD tick = c.handset().TickCount();
  return c.Return(tick, tick);
}

BOOL CreateProcessW(LPCWSTR applicationName, LPWSTR commandLine, LPVOID processAttributes,
                    LPVOID threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    LPVOID environment, LPCWSTR currentDirectory, STARTUPINFOW* startupInfo,
                    PROCESS_INFORMATION* processInformation) {
  auto ptr = [](const void* p) { return sim::PtrArg(p); };
  const sim::CallTexts strings{applicationName};
  Call c(sim::call::CreateProcessW,
         sim::Args{TextArg(applicationName), TextArg(commandLine), ptr(processAttributes),
                   ptr(threadAttributes), inheritHandles, creationFlags, ptr(environment),
                   TextArg(currentDirectory), ptr(startupInfo), ptr(processInformation)},
         strings);
  if (c.Failing()) return c.Fail(FALSE, ERROR_NOT_ENOUGH_MEMORY, FALSE);
  if (!applicationName || !processInformation) return c.Fail(FALSE, ERROR_INVALID_PARAMETER, FALSE);
  auto& hs = c.handset();
  sim::Process* started = hs.kernel().Start(applicationName, commandLine ? commandLine : u"");
  if (!started) return c.Fail(FALSE, ERROR_FILE_NOT_FOUND, FALSE);
  // Start gives a plain pointer, but a handle needs shared ownership, so the owning pointer is
  // looked up in the handset's list.
  std::shared_ptr<sim::Process> process;
  // The newest process is the one just started.
  for (auto it = hs.Processes().rbegin(); it != hs.Processes().rend() && !process; ++it) {
    if (it->get() == started) process = *it;
  }
  auto processHandle = sim::MakeHandle(hs.kernel().AddHandle(c.owner(), process));
  // The first thread in the list is the process's main thread. The caller gets a handle of its own
  // for it, separate from the process handle, and each has to be closed.
  auto threadHandle = sim::MakeHandle(hs.kernel().AddHandle(c.owner(), started->threads.front()));
  processInformation->hProcess = processHandle;
  processInformation->hThread = threadHandle;
  processInformation->dwProcessId = started->id;
  processInformation->dwThreadId = started->threads.front()->id;
  c.AddArgObject({{"hProcess", HandleArg(processHandle)}, {"hThread", HandleArg(threadHandle)}});
  return c.Return(TRUE, TRUE);
}

BOOL TerminateProcess(HANDLE process, UINT exitCode) {
  Call c(sim::call::TerminateProcess, sim::Args{HandleArg(process), exitCode});
  auto object = sim::ResolveAs(c, process, sim::ObjectKind::Process);
  if (!object) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  auto& target = static_cast<sim::Process&>(*object);
  // A process ends once: a second attempt is refused, so the exit code it ended with is not
  // replaced.
  if (target.ended) return c.Fail(FALSE, ERROR_ACCESS_DENIED, FALSE);
  if (c.Failing()) return c.Fail(FALSE, ERROR_ACCESS_DENIED, FALSE);
  // Ending the calling thread's own process; code of it running on another process's thread
  // (a window procedure) does not end that thread.
  bool self = &target == c.thread().process;
  c.kernel().EndProcess(target, exitCode);
  // The return is recorded before the throw, because a caller ending its own process never gets
  // the result. The exception unwinds the thread to Kernel::RunThread, which takes the thread's
  // exit code from its process.
  BOOL result = c.Return(TRUE, TRUE);
  if (self) throw sim::ThreadKilled{};
  return result;
}

BOOL GetExitCodeProcess(HANDLE process, DWORD* exitCode) {
  Call c(sim::call::GetExitCodeProcess,
         sim::Args{HandleArg(process), sim::PtrArg(exitCode, "out")});
  auto object = sim::ResolveAs(c, process, sim::ObjectKind::Process);
  if (!object || !exitCode) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  auto& target = static_cast<sim::Process&>(*object);
  *exitCode = target.ended ? target.exitCode : STILL_ACTIVE;
  return c.Return(TRUE, TRUE);
}

DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size) {
  Call c(sim::call::GetModuleFileNameW,
         sim::Args{HandleArg(module), sim::PtrArg(fileName, "buffer"), size});
  if (c.Failing()) return c.Fail(DWORD{0}, ERROR_GEN_FAILURE, 0);
  if (module != nullptr || !fileName) return c.Fail(DWORD{0}, ERROR_INVALID_PARAMETER, 0);
  // No room even for the terminator: nothing written, and the buffer is too small.
  if (size == 0) return c.Fail(DWORD{0}, ERROR_INSUFFICIENT_BUFFER, 0);
  const std::u16string& path = c.process().path;
  // The size counts characters, terminator included. A path of 10 characters needs 11: with a size
  // of 10, 9 characters and the terminator are written and 10 is returned. With a size of 11 the
  // whole path fits and 10 is returned as well, so only the last error tells the two apart.
  if (path.size() + 1 > size) {
    // Cut to the buffer, terminator included, as the platform does.
    std::memcpy(fileName, path.data(), (size - 1) * sizeof(WCHAR));
    fileName[size - 1] = 0;
    return c.Fail(size, ERROR_INSUFFICIENT_BUFFER, size);
  }
  std::memcpy(fileName, path.data(), path.size() * sizeof(WCHAR));
  fileName[path.size()] = 0;
  c.thread().lastError = ERROR_SUCCESS;  // a whole name clears an earlier call's error
  auto length = static_cast<DWORD>(path.size());
  c.AddArgs(sim::Args{sim::TraceArg::Text16(path)});
  return c.Return(length, length);
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) {
  Call c(sim::call::LocalAlloc, sim::Args{flags, bytes});
  if (c.Failing()) return c.Fail<HLOCAL>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  auto& heap = c.handset().Get<sim::Heap>();
  void* block = heap.Allocate(c.process(), bytes, (flags & LMEM_ZEROINIT) != 0);
  if (!block) return c.Fail<HLOCAL>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  // The trace gets the heap's name for the block instead of its address, and LocalFree shows the
  // same block through the same lookup.
  return c.Return<HLOCAL>(block, heap.Name(block));
}

HLOCAL LocalFree(HLOCAL memory) {
  // Fetched through the current thread because the block's name is an argument of the Call, which
  // does not exist yet. This must also come before Free, while the block is still known to the
  // heap.
  auto& heap = sim::Handset::Current()->handset->Get<sim::Heap>();
  Call c(sim::call::LocalFree,
         sim::Args{memory ? sim::TraceArg(heap.Name(memory)) : sim::TraceArg(nullptr)});
  if (!memory) return c.Return<HLOCAL>(nullptr, nullptr);
  // The result runs opposite to most calls: null means freed, and a failure hands the caller's
  // pointer back. A bad pointer is also reported as a defect of the program, beyond the error
  // code.
  if (!heap.Free(c.process(), memory)) {
    c.handset().Defect("LocalFree of memory that is not a live heap block", c.name());
    return c.Fail<HLOCAL>(memory, ERROR_INVALID_HANDLE, "not freed");
  }
  return c.Return<HLOCAL>(nullptr, nullptr);
}

// Gives the records of the process whose code is running, which need not be the thread's own: the
// innermost codeStack entry comes first, and the thread's process counts only when the stack is
// empty. Null when no simulated thread is current, as on the driver or in a timer callback.
void* CurrentProcessRecords() {
  sim::Thread* thread = sim::Handset::Current();
  if (!thread) return nullptr;
  return thread->codeStack.empty() ? thread->process->records : thread->codeStack.back()->records;
}
