#pragma once
// The remote access service with the handset's one dial-up connection, and the phone
// library's dial-up flag that follows it.
//
// Each connection gets a new handle value n, shown as "ras<n>"; a handle of a connection that
// has gone fails the calls with ERROR_INVALID_HANDLE, as the service's would. RasHangUp takes
// the link down kHangUpMs later, with a `dialup-hangup` event.
#include <cstdint>
#include <string>

#include "platform/ras.h"
#include "sim/handset.h"
#include "sim/net/traffic.h"

namespace sim {

class RemoteAccess : public Family {
 public:
  static constexpr std::uint64_t kHangUpMs = 1000;

  explicit RemoteAccess(Handset& handset) : handset_(handset) {}
  ~RemoteAccess() override;

  // --- Driver --------------------------------------------------------------------------
  // `dialup up|down`: the link connects (a new connection, counters from 0) or drops.
  void DialUp(bool up);
  void SetTraffic(DWORD sentRate, DWORD receivedRate);
  bool Connected() const { return state_ == State::Connected; }

  // --- Used by the platform calls ------------------------------------------------------
  enum class State { Down, Connected, HangingUp };
  State state() const { return state_; }
  // True when `connection` names the connection that is listed now.
  bool Current(HRASCONN connection) const;
  HRASCONN Handle() const;
  LinkCounters& Counters();  // brought up to now
  std::uint64_t ConnectedMs() const;
  void HangUp();

  static Json Show(HRASCONN connection);

 private:
  void GoDown();
  void SetFlag(DWORD value);

  Handset& handset_;
  State state_ = State::Down;
  std::uint32_t serial_ = 0;  // the current (or last) connection's number
  std::uint64_t connectedAt_ = 0;
  std::uint64_t hangUpTimer_ = 0;
  LinkCounters counters_;
};

}  // namespace sim
