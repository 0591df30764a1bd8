// The idle rule both link watchers keep, on its own: strictly more than 3000 ms of unchanged
// counters, by tick counts that may wrap round.
#include "net/link_watch.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

constexpr DWORD kWrapsSoon = 0xFFFFFFFFu - 1000;  // the tick count wraps 1001 ms later

struct QuietCase {
  const char* name;
  DWORD start;
  DWORD elapsed;
  bool idle;
};

TEST(IdleRuleAlone, IdleOnlyStrictlyPastThreeSecondsAcrossTheTickWrap) {
  const QuietCase cases[] = {
      {"at once", 5000, 0, false},
      {"a poll short", 5000, 2000, false},
      {"at 3000 ms", 5000, 3000, false},
      {"at 3001 ms", 5000, 3001, true},
      {"long after", 5000, 600000, true},
      {"before the wrap, its deadline after it", kWrapsSoon, 500, false},
      {"at 3000 ms across the wrap", kWrapsSoon, 3000, false},
      {"at 3001 ms across the wrap", kWrapsSoon, 3001, true},
      {"started at the last tick, 3001 ms on", 0xFFFFFFFFu, 3001, true},
      {"started at 0 after a wrap, 3000 ms on", 0, 3000, false},
  };
  for (const QuietCase& c : cases) {
    SCOPED_TRACE(c.name);
    const morwick::net::IdleRule rule(c.start);
    EXPECT_EQ(rule.QuietLongEnough(static_cast<DWORD>(c.start + c.elapsed)), c.idle);
  }
}

TEST(IdleRuleAlone, AChangeInEitherCounterStartsTheQuietTimeAfresh) {
  morwick::net::IdleRule rule(kWrapsSoon);
  // A link just brought up reads 0 and 0: no change from the start.
  EXPECT_FALSE(rule.CountersMoved(0, 0));
  EXPECT_TRUE(rule.CountersMoved(1, 0));
  rule.Restart(kWrapsSoon + 2000);  // 0x...F7CF: before the wrap
  EXPECT_FALSE(rule.CountersMoved(1, 0));
  EXPECT_FALSE(rule.QuietLongEnough(static_cast<DWORD>(kWrapsSoon + 5000)));  // 3000 ms on
  EXPECT_TRUE(rule.QuietLongEnough(static_cast<DWORD>(kWrapsSoon + 5001)));   // 3001 ms on
  EXPECT_TRUE(rule.CountersMoved(1, 7));
  EXPECT_FALSE(rule.CountersMoved(1, 7));
  // The same readings again are no change, even much later.
  rule.Restart(100);
  EXPECT_FALSE(rule.CountersMoved(1, 7));
  EXPECT_TRUE(rule.QuietLongEnough(3101));
}

}  // namespace
