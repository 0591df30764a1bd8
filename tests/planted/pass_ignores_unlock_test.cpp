// The program built with a wake pass that puts the screen out after the clock whenever the phone
// still reads locked, even after its unlock's wake request (Plant::kPassIgnoresUnlock).
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {
TEST(PassIgnoresUnlock, BreaksWakePassesUnderEverySeed) {
  const Scenario scenario = ParseText(kUnlockDuringThePass);
  Hunt hunt = Explore(scenario, "wake-passes", 20, 0, kUnlockDuringThePass);
  EXPECT_EQ(hunt.failing.size(), 20u) << "the pass asks for screen off after the wake request";
  ASSERT_TRUE(hunt.first);
  EXPECT_THAT(DetailOf(*hunt.first, "wake-passes"),
              testing::HasSubstr("after the unlock's wake request"));
  ExpectExactReplay(scenario, *hunt.first, kUnlockDuringThePass);
}

}  // namespace
}  // namespace planted_hunt
