// Steps that reach a suspended handset: the keypad wakes it, unless the handset is set up with
// keys that do not; what does not wake it is held back, and the trace says so at its time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "morwick-sim/timeline.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Events;
using testing_support::RunScenarioText;

// Locked in the suspend mode at 5 s; the short time-outs suspend the handset by 20 s.
constexpr const char* kLockedAsleep = R"(0 phone start
1 run "\Windows\Morwick.exe" /keylock
5 lock
)";

// "resume@40000 by key 5", "held@40000 key 5", "delivered@40000": what became of one step,
// in order, from `from` on.
std::vector<std::string> Story(const sim::Handset& hs, std::uint64_t from) {
  std::vector<std::string> out;
  for (const auto& line : hs.trace().Lines()) {
    if (line.isCall || line.t < from) continue;
    const std::string at = "@" + std::to_string(line.t);
    if (line.name == "resume") {
      const auto by = line.fields["by"];
      out.push_back("resume" + at + (by.is_string() ? " by " + by.get<std::string>() : ""));
    } else if (line.name == "step-held") {
      out.push_back("held" + at + " " + line.fields["step"].get<std::string>());
    } else if (line.name == "phone-dispatch") {
      out.push_back("delivered" + at);
    }
  }
  return out;
}

TEST(SuspendedSteps, AKeyWakesTheHandsetAndTakesEffectAtItsTime) {
  struct Case {
    const char* step;
    const char* by;
  };
  for (const Case& c :
       {Case{"40 key 5", "key 5"}, Case{"40 unlock", "unlock"}, Case{"40 lock", "lock"}}) {
    SCOPED_TRACE(c.step);
    auto run = RunScenarioText(std::string(kLockedAsleep) + c.step + "\n50 end\n");
    const auto story = Story(*run, 40000);
    ASSERT_FALSE(story.empty());
    EXPECT_EQ(story.front(), std::string("resume@40000 by ") + c.by);
    EXPECT_TRUE(Events(*run, "step-held").empty());
    // The phone window has the step's message at its own time, not at a later wake.
    EXPECT_NE(std::find(story.begin(), story.end(), "delivered@40000"), story.end());
    EXPECT_TRUE(run->StepNotes().empty());
  }
}

TEST(SuspendedSteps, WithoutWakingKeysOrForAMessageTheStepWaitsForTheNextWake) {
  struct Case {
    const char* setup;
    const char* step;
    const char* held;
  };
  for (const Case& c :
       {Case{"keys-wake no\n", "40 key 5", "key 5"}, Case{"keys-wake no\n", "40 unlock", "unlock"},
        Case{"", "40 message 0x502 0x10001", "message 0x502 0x10001 0x0"}}) {
    SCOPED_TRACE(c.step);
    auto run =
        RunScenarioText(std::string(c.setup) + kLockedAsleep + c.step + "\n70 wake\n80 end\n");
    const auto story = Story(*run, 40000);
    ASSERT_GE(story.size(), 3u);
    EXPECT_EQ(story[0], std::string("held@40000 ") + c.held);
    // Nothing reaches the phone application until the power key wakes the handset.
    EXPECT_EQ(story[1], "resume@70000");
    EXPECT_EQ(story[2], "delivered@70000");
    ASSERT_EQ(run->StepNotes().size(), 1u);
    EXPECT_TRUE(run->StepNotes()[0].held);
    EXPECT_EQ(run->StepNotes()[0].t, 40000u);
    const std::string timeline = morwick::tool::RenderTimeline(run->trace().Lines());
    EXPECT_NE(timeline.find(std::string("00:40.000  ── scenario step held back: ") + c.held),
              std::string::npos);
  }
}

TEST(SuspendedSteps, AnAwakeHandsetIsNeitherWokenNorHeld) {
  auto run =
      RunScenarioText(std::string(kLockedAsleep) + "6 key 5\n7 message 0x502 0x10001\n9 end\n");
  EXPECT_TRUE(Events(*run, "resume").empty());
  EXPECT_TRUE(Events(*run, "step-held").empty());
}

TEST(SuspendedSteps, TheTimelineSaysWhatWokeTheHandset) {
  auto run = RunScenarioText(std::string(kLockedAsleep) + "40 key 5\n50 end\n");
  const std::string timeline = morwick::tool::RenderTimeline(run->trace().Lines());
  EXPECT_NE(timeline.find("handset resumes: woken by the user's key 5"), std::string::npos);
}

}  // namespace
