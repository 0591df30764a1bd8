// The window manager's platform calls.
#include "platform/window.h"
#include "sim/kernel/call.h"
#include "sim/mishap.h"
#include "sim/trace_names.h"
#include "sim/windows/windows.h"

using sim::Call;
using sim::HandleArg;
using sim::Json;
using sim::TextArg;

namespace {

constexpr DWORD ERROR_CANNOT_FIND_WND_CLASS = 1407;
constexpr DWORD ERROR_CLASS_ALREADY_EXISTS = 1410;
constexpr DWORD ERROR_INVALID_INDEX = 1413;

// FindWindowW can reach the window manager through its Call because its arguments are plain text.
// The other calls here need WindowArg or ProcArg to build the Call's arguments, before there is a
// Call to ask, so they go through CurrentWindows.
sim::Windows& WindowsOf(Call& c) {
  return c.handset().Get<sim::Windows>();
}

sim::Windows& CurrentWindows() {
  return sim::Windows::OfCurrentThread();
}

sim::CallTexts Strings(std::initializer_list<LPCWSTR> texts) {
  return sim::CallTexts(texts);
}

WNDPROC AsProc(LONG_PTR value) {
  return reinterpret_cast<WNDPROC>(value);
}
LONG_PTR AsLong(WNDPROC proc) {
  return reinterpret_cast<LONG_PTR>(proc);
}

// A call that names a window of the handset's own software from another process can find it
// gone: its application may end at any moment, and a seed chooses the moment before the call.
void MayEndOwner(Call& c, sim::Windows& windows, HWND window) {
  // Alive comes first, so the fault is asked about only for a window that is still there.
  if (!windows.Alive(window) || !c.handset().faults().Happens(sim::Mishap::kWindowGone)) return;
  // EndOwnerNow can refuse, for instance when the window belongs to the caller's own process. The
  // mishap is noted only if the owner really ended.
  if (windows.EndOwnerNow(c.thread(), window)) {
    sim::NoteMishap(c.handset(), sim::Mishap::kWindowGone,
                    sim::Json{{"window", windows.WindowArg(window)}, {"call", c.name()}});
  }
}

}  // namespace

HWND FindWindowW(LPCWSTR className, LPCWSTR windowName) {
  Call c(sim::call::FindWindowW, sim::Args{TextArg(className), TextArg(windowName)},
         Strings({className, windowName}));
  auto& windows = WindowsOf(c);
  // As in the other calls here, an injected failure is settled before the window manager is
  // searched or changed, so a call that fails this way leaves no half-done work behind.
  if (c.Failing()) return c.Fail<HWND>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  HWND found = windows.Find(className, windowName);
  return c.Return(found, windows.WindowArg(found));
}

LONG_PTR GetWindowLongW(HWND window, int index) {
  auto& windows = CurrentWindows();
  Call c(sim::call::GetWindowLongW, sim::Args{windows.WindowArg(window), index});
  if (c.Failing()) return c.Fail<LONG_PTR>(0, ERROR_ACCESS_DENIED, 0);
  MayEndOwner(c, windows, window);
  // The lookup has to follow MayEndOwner, which may just have ended the window's process. A
  // pointer fetched before it could describe a window that is no longer alive.
  sim::Window* w = windows.Alive(window);
  if (!w) return c.Fail<LONG_PTR>(0, ERROR_INVALID_WINDOW_HANDLE, 0);
  if (index != GWL_WNDPROC) return c.Fail<LONG_PTR>(0, ERROR_INVALID_INDEX, 0);
  // Records for the calling process whose code this procedure is. When the process later passes
  // the value to CallWindowProcW, OwnerOf finds that owner instead of taking the code for the
  // caller's own.
  windows.HandedOut(c.process(), w->proc, w->procOwners[w->proc].get());
  return c.Return(AsLong(w->proc), windows.ProcArg(w->proc));
}

LONG_PTR SetWindowLongW(HWND window, int index, LONG_PTR newValue) {
  auto& windows = CurrentWindows();
  // Only for GWL_WNDPROC is the new value a procedure and shown by its trace number. With another
  // index it is shown as the bare number, and the call is refused further down.
  sim::TraceArg shown =
      index == GWL_WNDPROC ? windows.ProcArg(AsProc(newValue)) : sim::TraceArg(newValue);
  Call c(sim::call::SetWindowLongW, sim::Args{windows.WindowArg(window), index, shown});
  if (c.Failing()) return c.Fail<LONG_PTR>(0, ERROR_ACCESS_DENIED, 0);
  MayEndOwner(c, windows, window);
  sim::Window* w = windows.Alive(window);
  if (!w) return c.Fail<LONG_PTR>(0, ERROR_INVALID_WINDOW_HANDLE, 0);
  if (index != GWL_WNDPROC) return c.Fail<LONG_PTR>(0, ERROR_INVALID_INDEX, 0);
  // A window without a procedure could not take its next message.
  if (newValue == 0) return c.Fail<LONG_PTR>(0, ERROR_INVALID_PARAMETER, 0);
  WNDPROC proc = AsProc(newValue);
  // OwnerOf gets no window here, so the owner is the one handed out to this process with the
  // procedure, or else the process itself. Say B replaces A's procedure with its own: the new one
  // is recorded as B's and the old one is handed to B as A's. When B puts the old one back, it is
  // recorded as A's again.
  w->procOwners[proc] = sim::Hold(windows.OwnerOf(c.process(), nullptr, proc));
  WNDPROC previous = w->proc;
  w->proc = proc;
  // The entry for the replaced procedure stays in procOwners, so its owner can still be looked up
  // after the replacement.
  windows.HandedOut(c.process(), previous, w->procOwners[previous].get());
  return c.Return(AsLong(previous), windows.ProcArg(previous));
}

LRESULT CallWindowProcW(WNDPROC previous, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& windows = CurrentWindows();
  Call c(sim::call::CallWindowProcW,
         sim::Args{windows.ProcArg(previous), windows.WindowArg(window), message, wParam, lParam});
  if (c.Failing()) return c.Fail<LRESULT>(0, ERROR_INVALID_PARAMETER, 0);
  // A null procedure counts as a successful call with result 0, not as a failure.
  if (!previous) return c.Return<LRESULT>(0, 0);
  // The window need not exist any more: the procedure is called all the same.
  sim::Process* owner = windows.OwnerOf(c.process(), windows.Any(window), previous);
  // The call's name goes along so that a defect found by RunProc, code of an ended process, is
  // reported against this call.
  LRESULT result =
      windows.RunProc(c.thread(), previous, owner, window, message, wParam, lParam, c.name());
  return c.Return(result, result);
}

LRESULT SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto& windows = CurrentWindows();
  Call c(sim::call::SendMessageW, sim::Args{windows.WindowArg(window), message, wParam, lParam});
  if (c.Failing()) return c.Fail<LRESULT>(0, ERROR_NOT_ENOUGH_MEMORY, 0);
  MayEndOwner(c, windows, window);
  sim::Window* w = windows.Alive(window);
  if (!w) return c.Fail<LRESULT>(0, ERROR_INVALID_WINDOW_HANDLE, 0);
  // A window of the calling thread has its procedure run at once, on this stack. For another
  // thread's window the message goes into that thread's sent queue, and the caller blocks until it
  // is answered.
  LRESULT result = w->thread.get() == &c.thread()
                       ? windows.Deliver(c.thread(), *w, message, wParam, lParam)
                       : windows.SendAcross(c.thread(), *w, message, wParam, lParam);
  return c.Return(result, result);
}

UINT RegisterClassW(const WNDCLASSW* windowClass) {
  auto& windows = CurrentWindows();
  // The trace arguments are built before the parameters are checked, so a null class pointer must
  // not be read here. It is shown as null and refused below.
  Json shown = nullptr;
  if (windowClass) {
    shown = Json{{"lpfnWndProc", windows.ProcArg(windowClass->lpfnWndProc)},
                 {"lpszClassName", TextArg(windowClass->lpszClassName)}};
  }
  Call c(sim::call::RegisterClassW, Json::array({shown}),
         Strings({windowClass ? windowClass->lpszClassName : nullptr}));
  if (c.Failing()) return c.Fail<UINT>(0, ERROR_NOT_ENOUGH_MEMORY, 0);
  if (!windowClass || !windowClass->lpszClassName || !windowClass->lpfnWndProc) {
    return c.Fail<UINT>(0, ERROR_INVALID_PARAMETER, 0);
  }
  // The class is filed under c.process(), the same key CreateWindowExW searches with, so one
  // process does not find another's classes. A result of 0 means this process has already
  // registered the name.
  UINT atom =
      windows.RegisterClass(c.process(), windowClass->lpszClassName, windowClass->lpfnWndProc);
  if (atom == 0) return c.Fail<UINT>(0, ERROR_CLASS_ALREADY_EXISTS, 0);
  return c.Return(atom, atom);
}

HWND CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x,
                     int y, int width, int height, HWND parent, HANDLE menu, HINSTANCE instance,
                     LPVOID parameter) {
  auto& windows = CurrentWindows();
  Call c(sim::call::CreateWindowExW,
         sim::Args{exStyle, TextArg(className), TextArg(windowName), style, x, y, width, height,
                   windows.WindowArg(parent), HandleArg(menu), HandleArg(instance),
                   sim::PtrArg(parameter, "ptr")},
         Strings({className, windowName}));
  if (c.Failing()) return c.Fail<HWND>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  // A null class name skips the search and ends in the same error as an unknown class.
  const sim::Windows::WindowClass* found =
      className ? windows.FindClass(c.process(), className) : nullptr;
  if (!found) return c.Fail<HWND>(nullptr, ERROR_CANNOT_FIND_WND_CLASS, nullptr);
  // A null parent is allowed and makes a top-level window, the only kind FindWindowW can find.
  if (parent && !windows.Alive(parent)) {
    return c.Fail<HWND>(nullptr, ERROR_INVALID_WINDOW_HANDLE, nullptr);
  }
  // The window is the calling thread's, whoever's code made it.
  HWND made =
      windows.Create(*c.thread().process, c.thread(), className, windowName ? windowName : u"",
                     parent, found->proc, found->owner, false);
  return c.Return(made, windows.WindowArg(made));
}

BOOL DestroyWindow(HWND window) {
  auto& windows = CurrentWindows();
  Call c(sim::call::DestroyWindow, sim::Args{windows.WindowArg(window)});
  if (c.Failing()) return c.Fail(FALSE, ERROR_ACCESS_DENIED, FALSE);
  sim::Window* w = windows.Alive(window);
  // The window is still alive while its procedure handles the destroy messages. Without the test
  // of destroying, a procedure that calls DestroyWindow again from there would start the
  // destruction anew.
  if (!w || w->destroying) return c.Fail(FALSE, ERROR_INVALID_WINDOW_HANDLE, FALSE);
  // Only the thread that owns a window may destroy it.
  if (w->thread.get() != &c.thread()) return c.Fail(FALSE, ERROR_ACCESS_DENIED, FALSE);
  // Both destroy messages are delivered before this returns, so the window's procedure runs inside
  // the call.
  windows.Destroy(c.thread(), *w);
  return c.Return(TRUE, TRUE);
}
