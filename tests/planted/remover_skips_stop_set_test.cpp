// The program built with a remover that leaves the stop event of a lock in force to the resident
// instance (Plant::kRemoverSkipsStopSet).
#include "planted/planted_hunt.h"

namespace planted_hunt {
namespace {
TEST(RemoverSkipsStopSet, BreaksRemoverStopSetUnderEverySeed) {
  const Scenario scenario = ParseText(kRemovalDuringALock);
  Hunt hunt = Explore(scenario, "remover-stop-set", 20, 0, kRemovalDuringALock);
  EXPECT_EQ(hunt.failing.size(), 20u) << "the remover never sets the lock's stop event";
  ASSERT_TRUE(hunt.first);
  ExpectExactReplay(scenario, *hunt.first, kRemovalDuringALock);
}

}  // namespace
}  // namespace planted_hunt
