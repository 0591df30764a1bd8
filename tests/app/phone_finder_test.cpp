// LocatePhoneWindow where the command line cannot take it: no waiting at all.
#include "app/phone_finder.h"

#include <gtest/gtest.h>

#include "records.h"
#include "sim/handset.h"
#include "sim/msgbox/message_boxes.h"
#include "support/program_body.h"
#include "support/trace_query.h"

namespace {

TEST(LocatePhoneWindow, NoWaitingGivesNoneAtOnceWithoutThreadLedOrQuestion) {
  sim::Handset hs;
  HWND found = reinterpret_cast<HWND>(1);
  testing_support::StartProgramBody(hs, [&] {
    morwick::Options().findWaitMs = 0;
    morwick::Options().notifyOnFailure = TRUE;
    found = morwick::app::LocatePhoneWindow();
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_EQ(found, nullptr);
  std::vector<std::string> calls;
  for (const auto& line : hs.trace().Lines())
    if (line.isCall) calls.push_back(line.name);
  EXPECT_EQ(calls, std::vector<std::string>{"FindWindowW"});
  EXPECT_EQ(hs.Now(), 0u);
}

// The main thread's wait for a finder fails at once, before the finder has begun: it is told
// to stop by its word alone (its event did not exist to be set). It makes nothing and ends,
// instead of making its event and sleeping a whole interval.
TEST(LocatePhoneWindow, AFinderToldToStopBeforeItBeganMakesNothing) {
  sim::Handset hs;
  hs.Get<sim::MessageBoxes>().SetAnswers({IDCANCEL});
  hs.faults().Add({"WaitForSingleObject", 1, 0, std::nullopt});
  std::uint32_t finder = 0;
  testing_support::StartProgramBody(hs, [&] {
    morwick::app::LocatePhoneWindow();
    return 0;
  });
  hs.RunUntilQuiet();
  std::vector<std::string> finderCalls;
  for (const auto& line : hs.trace().Lines()) {
    if (!line.isCall && line.name == "thread-start" && line.fields.contains("by") && finder == 0)
      finder = static_cast<std::uint32_t>(line.fields["thread"].get<std::int64_t>());
    if (line.isCall && finder != 0 && line.tid == finder) finderCalls.push_back(line.name);
  }
  ASSERT_NE(finder, 0u);
  EXPECT_EQ(finderCalls, std::vector<std::string>{"ExitThread"});
  EXPECT_EQ(hs.DefectCount(), 0);
}

}  // namespace
