#pragma once
// Every platform declaration the program uses: the SDK's, and the handset's where the SDK has
// none.
#include "platform/file.h"
#include "platform/interlocked.h"
#include "platform/iphlpapi.h"
#include "platform/kernel.h"
#include "platform/ndisuio.h"
#include "platform/nled.h"
#include "platform/power.h"
#include "platform/program.h"
#include "platform/ras.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "platform/types.h"
#include "platform/window.h"
