#pragma once
// Packet counters of the handset's links. A counter grows at its rate while its link carries
// traffic and the handset is awake; it is worked out from the awake clock when it is read or
// when something about it changes, so a link left running for a day costs nothing.
#include <cstdint>

#include "platform/types.h"

namespace sim {

class Handset;

enum class Link { DialUp, Wifi };

class PacketCounter {
 public:
  // Brings the count up to `awakeMs`; `flowing` says whether the link carried traffic since
  // the last update. Call it before every change of the rate or of the link's state.
  void Update(std::uint64_t awakeMs, bool flowing);
  void SetRate(DWORD packetsPerSecond) { rate_ = packetsPerSecond; }
  // Starts again from 0 at `awakeMs` (a new connection).
  void Reset(std::uint64_t awakeMs);
  // The count as the link's 32-bit counter shows it (it wraps).
  DWORD Value() const { return static_cast<DWORD>(packets_); }

 private:
  std::uint64_t packets_ = 0;    // modulo 2^64, which keeps the low 32 bits exact
  std::uint64_t remainder_ = 0;  // packet-milliseconds short of the next packet, < 1000
  std::uint64_t since_ = 0;
  DWORD rate_ = 0;
};

// A link's sent and received counters.
struct LinkCounters {
  PacketCounter sent;
  PacketCounter received;
  void Update(std::uint64_t awakeMs, bool flowing) {
    sent.Update(awakeMs, flowing);
    received.Update(awakeMs, flowing);
  }
  void SetRates(DWORD sentRate, DWORD receivedRate) {
    sent.SetRate(sentRate);
    received.SetRate(receivedRate);
  }
};

// The scenario's `traffic dialup|wifi RATE`: from now on the link's counters grow by RATE
// packets a second in all, half sent and half received (the odd packet is a received one).
void SetTraffic(Handset& handset, Link link, DWORD rate);
// The same with the two directions given apart.
void SetTraffic(Handset& handset, Link link, DWORD sentRate, DWORD receivedRate);

}  // namespace sim
