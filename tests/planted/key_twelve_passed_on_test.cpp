// The program built with a keypad family that ends at key 11 (Plant::kKeyTwelvePassedOn): the
// checker knows the family from the handset's own rule, so it sees key 12 reach the phone
// application although the options drop it.
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {

constexpr const char* kKeys = R"(
0    phone start
1    run "\Windows\Morwick.exe" /keylock
2    key 1
3    key 11
4    key 12
6    end
)";

TEST(KeyTwelvePassedOn, BreaksKeypadDroppedUnderEverySeed) {
  const Scenario scenario = ParseText(kKeys);
  Hunt hunt = Explore(scenario, "keypad-dropped", 20, 0, kKeys);
  EXPECT_EQ(hunt.failing.size(), 20u) << "key 12 reaches the phone application every time";
  ASSERT_TRUE(hunt.first);
  EXPECT_THAT(DetailOf(*hunt.first, "keypad-dropped"), testing::HasSubstr("wParam 786433"));
  ExpectExactReplay(scenario, *hunt.first, kKeys);
}

}  // namespace
}  // namespace planted_hunt
