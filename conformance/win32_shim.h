#pragma once
// The handset's names that 64-bit Win32 spells differently, mapped onto Win32.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

// EventModify is the handset's one entry point for set, reset and pulse.
constexpr DWORD EVENT_PULSE = 1;
constexpr DWORD EVENT_RESET = 2;
constexpr DWORD EVENT_SET = 3;

#include "win32/handset/event_modify.h"

inline BOOL EventModify(HANDLE event, DWORD function) {
  return DesktopEventModify(event, function);
}

// The handset is 32-bit: there a window procedure fits the 32-bit calls. 64-bit Windows
// refuses index -4 through them (1413), so the pointer-sized calls stand in.
#undef GetWindowLongW
#undef SetWindowLongW
#define GetWindowLongW GetWindowLongPtrW
#define SetWindowLongW SetWindowLongPtrW
#ifndef GWL_WNDPROC
#define GWL_WNDPROC GWLP_WNDPROC
#endif

inline LRESULT PassToDefault(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(window, message, wParam, lParam);
}
