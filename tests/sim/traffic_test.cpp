// Packet counters worked out from the awake clock: exact, split into the two directions,
// still while their link is down or the handset suspended, and with no timers.
#include "sim/net/traffic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/handset.h"
#include "sim/net/remote_access.h"
#include "sim/net/wireless_lan.h"
#include "sim/registry/registry.h"

namespace {

TEST(PacketCounter, ReadingOftenLosesNoPacketFractions) {
  sim::PacketCounter once, often;
  once.SetRate(3);
  often.SetRate(3);
  for (std::uint64_t ms = 1; ms <= 2500; ++ms) often.Update(ms, true);
  once.Update(2500, true);
  EXPECT_EQ(once.Value(), 7u);
  EXPECT_EQ(often.Value(), 7u);
}

// Two seconds at the highest rate add 2 * (2^32 - 1), which is -2 modulo 2^32, so the counter goes
// from 10 to 8.
TEST(PacketCounter, StandsStillWhileTheLinkCarriesNothingAndWrapsAt32Bits) {
  sim::PacketCounter counter;
  counter.SetRate(10);
  counter.Update(1000, true);
  // Updating with the link idle still moves the counter's clock on; otherwise these four seconds
  // would be counted at the next update.
  counter.Update(5000, false);
  EXPECT_EQ(counter.Value(), 10u);
  counter.SetRate(0xFFFFFFFFu);
  counter.Update(7000, true);
  EXPECT_EQ(counter.Value(), 10u + 2u * 0xFFFFFFFFu) << "modulo 2^32";
}

// Both directions are compared together, so one check covers the pair.
struct Reading {
  DWORD sent, received;
  bool operator==(const Reading&) const = default;
};
// Lets the test library print both numbers when a comparison fails.
std::ostream& operator<<(std::ostream& out, const Reading& r) {
  return out << "{sent " << r.sent << ", received " << r.received << "}";
}

// Reads the counters at the handset's current time; the tests never update them by hand.
Reading DialUp(sim::Handset& hs) {
  auto& counters = hs.Get<sim::RemoteAccess>().Counters();
  return {counters.sent.Value(), counters.received.Value()};
}
Reading Wifi(sim::Handset& hs) {
  auto& counters = hs.Get<sim::WirelessLan>().Counters();
  return {counters.sent.Value(), counters.received.Value()};
}

// A rate of 7 becomes 3 sent and 4 received each second, which makes 6 and 8 after two seconds.
TEST(LinkTraffic, RateIsSplitHalfSentHalfReceivedWithTheOddPacketReceived) {
  sim::Handset hs;
  hs.Get<sim::RemoteAccess>().DialUp(true);
  sim::SetTraffic(hs, sim::Link::DialUp, 7);
  hs.RunUntil(2000);
  EXPECT_EQ(DialUp(hs), (Reading{6, 8}));
}

// The rate is set once, before there is a link, and outlasts each connection: only the counts
// start again, while 10 a second keeps giving 5 each way.
TEST(LinkTraffic, DialUpCountersStandStillWhileDownOrSuspendedAndStartAt0ForANewConnection) {
  sim::Handset hs;
  auto& ras = hs.Get<sim::RemoteAccess>();
  sim::SetTraffic(hs, sim::Link::DialUp, 10);
  hs.RunUntil(1000);
  ras.DialUp(true);  // traffic flows from the connection on
  hs.RunUntil(2000);
  EXPECT_EQ(DialUp(hs), (Reading{5, 5}));
  hs.kernel().SetSuspended(true);
  hs.RunUntil(12000);
  hs.kernel().SetSuspended(false);
  // Read after waking, so the ten suspended seconds are not made up for later.
  EXPECT_EQ(DialUp(hs), (Reading{5, 5})) << "suspended";
  hs.RunUntil(13000);
  EXPECT_EQ(DialUp(hs), (Reading{10, 10}));
  // Traffic stops with the request to hang up, not when the link is finally gone.
  ras.HangUp();
  hs.RunUntil(13500);
  EXPECT_EQ(DialUp(hs), (Reading{10, 10})) << "hanging up";
  hs.RunUntil(20000);
  EXPECT_EQ(DialUp(hs), (Reading{10, 10})) << "down";
  ras.DialUp(true);
  EXPECT_EQ(DialUp(hs), (Reading{0, 0})) << "a new connection";
  hs.RunUntil(21000);
  EXPECT_EQ(DialUp(hs), (Reading{5, 5}));
}

// Four packets a second, all received, give 4 for the first second, nothing for the four with the
// radio off, and 8 after one more second.
TEST(LinkTraffic, WirelessCountersStandStillWhileTheRadioIsOff) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  wlan.SetWifi(true);
  sim::SetTraffic(hs, sim::Link::Wifi, 0, 4);
  hs.RunUntil(1000);
  wlan.SetWifi(false);
  hs.RunUntil(5000);
  EXPECT_EQ(Wifi(hs), (Reading{0, 4}));
  wlan.SetWifi(true);
  hs.RunUntil(6000);
  EXPECT_EQ(Wifi(hs), (Reading{0, 8})) << "kept across the power cycle";
}

// The counters follow the bit 0x2 in the registry, whoever writes it, so the time with the bit
// cleared adds nothing.
TEST(LinkTraffic, AnyWriteOfTheWirelessStateBitSwitchesTheCountersAtOnce) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  auto& registry = hs.Get<sim::Registry>();
  auto setState = [&](DWORD value) {
    registry.Set(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", value);
  };
  setState(0x2);
  sim::SetTraffic(hs, sim::Link::Wifi, 0, 4);
  hs.RunUntil(1000);
  setState(0x0);  // a scenario's registry step, not the service
  EXPECT_FALSE(wlan.RadioOn());
  hs.RunUntil(5000);
  setState(0x2);
  hs.RunUntil(6000);
  EXPECT_EQ(Wifi(hs), (Reading{0, 8}));
}

// Two a second is one each way, so a day of 86400 seconds gives 86400 in both directions.
TEST(LinkTraffic, RunningLinksSetNoTimersSoADayCostsNothing) {
  sim::Handset hs;
  hs.Get<sim::RemoteAccess>().DialUp(true);
  hs.Get<sim::WirelessLan>().SetWifi(true);
  sim::SetTraffic(hs, sim::Link::DialUp, 2);
  sim::SetTraffic(hs, sim::Link::Wifi, 2);
  // Returns at time 0 with both links running: a timer for each packet would keep the handset from
  // ever becoming quiet.
  EXPECT_TRUE(hs.RunUntilQuiet());
  EXPECT_EQ(hs.Now(), 0u) << "nothing was due";
  hs.RunUntil(24ull * 60 * 60 * 1000);
  EXPECT_EQ(DialUp(hs), (Reading{86400, 86400}));
  EXPECT_EQ(Wifi(hs), (Reading{86400, 86400}));
}

}  // namespace

namespace {

// What the energy estimate reads: every change of what a link draws is a handset event.
std::vector<std::string> LinkEvents(const sim::Handset& hs) {
  std::vector<std::string> out;
  for (const auto& line : hs.trace().Lines()) {
    // Only events are of interest; calls made by programs are passed over before their names are
    // compared.
    if (line.isCall) continue;
    if (line.name == "dialup")
      out.push_back(line.fields["up"] == true ? "dialup up" : "dialup down");
    if (line.name == "dialup-hangup") out.push_back("dialup hung up");
    if (line.name == "traffic")
      out.push_back("traffic " + line.fields["link"].get<std::string>() + " " +
                    std::to_string(line.fields["sent"].get<int>()) + "+" +
                    std::to_string(line.fields["received"].get<int>()));
    if (line.name == "wlan-power" || line.name == "wlan-radio")
      out.push_back(line.name + (line.fields["on"] == true ? " on" : " off"));
  }
  return out;
}

// Compares the complete list in order, so a repeated request that recorded something would fail as
// surely as a change that was missed.
TEST(LinkTraffic, EveryChangeOfWhatALinkDrawsIsRecorded) {
  sim::Handset hs;
  auto& registry = hs.Get<sim::Registry>();
  registry.Set(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", 0x2);
  auto& wlan = hs.Get<sim::WirelessLan>();  // finds the radio on: recorded at its start
  auto& ras = hs.Get<sim::RemoteAccess>();
  ras.DialUp(true);
  ras.DialUp(true);  // already up: nothing
  sim::SetTraffic(hs, sim::Link::DialUp, 7);
  // Takes the link down at once and is recorded as "dialup down"; the hang-up event belongs to the
  // other way of ending a connection.
  ras.DialUp(false);
  ras.DialUp(false);    // already down: nothing
  wlan.SetWifi(false);  // the user's switch: wlan-power only
  // 0x6 contains the radio's bit 0x2, so this switches it on again; the next write changes only
  // 0x4 and must record nothing.
  registry.Set(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", 0x6);
  registry.Set(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", 0x2);  // still on
  EXPECT_EQ(LinkEvents(hs),
            (std::vector<std::string>{"wlan-radio on", "dialup up", "traffic dialup 3+4",
                                      "dialup down", "wlan-power off", "wlan-radio on"}));
}

}  // namespace
