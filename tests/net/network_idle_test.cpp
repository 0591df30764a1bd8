// CheckNetworkIdle: which links it watches, in which order, and what it reports.
#include "net/network_idle.h"

#include <gtest/gtest.h>

#include "net_rig.h"

namespace {

using net_test::Rig;

enum class DialUp { None, FlagOnly, Up };

void BringUp(Rig& rig, DialUp dialUp, bool wifi) {
  if (dialUp == DialUp::FlagOnly) rig.SetDialUpFlag(1);
  if (dialUp == DialUp::Up) rig.ras.DialUp(true);
  rig.WirelessAdapter();
  if (wifi) rig.wlan.SetWifi(true);
}

// Each screen-off request comes right before its watcher's thread is asked for, and the
// watchers run one after the other.
void ExpectOneWatcherAtATime(const Rig& rig) {
  std::vector<testing_support::HeldLine> starts, exits;
  for (const auto& line : rig.Events("thread-start")) {
    if (line->pid == rig.program->id) starts.push_back(line);
  }
  for (const auto& line : rig.Events("thread-exit")) {
    if (line->pid == rig.program->id) exits.push_back(line);
  }
  for (std::size_t i = 2; i < starts.size(); ++i) {
    ASSERT_GE(exits.size(), i - 1);
    EXPECT_GT(rig.Index(starts[i]), rig.Index(exits[i - 2])) << "watcher " << i - 1;
  }
}

TEST(CheckNetworkIdle, WatchesEachLinkThatIsUpInTurnAndReportsTheLastWatchersCode) {
  struct Case {
    const char* name;
    DialUp dialUp;
    bool wifi;
    std::vector<sim::FaultRule> faults;
    DWORD result;
    std::size_t screenOffs;
    std::vector<DWORD> watcherCodes;
  };
  // clang-format off
  const Case cases[] = {
      {"neither link", DialUp::None, false, {}, 0, 0, {}},
      {"dial-up flag with no connection", DialUp::FlagOnly, false, {}, 1, 1, {1}},
      {"dial-up only, idle", DialUp::Up, false, {}, 0, 1, {0}},
      {"wireless LAN only, idle", DialUp::None, true, {}, 0, 1, {0}},
      {"both: the wireless LAN's code, whatever the dial-up's",
       DialUp::FlagOnly, true, {}, 0, 2, {1, 0}},
      {"both idle", DialUp::Up, true, {}, 0, 2, {0, 0}},
      {"dial-up flag read fails",
       DialUp::Up, false, {{"RegistryGetDWORD", 1, 0, u"PppConnect"}}, 0, 0, {}},
      {"wireless state read fails",
       DialUp::None, true, {{"RegistryGetDWORD", 1, 0, u"WiFi"}}, 0, 0, {}},
      {"no thread for the only link",
       DialUp::Up, false, {{"CreateThread", 1, 0, {}}}, 0, 1, {}},
      {"no thread for the second link: the first's code stays",
       DialUp::FlagOnly, true, {{"CreateThread", 1, 1, {}}}, 1, 2, {1}},
  };
  // clang-format on
  // A seeded schedule may switch threads at any call; the outcome must not depend on it.
  for (std::optional<std::uint64_t> seed : {std::optional<std::uint64_t>{}, {1}, {2}, {3}}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (seed ? ", seed " + std::to_string(*seed) : ""));
      sim::HandsetOptions options;
      options.seed = seed;
      Rig rig(options);
      BringUp(rig, c.dialUp, c.wifi);
      for (const auto& fault : c.faults) rig.hs.faults().Add(fault);
      DWORD result = net_test::kNotRun;
      rig.Start([&result] { result = morwick::net::CheckNetworkIdle(); });
      rig.Finish();
      EXPECT_EQ(result, c.result);
      EXPECT_EQ(rig.ScreenOffRequests(), c.screenOffs);
      EXPECT_EQ(rig.WorkerExitCodes(), c.watcherCodes);
      ExpectOneWatcherAtATime(rig);
      EXPECT_EQ(rig.hs.DefectCount(), 0);
    }
  }
}

TEST(CheckNetworkIdle, ReadsTheWirelessStateOnlyAfterTheDialUpWatcherEnded) {
  Rig rig;
  BringUp(rig, DialUp::Up, false);
  DWORD result = net_test::kNotRun;
  rig.Start([&result] { result = morwick::net::CheckNetworkIdle(); });
  // The wireless LAN comes on during the dial-up watch, and is watched after it.
  rig.hs.RunUntil(2000);
  rig.wlan.SetWifi(true);
  rig.Finish();
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(rig.WorkerExitCodes(), (std::vector<DWORD>{0, 0}));
  DWORD checker = rig.program->threads.front()->id;
  std::optional<testing_support::HeldLine> stateRead;
  for (const auto& line : rig.CallsWith("RegistryGetDWORD", "WiFi")) {
    if (line->tid == checker) stateRead = line;
  }
  ASSERT_TRUE(stateRead);
  EXPECT_EQ((*stateRead)->t, 7000u) << "after the hang-up at 4000 and its 3000 ms";
  EXPECT_GT(rig.Index(*stateRead), rig.Index(rig.Events("thread-exit")[0]));
  EXPECT_EQ(rig.ScreenOffRequests(), 2u);
}

// Removal sets the stop event twice: the second start by name, and the resident main thread.
// One set ends the running watcher; a set that finds no waiter ends the next watcher's first
// wait.
TEST(CheckNetworkIdle, RemovalEndsTheRunningWatcherWith1) {
  struct Case {
    const char* name;
    sim::Link busy;  // the link with traffic; the other is idle
    std::uint64_t removalAt;
    bool mainThreadSets;
    std::vector<DWORD> watcherCodes;
    DWORD result;
  };
  const Case cases[] = {
      {"during the dial-up watch, one set", sim::Link::DialUp, 10000, false, {1, 0}, 0},
      {"during the dial-up watch, set twice", sim::Link::DialUp, 10000, true, {1, 1}, 1},
      {"during the wireless LAN watch", sim::Link::Wifi, 20000, false, {0, 1}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    BringUp(rig, DialUp::Up, true);
    sim::SetTraffic(rig.hs, c.busy, 10);
    DWORD result = net_test::kNotRun;
    rig.Start([&result] { result = morwick::net::CheckNetworkIdle(); });
    rig.hs.RunUntil(c.removalAt);
    ASSERT_EQ(result, net_test::kNotRun) << "still watching the busy link";
    rig.StartRemover();
    if (c.mainThreadSets) rig.SetStopEvent();
    rig.Finish();
    EXPECT_EQ(rig.WorkerExitCodes(), c.watcherCodes);
    EXPECT_EQ(result, c.result);
    auto exits = rig.Events("thread-exit");
    ASSERT_FALSE(exits.empty());
    auto stopped = std::find_if(exits.begin(), exits.end(),
                                [](const auto& l) { return l->fields["code"] == 1; });
    ASSERT_NE(stopped, exits.end());
    EXPECT_EQ((*stopped)->t, c.removalAt) << "the set ends the wait at once";
    EXPECT_EQ(rig.ShutdownTime(c.busy), std::nullopt) << "the busy link is left up";
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

}  // namespace
