#include "sim/net/traffic.h"

#include "sim/handset.h"
#include "sim/net/remote_access.h"
#include "sim/net/wireless_lan.h"
#include "sim/trace_names.h"

namespace sim {

void PacketCounter::Update(std::uint64_t awakeMs, bool flowing) {
  if (awakeMs <= since_) return;
  std::uint64_t elapsed = awakeMs - since_;
  // Moves on even when nothing flows, so that idle time is not counted by a later update.
  since_ = awakeMs;
  if (!flowing || rate_ == 0) return;
  // Whole seconds first, so that the product stays small; wrapping keeps the low bits right.
  packets_ += std::uint64_t{rate_} * (elapsed / 1000);
  // At 3 packets a second, 500 ms gives 1500: one packet, remainder 500. The next 500 ms gives
  // 2000: two packets, remainder 0.
  std::uint64_t part = std::uint64_t{rate_} * (elapsed % 1000) + remainder_;
  packets_ += part / 1000;
  remainder_ = part % 1000;
}

void PacketCounter::Reset(std::uint64_t awakeMs) {
  packets_ = 0;
  remainder_ = 0;
  since_ = awakeMs;
}

void SetTraffic(Handset& handset, Link link, DWORD rate) {
  SetTraffic(handset, link, rate / 2, rate - rate / 2);
}

void SetTraffic(Handset& handset, Link link, DWORD sentRate, DWORD receivedRate) {
  handset.Event(sim::event::kTraffic,
                sim::Fields{{"link", link == Link::DialUp ? "dialup" : "wifi"},
                            {"sent", sentRate},
                            {"received", receivedRate}});
  if (link == Link::DialUp) {
    handset.Get<RemoteAccess>().SetTraffic(sentRate, receivedRate);
  } else {
    handset.Get<WirelessLan>().SetTraffic(sentRate, receivedRate);
  }
}

}  // namespace sim
