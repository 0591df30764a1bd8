#pragma once
// The platform's names for the calls the tables make, on both builds: the real Win32 headers
// under MinGW, our own platform/ declarations on the simulated handset.
#ifdef _WIN32
#include "conformance/win32_shim.h"
#else
#include "platform/platform.h"

// Our platform declares no default window procedure; the cases' procedures answer 0 to any
// message but their own.
inline LRESULT PassToDefault(HWND, UINT, WPARAM, LPARAM) {
  return 0;
}
#endif
