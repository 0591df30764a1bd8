#pragma once
// What the two link watchers share: how often they look and how long a quiet link must stay
// quiet before it is shut down.
#include "platform/platform.h"

namespace net {

inline constexpr DWORD kPollIntervalMs = 1000;
// Strictly more than this many milliseconds without a counter change is idle.
inline constexpr DWORD kIdleAfterMs = 3000;

}  // namespace net
