#pragma once
// Window manager: all in the SDK.
#include "platform/types.h"

static_assert(GWL_WNDPROC == -4);
static_assert(MB_OK == 0 && MB_OKCANCEL == 1 && MB_ICONHAND == 0x10 && MB_ICONQUESTION == 0x20 &&
              MB_ICONASTERISK == 0x40 && IDOK == 1 && IDCANCEL == 2);
