#pragma once
// The basic types, from the SDK. A Windows build puts win32/ before the repository root on the
// include path, so "platform/..." names these headers and not the simulated handset's.
#include <cstddef>
#include <cstdint>

#include "platform/sdk.h"

static_assert(sizeof(WCHAR) == 2, "text is UTF-16");
static_assert(sizeof(DWORD) == 4 && sizeof(BOOL) == 4 && sizeof(LONG) == 4);
static_assert(sizeof(void*) == 4, "the handset is 32-bit: build with the i686 compiler");
static_assert(sizeof(WPARAM) == 4 && sizeof(LPARAM) == 4 && sizeof(LRESULT) == 4);

#include "platform/text.h"
