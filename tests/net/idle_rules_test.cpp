// The idle rule both watchers share: one poll a second, and a link shut down at the first
// poll that finds its counters unchanged for strictly more than 3000 ms.
#include <gtest/gtest.h>

#include "net/dialup_watcher.h"
#include "net/wlan_watcher.h"
#include "net_rig.h"

namespace {

using net_test::Rig;
using sim::Link;

const char* LinkName(Link link) {
  return link == Link::DialUp ? "dial-up" : "wireless LAN";
}

// Brings the link up, with its watcher started at time 0; returns the watcher's exit code slot.
void StartWatch(Rig& rig, Link link, DWORD& code) {
  if (link == Link::DialUp) {
    rig.ras.DialUp(true);
    rig.Start([&code] { code = net_test::RunOnThread(morwick::net::DialUpIdleWatcher); });
  } else {
    rig.WirelessAdapter();
    rig.wlan.SetWifi(true);
    rig.Start([&code] {
      morwick::Options().wlanReconnect = TRUE;
      code = net_test::RunOnThread(morwick::net::WlanIdleWatcher);
    });
  }
}

TEST(IdleRule, ShutsTheLinkDownAtTheFirstPollPastThreeSeconds) {
  struct Case {
    const char* name;
    std::uint32_t tickStart;
    DWORD rate;                 // from time 0
    std::uint64_t trafficStop;  // 0: never stops
    bool queryFails;            // the counter query always fails
    std::uint64_t shutdownAt;
  };
  const Case cases[] = {
      // The clock starts when the watch starts; the poll at 3000 is exactly 3000: not yet.
      {"counters never move", 0, 0, 0, false, 4000},
      {"counter query always fails", 0, 10, 0, true, 4000},
      // Changes are seen at 1000, 2000 and 3000 (the count at 2500 is first read then).
      {"last change seen at 3000", 0, 10, 2500, false, 7000},
      {"tick count wraps between two changes", 0xFFFFFFFFu - 1500, 10, 2500, false, 7000},
      {"tick count wraps to 0 at the last change", 0xFFFFFFFFu - 2999, 10, 2500, false, 7000},
      {"tick count wraps while the link is quiet", 0xFFFFFFFFu - 5000, 10, 2500, false, 7000},
  };
  for (Link link : {Link::DialUp, Link::Wifi}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(LinkName(link)) + ": " + c.name);
      sim::HandsetOptions options;
      options.tickStart = c.tickStart;
      Rig rig(options);
      if (c.queryFails) rig.Fail(link == Link::DialUp ? "RasGetLinkStatistics" : "GetIfEntry", -1);
      DWORD code = net_test::kNotRun;
      StartWatch(rig, link, code);
      sim::SetTraffic(rig.hs, link, c.rate);
      if (c.trafficStop) {
        rig.hs.RunUntil(c.trafficStop);
        sim::SetTraffic(rig.hs, link, 0);
      }
      rig.Finish();
      EXPECT_EQ(rig.ShutdownTime(link), c.shutdownAt);
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(rig.hs.DefectCount(), 0);
      if (link == Link::DialUp) {
        EXPECT_FALSE(rig.ras.Connected());
        ASSERT_EQ(rig.Events("dialup-hangup").size(), 1u);
        EXPECT_EQ(rig.Events("dialup-hangup")[0]->t, c.shutdownAt + sim::RemoteAccess::kHangUpMs);
      } else {
        ASSERT_EQ(rig.Events("wlan-power").size(), 2u) << "switched on, then powered off";
        EXPECT_EQ(rig.Events("wlan-power")[1]->fields["on"], false);
        EXPECT_EQ(rig.Events("wlan-power")[1]->t, c.shutdownAt);
        EXPECT_EQ(rig.state().wlanPoweredOff, TRUE);
      }
    }
  }
}

TEST(IdleRule, TrafficInEitherDirectionKeepsTheWatcherBusyUntilTheLinkGoesOrTheStopEventIsSet) {
  enum class End { LinkGoes, Removal };
  struct Case {
    const char* name;
    DWORD sentRate, receivedRate;
    End end;
    DWORD code;
    std::uint64_t endedAt;  // the watcher's thread-exit
  };
  const Case cases[] = {
      // The next poll after the link went ends the watch, with nothing shut down.
      {"sent only, then the link goes", 1, 0, End::LinkGoes, 0, 61000},
      {"received only, then the link goes", 0, 1, End::LinkGoes, 0, 61000},
      // A set stop event ends the wait at once.
      {"both, then removal", 40, 60, End::Removal, 1, 60000},
  };
  for (Link link : {Link::DialUp, Link::Wifi}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(LinkName(link)) + ": " + c.name);
      Rig rig;
      DWORD code = net_test::kNotRun;
      StartWatch(rig, link, code);
      sim::SetTraffic(rig.hs, link, c.sentRate, c.receivedRate);
      rig.hs.RunUntil(60000);
      EXPECT_EQ(code, net_test::kNotRun) << "still watching after a minute of traffic";
      EXPECT_EQ(rig.Calls(link == Link::DialUp ? "RasGetLinkStatistics" : "GetIfEntry").size(), 60u)
          << "one poll a second";
      if (c.end == End::LinkGoes) {
        if (link == Link::DialUp) {
          rig.ras.DialUp(false);
        } else {
          rig.wlan.SetWifi(false);
        }
      } else {
        rig.StartRemover();
      }
      rig.Finish();
      EXPECT_EQ(code, c.code);
      ASSERT_FALSE(rig.Events("thread-exit").empty());
      EXPECT_EQ(rig.Events("thread-exit")[0]->t, c.endedAt);
      EXPECT_EQ(rig.ShutdownTime(link), std::nullopt);
      EXPECT_EQ(rig.hs.DefectCount(), 0);
    }
  }
}

TEST(IdleRule, TheLinksStateReadGoingOffOrFailingEndsTheWatchWithNothingShutDown) {
  struct Case {
    const char* name;
    bool readFails;  // else the value is set to 0 with the link still there
  };
  const Case cases[] = {{"the value goes to 0", false}, {"the read fails", true}};
  for (Link link : {Link::DialUp, Link::Wifi}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(LinkName(link)) + ": " + c.name);
      Rig rig;
      DWORD code = net_test::kNotRun;
      StartWatch(rig, link, code);
      sim::SetTraffic(rig.hs, link, 10);
      rig.hs.RunUntil(2500);
      const char16_t* value = link == Link::DialUp ? u"PppConnect" : u"WiFi";
      if (c.readFails) {
        rig.Fail("RegistryGetDWORD", 1, 0, value);
      } else if (link == Link::DialUp) {
        rig.SetDialUpFlag(0);
      } else {
        rig.SetWifiState(0);
      }
      rig.Finish();
      EXPECT_EQ(code, 0u);
      EXPECT_EQ(rig.ShutdownTime(link), std::nullopt);
      EXPECT_EQ(rig.hs.DefectCount(), 0);
      if (link == Link::DialUp) {
        EXPECT_TRUE(rig.ras.Connected()) << "still listed, never hung up";
      } else {
        EXPECT_EQ(rig.state().wlanPoweredOff, FALSE);
      }
    }
  }
}

}  // namespace
