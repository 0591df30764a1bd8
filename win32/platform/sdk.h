#pragma once
// The Windows SDK's headers, in one place and one order for the whole program.
#ifndef UNICODE
#define UNICODE
#endif
#ifndef _UNICODE
#define _UNICODE
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// Desktop Windows declares a SetSystemPowerState of two arguments; the handset's takes three
// (platform/power.h). The desktop's declaration is moved aside under another name.
#define SetSystemPowerState DesktopSetSystemPowerState
#include <windows.h>
#undef SetSystemPowerState

#include <iphlpapi.h>
#include <ntddndis.h>
#include <ras.h>
#include <raserror.h>
