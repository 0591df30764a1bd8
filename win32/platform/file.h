#pragma once
// Files and device I/O: all in the SDK.
#include "platform/types.h"
