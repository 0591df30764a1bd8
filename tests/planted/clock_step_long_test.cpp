// The program built with a wake pass that waits for the clock in 1200 ms steps
// (Plant::kClockStepLong): the checker knows the 120 ms step from the system's own rule, so the
// long wait during a lock, and the watcher that outlives its unlock by more than one step, show.
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {

// A wake while locked shows the clock; the unlock comes while it is up, in the third long step.
constexpr const char* kWakeWhileLocked = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0    phone start
1    run "\Windows\Morwick.exe" /keylock
5    lock
15   wake
18   unlock
30   end
)";

TEST(ClockStepLong, BreaksResidentQuietAndWatchersEndedUnderEverySeed) {
  const Scenario scenario = ParseText(kWakeWhileLocked);
  Hunt hunt = Explore(scenario, "resident-quiet", 20, 0, kWakeWhileLocked);
  EXPECT_EQ(hunt.failing.size(), 20u) << "every wake pass waits in the long steps";
  ASSERT_TRUE(hunt.first);
  EXPECT_THAT(DetailOf(*hunt.first, "resident-quiet"), testing::HasSubstr("1200"));
  // The pass the unlock cut ends only at the end of its long step.
  EXPECT_THAT(DetailOf(*hunt.first, "watchers-ended"), testing::HasSubstr("one clock step"));
  ExpectExactReplay(scenario, *hunt.first, kWakeWhileLocked);
}

}  // namespace
}  // namespace planted_hunt
