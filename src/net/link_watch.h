#pragma once
// What the two link watchers share: how often they look, and the idle rule, which says when a
// quiet link may be shut down.
#include "platform/platform.h"

namespace morwick::net {

inline constexpr DWORD kPollIntervalMs = 1000;
// Strictly more than this many milliseconds without a counter change is idle.
inline constexpr DWORD kIdleAfterMs = 3000;

// The idle rule over a link's packet counters. Each poll reads the tick count, then the
// counters: the link is idle when they are as the last poll left them and the tick count
// read before them lies strictly more than kIdleAfterMs past the last change; a change starts
// the quiet time afresh from a tick count read after them. Tick counts are subtracted modulo
// 2^32, so the count wrapping round changes nothing.
class IdleRule {
 public:
  // `now`: the tick count when the watch starts, which counts as the last change.
  explicit IdleRule(DWORD now) : changedAt_(now) {}

  // Whether the quiet time has run out by `now`, the tick count read before the counters.
  bool QuietLongEnough(DWORD now) const {
    return static_cast<DWORD>(now - changedAt_) > kIdleAfterMs;
  }
  // Takes this poll's counters; true when either moved since the last poll (the first poll
  // compares with 0, as the counters of a link just brought up read).
  bool CountersMoved(DWORD sent, DWORD received) {
    if (sent == sent_ && received == received_) return false;
    sent_ = sent;
    received_ = received;
    return true;
  }
  // After a change: the quiet time runs from `now`, read after the counters.
  void Restart(DWORD now) { changedAt_ = now; }

 private:
  DWORD changedAt_;
  DWORD sent_ = 0;
  DWORD received_ = 0;
};

}  // namespace morwick::net
