// The dial-up watcher's own cases: no connection, and the hang-up's fresh look at the link.
#include "net/dialup_watcher.h"

#include <gtest/gtest.h>

#include "net_rig.h"

namespace {

using net_test::Rig;

// Picks out the calls named in keep, from log index from onwards. Order and repeats are preserved,
// so the result can be compared as an exact sequence; calls outside keep do not disturb it.
std::vector<std::string> Names(const Rig& rig, std::size_t from,
                               std::initializer_list<std::string_view> keep) {
  std::vector<std::string> names;
  for (std::size_t i = from; i < rig.lines().size(); ++i) {
    const auto& line = rig.lines()[i];
    // The log also holds lines that are not calls, which must not count as such.
    if (!line.isCall) continue;
    if (std::find(keep.begin(), keep.end(), line.name) != keep.end()) names.emplace_back(line.name);
  }
  return names;
}

TEST(DialUpWatcher, FlagWithNoListedConnectionEndsAtOnceWith1) {
  Rig rig;
  rig.SetDialUpFlag(1);
  // A marker for a thread that has not returned, so a watcher that did not finish cannot pass for
  // one that ended with a real exit code.
  DWORD code = net_test::kNotRun;
  rig.Start([&code] { code = net_test::RunOnThread(morwick::net::DialUpIdleWatcher); });
  rig.Finish();
  EXPECT_EQ(code, 1u);
  // Simulated time has not moved: the watcher gave up before its first one-second poll.
  EXPECT_EQ(rig.hs.Now(), 0u);
  EXPECT_EQ(rig.Calls("RasEnumConnections").size(), 1u);
  EXPECT_EQ(rig.Calls("WaitForSingleObject").size(), 1u)
      << "only the test's own wait for the thread";
  EXPECT_EQ(rig.hs.DefectCount(), 0);
}

TEST(DialUpWatcher, HangUpOnlyAConnectedLinkAndWaitForItToGo) {
  enum class Link { Down, Connected, HangingUp };
  struct Case {
    const char* name;
    Link link;
    const char* fault;  // a call that fails once, or null
    std::vector<std::string> calls;
  };
  // The full sequence of a successful hang-up. The test later recognises that case by the length
  // of this list, so the other cases must expect fewer calls.
  const std::vector<std::string> all = {"RasEnumConnections", "RasGetConnectStatus", "RasHangUp",
                                        "Sleep"};
  // clang-format off
  const Case cases[] = {
      {"connected", Link::Connected, nullptr, all},
      {"no connection", Link::Down, nullptr, {"RasEnumConnections"}},
      {"enumeration fails", Link::Connected, "RasEnumConnections", {"RasEnumConnections"}},
      {"not in the connected state",
       Link::HangingUp, nullptr, {"RasEnumConnections", "RasGetConnectStatus"}},
      {"status query fails",
       Link::Connected, "RasGetConnectStatus", {"RasEnumConnections", "RasGetConnectStatus"}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    if (c.link != Link::Down) rig.ras.DialUp(true);
    // This hang-up is started on the simulated link from outside the program, so it adds no
    // RasHangUp to the expected calls.
    if (c.link == Link::HangingUp) rig.ras.HangUp();
    if (c.fault) rig.Fail(c.fault);
    std::uint64_t returnedAt = 0;
    rig.Start([&] {
      morwick::net::HangUpDialUp();
      returnedAt = GetTickCount();
    });
    rig.Finish();
    EXPECT_EQ(Names(rig, 0, {"RasEnumConnections", "RasGetConnectStatus", "RasHangUp", "Sleep"}),
              c.calls);
    bool hungUp = c.calls.size() == all.size();
    EXPECT_EQ(returnedAt, hungUp ? 3000u : 0u) << "the settling sleep only after a hang-up";
    // A link already hanging up goes down by itself.
    EXPECT_EQ(rig.Events("dialup-hangup").size(), hungUp || c.link == Link::HangingUp ? 1u : 0u);
    if (hungUp) {
      EXPECT_EQ(rig.Calls("RasHangUp")[0]->args[0], "ras1");
      // The hang-up is requested at time 0, so the event falls exactly one hang-up delay later,
      // within the 3000 ms sleep.
      EXPECT_EQ(rig.Events("dialup-hangup")[0]->t, sim::RemoteAccess::kHangUpMs);
    }
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

TEST(DialUpWatcher, HangUpFindingNothingStillEndsTheWatcherWith0) {
  Rig rig;
  rig.ras.DialUp(true);
  rig.Fail("RasEnumConnections", 1, 1);  // the watcher's enumeration works, the hang-up's fails
  DWORD code = net_test::kNotRun;
  rig.Start([&code] { code = net_test::RunOnThread(morwick::net::DialUpIdleWatcher); });
  rig.Finish();
  EXPECT_EQ(code, 0u);
  EXPECT_TRUE(rig.Calls("RasHangUp").empty());
  // The link stays up, yet the watcher ends with 0: its exit code does not tell whether the
  // hang-up took place.
  EXPECT_TRUE(rig.ras.Connected());
  EXPECT_EQ(rig.Calls("RasEnumConnections").size(), 2u);
  // With no traffic the idle time is 3000 ms at the third poll, which is not yet past the limit;
  // the fourth, at 4000, triggers the hang-up and its own enumeration.
  EXPECT_EQ(rig.Calls("RasEnumConnections")[1]->t, 4000u);
}

// The watcher keeps the handle it started with; the hang-up looks again and finds the
// connection that is there now.
TEST(DialUpWatcher, ReconnectedLinkIsWatchedThroughTheOldHandleAndHungUpThroughTheNewOne) {
  Rig rig;
  rig.ras.DialUp(true);
  DWORD code = net_test::kNotRun;
  rig.Start([&code] { code = net_test::RunOnThread(morwick::net::DialUpIdleWatcher); });
  // Stopping at 500 puts the reconnection after the watcher has taken its handle but before its
  // first poll at 1000.
  rig.hs.RunUntil(500);
  rig.ras.DialUp(false);
  rig.ras.DialUp(true);
  // This traffic runs on the new connection. If the watcher could see it, the counters would keep
  // changing and the hang-up at 4000 would not come.
  sim::SetTraffic(rig.hs, sim::Link::DialUp, 10);
  rig.Finish();
  EXPECT_EQ(code, 0u);
  auto stats = rig.Calls("RasGetLinkStatistics");
  // One query for each poll at 1000, 2000, 3000 and 4000.
  ASSERT_EQ(stats.size(), 4u);
  for (const auto& line : stats) {
    EXPECT_EQ(line->args[0], "ras1");
    EXPECT_EQ(line->error, ERROR_INVALID_HANDLE) << "a stale handle fails; no traffic is seen";
  }
  ASSERT_EQ(rig.Calls("RasHangUp").size(), 1u);
  EXPECT_EQ(rig.Calls("RasHangUp")[0]->args[0], "ras2");
  EXPECT_EQ(rig.Calls("RasHangUp")[0]->t, 4000u);
  EXPECT_EQ(rig.hs.DefectCount(), 0) << "a dropped connection's handle is no defect";
}

}  // namespace
