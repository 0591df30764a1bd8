// LocatePhoneWindow where the command line cannot take it: no waiting at all, a finder told
// to stop before it began, a set of the finder event meant for another finder.
#include "app/phone_finder.h"

#include <gtest/gtest.h>

#include "app/messages.h"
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
    if (line.isCall) calls.emplace_back(line.name);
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
    if (line.isCall && finder != 0 && line.tid == finder) finderCalls.emplace_back(line.name);
  }
  ASSERT_NE(finder, 0u);
  EXPECT_EQ(finderCalls, std::vector<std::string>{"ExitThread"});
  EXPECT_EQ(hs.DefectCount(), 0);
}

// The finder event is shared by name: a set that this finder was not told by (here another
// process's, as the set meant for an earlier finder still ending would be) sends it back to its
// wait. It searches a full interval later, and the main thread's wait runs its full time.
TEST(LocatePhoneWindow, AFinderWokenWithoutBeingToldWaitsOnAndSearches) {
  sim::Handset hs;
  hs.Get<sim::MessageBoxes>().SetAnswers({IDCANCEL});
  testing_support::StartProgramBody(hs, [&] {
    morwick::Options().findWaitMs = 5000;
    morwick::Options().findIntervalMs = 2000;
    morwick::app::LocatePhoneWindow();
    return 0;
  });
  testing_support::StartProgramBody(
      hs,
      [&] {
        Sleep(500);
        HANDLE event = CreateEventW(nullptr, FALSE, FALSE, morwick::app::kFinderEventName);
        EventModify(event, EVENT_SET);
        CloseHandle(event);
        return 0;
      },
      u"\\Windows\\Other.exe");
  hs.RunUntilQuiet();
  std::vector<std::uint64_t> searches;
  std::optional<std::uint64_t> question;
  for (const auto& line : hs.trace().Lines()) {
    if (!line.isCall || line.proc != "Morwick.exe") continue;
    if (line.name == "FindWindowW") searches.push_back(line.t);
    if (line.name == "MessageBoxW" && !question) question = line.t;
  }
  EXPECT_EQ(searches, (std::vector<std::uint64_t>{0, 2500, 4500}));
  EXPECT_EQ(question, 5000u);
  EXPECT_EQ(hs.DefectCount(), 0);
}

}  // namespace
