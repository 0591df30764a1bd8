// Window cases: finding windows, replacing a window's procedure and forwarding to the old one,
// all within one process.
#include "conformance/table.h"

namespace conformance {
namespace {

constexpr UINT kProbe = 0x8001;  // a message of the application's own range
const WCHAR* const kClass = TEXT("MorwickConformance.Window");

// What the procedures last saw; they run on the case's own thread.
struct Seen {
  HWND window = nullptr;
  UINT message = 0;
  long long wParam = 0;
  long long lParam = 0;
  int calls = 0;
};
Seen original;
Seen replacement;
WNDPROC saved = nullptr;

void Note(Seen& seen, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  seen.window = window;
  seen.message = message;
  seen.wParam = static_cast<long long>(wParam);
  seen.lParam = static_cast<long long>(lParam);
  ++seen.calls;
}

LRESULT CALLBACK OriginalProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kProbe) return PassToDefault(window, message, wParam, lParam);
  Note(original, window, message, wParam, lParam);
  return -123;
}

// Forwards to the procedure it replaced and changes the answer, as a subclassing procedure does.
LRESULT CALLBACK ReplacementProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message != kProbe) return PassToDefault(window, message, wParam, lParam);
  Note(replacement, window, message, wParam, lParam);
  return CallWindowProcW(saved, window, message, wParam + 1, lParam) - 1000;
}

UINT RegisterProbeClass() {
  WNDCLASSW windowClass{};
  windowClass.lpfnWndProc = OriginalProc;
  windowClass.lpszClassName = kClass;
  return RegisterClassW(&windowClass);
}

HWND CreateProbeWindow(const WCHAR* title) {
  return CreateWindowExW(0, kClass, title, 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

void WindowFind() {
  Record("register", RegisterProbeClass() != 0);
  SetLastError(0);
  Record("register_again", RegisterProbeClass());
  Record("register_again_error", GetLastError());
  HWND first = CreateProbeWindow(TEXT("First"));
  Record("created", first != nullptr);
  Record("by_class_and_title", FindWindowW(kClass, TEXT("First")) == first);
  Record("by_class_alone", FindWindowW(kClass, nullptr) == first);
  Record("other_title", FindWindowW(kClass, TEXT("Other")) == nullptr);
  // Class names and titles compare without regard to case.
  Record("title_case_differs", FindWindowW(kClass, TEXT("FIRST")) == first);
  Record("class_case_differs", FindWindowW(TEXT("MORWICKCONFORMANCE.WINDOW"), nullptr) == first);
  Record("unknown_class", FindWindowW(TEXT("MorwickConformance.None"), nullptr) == nullptr);

  HWND second = CreateProbeWindow(TEXT("Second"));
  Record("second_by_title", FindWindowW(kClass, TEXT("Second")) == second);
  Record("first_still_by_title", FindWindowW(kClass, TEXT("First")) == first);
  // Windows are searched from the top of the stack, where a new window goes.
  HWND any = FindWindowW(kClass, nullptr);
  Record("by_class_alone_of_two", any == second ? "newest" : any == first ? "oldest" : "none");

  Record("destroy_second", DestroyWindow(second));
  Record("after_destroy_finds_first", FindWindowW(kClass, nullptr) == first);
  Record("destroy_first", DestroyWindow(first));
  Record("after_destroy_none", FindWindowW(kClass, nullptr) == nullptr);
}

void WindowProcedure() {
  HWND window = CreateProbeWindow(TEXT("Procedure"));
  Record("get_original",
         GetWindowLongW(window, GWL_WNDPROC) == reinterpret_cast<LONG_PTR>(&OriginalProc));
  Record("send_original", SendMessageW(window, kProbe, 5, 6));
  Record("original_calls", original.calls);

  LONG_PTR previous =
      SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&ReplacementProc));
  Record("set_returns_original", previous == reinterpret_cast<LONG_PTR>(&OriginalProc));
  Record("get_replacement",
         GetWindowLongW(window, GWL_WNDPROC) == reinterpret_cast<LONG_PTR>(&ReplacementProc));
  saved = reinterpret_cast<WNDPROC>(previous);

  // Arguments and results pass through unchanged, both ways.
  original = {};
  replacement = {};
  Record("send_through_replacement", SendMessageW(window, kProbe, 0x12345678, -5));
  Record("replacement_saw_window", replacement.window == window);
  Record("replacement_saw_wparam", replacement.wParam);
  Record("replacement_saw_lparam", replacement.lParam);
  Record("original_saw_window", original.window == window);
  Record("original_saw_message", original.message);
  Record("original_saw_wparam", original.wParam);
  Record("original_saw_lparam", original.lParam);

  original = {};
  Record("call_direct", CallWindowProcW(saved, window, kProbe, 0x7FFFFFFF, -2147483647 - 1));
  Record("call_direct_wparam", original.wParam);
  Record("call_direct_lparam", original.lParam);

  LONG_PTR restored = SetWindowLongW(window, GWL_WNDPROC, previous);
  Record("restore_returns_replacement", restored == reinterpret_cast<LONG_PTR>(&ReplacementProc));
  replacement = {};
  Record("send_restored", SendMessageW(window, kProbe, 1, 2));
  Record("replacement_left_out", replacement.calls);
  DestroyWindow(window);
}

// Windows answers 1400 for a window that is gone; Wine 8 answers 5. Either is the answer for a
// window that no longer exists; a call that succeeded, or any other error, is not.
const char* GoneError() {
  DWORD error = GetLastError();
  if (error == ERROR_INVALID_WINDOW_HANDLE || error == ERROR_ACCESS_DENIED) return "window_gone";
  return error == 0 ? "none" : "other";
}

void WindowDestroyed() {
  HWND window = CreateProbeWindow(TEXT("Destroyed"));
  DestroyWindow(window);
  SetLastError(0);
  Record("get", GetWindowLongW(window, GWL_WNDPROC));
  Record("get_error", GoneError());
  SetLastError(0);
  Record("set", SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&OriginalProc)));
  Record("set_error", GoneError());
  original = {};
  Record("send", SendMessageW(window, kProbe, 1, 2));
  Record("send_reached", original.calls);
  SetLastError(0);
  Record("destroy_again", DestroyWindow(window));
  Record("destroy_again_error", GoneError());
}

constexpr Case kWindowCases[] = {
    {"window.find", WindowFind},
    {"window.procedure", WindowProcedure},
    {"window.destroyed", WindowDestroyed},
};

}  // namespace

std::span<const Case> WindowCases() {
  return kWindowCases;
}

}  // namespace conformance
