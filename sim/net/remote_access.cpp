/*
 * Keeps the state of a single dial-up connection and answers the RAS calls about it. The link
 * moves between down, connected and hanging up: DialUp changes it from the scenario's side, while
 * RasHangUp starts a hang-up that a timer on the awake clock completes. The registry flag, the
 * traffic counters and the trace events follow these changes. The RAS functions check size fields
 * and handles before they read the state or change it.
 */
#include "sim/net/remote_access.h"

#include <algorithm>
#include <cstring>

#include "platform/registry.h"
#include "sim/kernel/call.h"
#include "sim/registry/registry.h"
#include "sim/trace_names.h"

namespace {
// The phone library's dial-up flag.
constexpr HKEY kPhoneLibRoot = HKEY_CURRENT_USER;
constexpr char16_t kPhoneLibKey[] = u"Software\\Corvane\\CorvanePhoneLib";
constexpr char16_t kDialUpFlagValue[] = u"PppConnect";

constexpr char16_t kEntryName[] = u"Dial-up";
constexpr char16_t kDeviceType[] = u"modem";
constexpr char16_t kDeviceName[] = u"Corvane PPP";
}  // namespace

namespace sim {

RemoteAccess::~RemoteAccess() = default;

void RemoteAccess::SetFlag(DWORD value) {
  handset_.Get<Registry>().Set(kPhoneLibRoot, kPhoneLibKey, kDialUpFlagValue, value);
}

void RemoteAccess::DialUp(bool up) {
  // Brings the counters up to date under the old state before the state changes, so time already
  // passed is not judged by the new one.
  Counters();
  if (up) {
    // Dialling up while connected changes nothing, so the handle, counters and start time stay
    // valid.
    if (state_ == State::Connected) return;
    if (state_ == State::HangingUp) {
      // The hang-up in progress completes first; then the new connection comes up.
      handset_.kernel().CancelTimer(hangUpTimer_);
      hangUpTimer_ = 0;
      GoDown();
      // Sent before serial_ goes up, so the event still names the old connection.
      handset_.Event(sim::event::kDialupHangUp, Json{{"connection", Show(Handle())}});
    }
    state_ = State::Connected;
    // Each connection gets a new handle: when the serial goes from 1 to 2, a program still holding
    // handle 1 fails the Current check.
    ++serial_;
    connectedAt_ = handset_.AwakeMs();
    // Counting starts afresh at the connection's start time, so nothing carries over from the last
    // one.
    counters_.sent.Reset(connectedAt_);
    counters_.received.Reset(connectedAt_);
    SetFlag(1);
    handset_.Event(sim::event::kDialup, Json{{"up", true}, {"connection", Show(Handle())}});
    return;
  }
  if (state_ == State::Down) return;
  // A timer left running would fire later and take down whatever connection was up by then.
  if (hangUpTimer_) {
    handset_.kernel().CancelTimer(hangUpTimer_);
    hangUpTimer_ = 0;
  }
  GoDown();
  // serial_ does not change on the way down, so Handle still names the connection that ended.
  handset_.Event(sim::event::kDialup, Json{{"up", false}, {"connection", Show(Handle())}});
}

// Sends no event, because callers report different ones: a dial-up event for the scenario's change
// and a hang-up event for the program's.
void RemoteAccess::GoDown() {
  state_ = State::Down;
  SetFlag(0);
}

void RemoteAccess::SetTraffic(DWORD sentRate, DWORD receivedRate) {
  // The counters are brought up to the present before the rates change, so the new rates apply
  // only from now on.
  Counters();
  counters_.SetRates(sentRate, receivedRate);
}

// A connection that is hanging up still counts as current, so its handle works until the link is
// down.
bool RemoteAccess::Current(HRASCONN connection) const {
  return state_ != State::Down && connection == Handle();
}

// The handle is only the serial number in a pointer's type; nothing lies behind it and it must not
// be dereferenced.
HRASCONN RemoteAccess::Handle() const {
  return reinterpret_cast<HRASCONN>(static_cast<std::uintptr_t>(serial_));
}

LinkCounters& RemoteAccess::Counters() {
  counters_.Update(handset_.AwakeMs(), state_ == State::Connected);
  return counters_;
}

std::uint64_t RemoteAccess::ConnectedMs() const {
  return handset_.AwakeMs() - connectedAt_;
}

// A second call while the hang-up is in progress does nothing, so it neither restarts the delay
// nor adds another timer.
void RemoteAccess::HangUp() {
  if (state_ != State::Connected) return;
  Counters();  // the link carries nothing from here on
  state_ = State::HangingUp;
  // The awake clock stands still while the handset is suspended, so the hang-up does not progress
  // then. The callback clears the timer id first, leaving DialUp no spent timer to cancel.
  hangUpTimer_ = handset_.kernel().AddTimer(Kernel::Clock::Awake, kHangUpMs, [this] {
    hangUpTimer_ = 0;
    GoDown();
    handset_.Event(sim::event::kDialupHangUp, Json{{"connection", Show(Handle())}});
  });
}

// Gives handles a stable name in the trace: serial 2 becomes "ras2", and a null handle becomes a
// JSON null.
Json RemoteAccess::Show(HRASCONN connection) {
  if (connection == nullptr) return nullptr;
  return "ras" + std::to_string(reinterpret_cast<std::uintptr_t>(connection));
}

}  // namespace sim

using sim::Call;
using sim::Json;
using sim::RemoteAccess;

namespace {

Json Sized(const void* record, DWORD dwSize) {
  if (!record) return nullptr;
  return Json{{"dwSize", dwSize}};
}

// A size field that does not match the layout the program and the platform share is the
// program's fault, and the call fails as the service's does.
bool SizeIsRight(Call& c, const char* record, DWORD dwSize, std::size_t expected) {
  // A mismatch is also recorded as a defect naming the record and the call; the caller then
  // returns ERROR_INVALID_SIZE.
  if (dwSize == expected) return true;
  c.handset().Defect(std::string(record) + " with dwSize " + std::to_string(dwSize) +
                         ", expected " + std::to_string(expected),
                     c.name());
  return false;
}

// Cuts the text to fit and always ends it: "modem" in a field of 4 becomes "mod". The capacity
// counts the terminator and must be at least 1, or the subtraction wraps.
void CopyText(WCHAR* to, std::size_t capacity, std::u16string_view text) {
  std::size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(to, text.data(), n * sizeof(WCHAR));
  to[n] = 0;
}

}  // namespace

DWORD RasEnumConnections(RASCONNW* connections, DWORD* bytes, DWORD* count) {
  Call c(sim::call::RasEnumConnections,
         Json::array({Sized(connections, connections ? connections->dwSize : 0),
                      bytes ? Json(*bytes) : Json(nullptr), count ? Json("out") : Json(nullptr)}));
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  if (!bytes || !count) {
    return c.Fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  // A null buffer skips this check, as it is a valid way to ask for the size.
  if (connections && !SizeIsRight(c, "RASCONNW", connections->dwSize, sizeof(RASCONNW))) {
    return c.Fail<DWORD>(ERROR_INVALID_SIZE, ERROR_INVALID_SIZE, ERROR_INVALID_SIZE);
  }
  auto& ras = c.handset().Get<RemoteAccess>();
  // A link that is hanging up is still listed; only one that is down is not.
  DWORD listed = ras.state() == RemoteAccess::State::Down ? 0 : 1;
  // The division rounds down, so a buffer even one byte short of a record has room for none.
  DWORD room = connections ? *bytes / static_cast<DWORD>(sizeof(RASCONNW)) : 0;
  DWORD needed = listed * static_cast<DWORD>(sizeof(RASCONNW));
  *count = listed;
  Json handles = Json::array();
  // With a link listed and a null buffer, 1 exceeds a room of 0 and the caller gets the size it
  // needs. With no link, the same call succeeds with a count of 0.
  if (listed > room) {
    *bytes = needed;
    c.AddArgs(Json::array({Json{{"count", listed}, {"bytes", needed}}}));
    return c.Fail<DWORD>(ERROR_BUFFER_TOO_SMALL, ERROR_BUFFER_TOO_SMALL, ERROR_BUFFER_TOO_SMALL);
  }
  if (listed) {
    connections[0].hrasconn = ras.Handle();
    CopyText(connections[0].szEntryName, RAS_MaxEntryName + 1, kEntryName);
    handles.push_back(RemoteAccess::Show(ras.Handle()));
  }
  *bytes = needed;
  c.AddArgs(Json::array({Json{{"count", listed}, {"connections", handles}}}));
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}

DWORD RasGetLinkStatistics(HRASCONN connection, DWORD subEntry, RAS_STATS* statistics) {
  Call c(sim::call::RasGetLinkStatistics,
         Json::array({RemoteAccess::Show(connection), subEntry,
                      Sized(statistics, statistics ? statistics->dwSize : 0)}));
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  if (!statistics) {
    return c.Fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  if (!SizeIsRight(c, "RAS_STATS", statistics->dwSize, sizeof(RAS_STATS))) {
    return c.Fail<DWORD>(ERROR_INVALID_SIZE, ERROR_INVALID_SIZE, ERROR_INVALID_SIZE);
  }
  auto& ras = c.handset().Get<RemoteAccess>();
  // Statistics stay readable during a hang-up, when the counters no longer grow.
  if (!ras.Current(connection)) {
    return c.Fail<DWORD>(ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE);
  }
  // A single-link connection has the one sub-entry 1.
  if (subEntry != 1) {
    return c.Fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  auto& counters = ras.Counters();
  statistics->dwFramesXmited = counters.sent.Value();
  statistics->dwFramesRcved = counters.received.Value();
  // The duration is in milliseconds and wraps after about 49.7 days. It is measured to the
  // present, so it goes on growing during a hang-up.
  statistics->dwConnectDuration = static_cast<DWORD>(ras.ConnectedMs());
  c.AddArgs(Json::array({Json{{"dwFramesXmited", statistics->dwFramesXmited},
                              {"dwFramesRcved", statistics->dwFramesRcved}}}));
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}

DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUSW* status) {
  Call c(sim::call::RasGetConnectStatus,
         Json::array({RemoteAccess::Show(connection), Sized(status, status ? status->dwSize : 0)}));
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  if (!status) {
    return c.Fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  if (!SizeIsRight(c, "RASCONNSTATUSW", status->dwSize, sizeof(RASCONNSTATUSW))) {
    return c.Fail<DWORD>(ERROR_INVALID_SIZE, ERROR_INVALID_SIZE, ERROR_INVALID_SIZE);
  }
  auto& ras = c.handset().Get<RemoteAccess>();
  if (!ras.Current(connection)) {
    return c.Fail<DWORD>(ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE);
  }
  // Current has let through only a link that is up or hanging up. A program that polls after
  // RasHangUp therefore sees RASCS_Disconnected first, and ERROR_INVALID_HANDLE once the timer has
  // taken the link down.
  status->rasconnstate = ras.Connected() ? RASCS_Connected : RASCS_Disconnected;
  status->dwError = 0;
  CopyText(status->szDeviceType, RAS_MaxDeviceType + 1, kDeviceType);
  CopyText(status->szDeviceName, RAS_MaxDeviceName + 1, kDeviceName);
  c.AddArgs(Json::array({Json{{"rasconnstate", status->rasconnstate}}}));
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}

DWORD RasHangUp(HRASCONN connection) {
  Call c(sim::call::RasHangUp, Json::array({RemoteAccess::Show(connection)}));
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  auto& ras = c.handset().Get<RemoteAccess>();
  if (!ras.Current(connection)) {
    return c.Fail<DWORD>(ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE, ERROR_INVALID_HANDLE);
  }
  // Returns without waiting for the link to go down. Calling again during the hang-up also
  // succeeds, since the handle is still current.
  ras.HangUp();
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}
