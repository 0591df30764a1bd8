// The handset's clock application: shown from its start until it is ended.
#include "sim/power/clock_application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "support/power_fixture.h"
#include "support/test_program.h"

namespace {

using testing_support::Events;
using testing_support::PoweredHandset;
using testing_support::StartBody;

struct Shown {
  std::uint64_t t;
  bool shown;
  std::string proc;
};

// Flattens the "clock" trace lines in trace order, so a clock that is shown and then ended gives
// two entries, true and then false.
std::vector<Shown> ClockEvents(const sim::Handset& hs) {
  std::vector<Shown> out;
  for (const auto& line : Events(hs, "clock"))
    out.push_back({line->t, line->fields["shown"].get<bool>(), std::string(line->proc)});
  return out;
}

// Starts the clock at 0 and, unless `terminateAt` is 0, terminates it then; `waited` gets the
// result of waiting for the clock's process.
void LaunchClock(PoweredHandset& f, DWORD terminateAt, BOOL* launched, DWORD* waited) {
  // The body copies the two pointers, not the variables behind them, so the caller's variables
  // must outlive the simulated run.
  StartBody(f.hs, [=](const std::u16string&) {
    STARTUPINFOW startup = {};
    PROCESS_INFORMATION info = {};
    *launched = CreateProcessW(sim::kClockApplicationPath, nullptr, nullptr, nullptr, FALSE, 0,
                               nullptr, nullptr, &startup, &info);
    // After a failed start there are no handles to wait on or close, and `*waited` keeps the
    // caller's value.
    if (!*launched) return 0;
    *waited = WaitForSingleObject(info.hProcess, terminateAt == 0 ? 10'000 : terminateAt);
    // The wait above doubles as the delay: with 1500 it times out after 1500 ms and the clock is
    // ended here. With 0 it lasts up to 10 s and the clock has to end some other way.
    if (terminateAt != 0) TerminateProcess(info.hProcess, 0);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
  });
}

TEST(ClockApplication, ShowsUntilTerminated) {
  PoweredHandset f;
  BOOL launched = FALSE;
  DWORD waited = 0;
  LaunchClock(f, 1500, &launched, &waited);
  // Stops inside the 1500 ms wait, while the clock is still up.
  f.hs.RunUntil(1000);
  EXPECT_EQ(f.clock.showing(), 1u);
  f.hs.RunUntil(3000);
  EXPECT_TRUE(launched);
  EXPECT_EQ(waited, WAIT_TIMEOUT);
  auto events = ClockEvents(f.hs);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].t, 0u);
  EXPECT_TRUE(events[0].shown);
  EXPECT_EQ(events[0].proc, "Halvane.exe");
  EXPECT_EQ(events[1].t, 1500u);
  EXPECT_FALSE(events[1].shown);
  EXPECT_EQ(f.clock.showing(), 0u);
  EXPECT_FALSE(f.clock.Exit()) << "no clock left to close";
}

TEST(ClockApplication, ClosesByItselfOnTheDriversWord) {
  PoweredHandset f;
  BOOL launched = FALSE;
  DWORD waited = 0;
  LaunchClock(f, 0, &launched, &waited);
  f.hs.RunUntil(700);
  // Called between two runs, so the closing is stamped 700, where the first run stopped.
  EXPECT_TRUE(f.clock.Exit());
  f.hs.RunUntil(3000);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "its process ended";
  auto events = ClockEvents(f.hs);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].t, 700u);
  EXPECT_FALSE(events[1].shown);
}

TEST(ClockApplication, AMissingClockCannotBeStarted) {
  PoweredHandset f;
  f.clock.SetInstalled(false);
  // Starts as TRUE so that the FALSE expected below has to come from the failed call.
  BOOL launched = TRUE;
  DWORD waited = 0;
  LaunchClock(f, 100, &launched, &waited);
  f.hs.RunUntil(1000);
  EXPECT_FALSE(launched);
  auto create = testing_support::Calls(f.hs, "CreateProcessW");
  ASSERT_EQ(create.size(), 1u);
  EXPECT_EQ(create[0]->error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(ClockEvents(f.hs).empty());

  f.clock.SetInstalled(true);
  // This launch begins at 1000 and its 100 ms wait ends well before 2000. The failed launch left
  // no clock events, so both counted below are this one's.
  LaunchClock(f, 100, &launched, &waited);
  f.hs.RunUntil(2000);
  EXPECT_TRUE(launched);
  EXPECT_EQ(ClockEvents(f.hs).size(), 2u);
}

}  // namespace
