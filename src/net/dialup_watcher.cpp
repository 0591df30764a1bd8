#include "net/dialup_watcher.h"

#include <cstring>

#include "device/phone_software.h"
#include "lifecycle.h"
#include "net/link_watch.h"
#include "records.h"

namespace morwick::net {

namespace {

constexpr DWORD kLinkSubEntry = 1;
constexpr DWORD kHangUpSettleMs = 3000;

// Lists connections into a one-record buffer; the result code is not looked at, the count is.
DWORD EnumerateFirstConnection(RASCONNW& connection) {
  std::memset(&connection, 0, sizeof connection);
  connection.dwSize = sizeof(RASCONNW);
  DWORD bytes = sizeof(RASCONNW);
  DWORD count = 0;
  RasEnumConnections(&connection, &bytes, &count);
  return count;
}

}  // namespace

DWORD WINAPI DialUpIdleWatcher(LPVOID) {
  RASCONNW connection;
  if (EnumerateFirstConnection(connection) == 0) ExitThread(1);
  const HRASCONN link = connection.hrasconn;

  DWORD sent = 0, received = 0;
  net::IdleRule idle(GetTickCount());
  for (;;) {
    // A set stop event and a failed wait both end the watch.
    if (WaitForSingleObject(State().stopEvent, net::kPollIntervalMs) != WAIT_TIMEOUT) ExitThread(1);
    // The link went by itself: nothing to hang up.
    if (!device::DialUpFlagSet()) ExitThread(0);
    const bool quietLongEnough = idle.QuietLongEnough(GetTickCount());

    RAS_STATS stats;
    std::memset(&stats, 0, sizeof stats);
    stats.dwSize = sizeof(RAS_STATS);
    // A failed query keeps the last readings, so it counts as no traffic.
    if (RasGetLinkStatistics(link, kLinkSubEntry, &stats) == ERROR_SUCCESS) {
      sent = stats.dwFramesXmited;
      received = stats.dwFramesRcved;
    }
    if (idle.CountersMoved(sent, received)) {
      idle.Restart(GetTickCount());
    } else if (quietLongEnough) {
      HangUpDialUp();
      ExitThread(0);
    }
  }
}

// Enumerates afresh rather than trusting the watcher's handle, which may have gone stale.
void HangUpDialUp() {
  RASCONNW connection;
  if (EnumerateFirstConnection(connection) == 0) return;
  RASCONNSTATUSW status;
  std::memset(&status, 0, sizeof status);
  status.dwSize = sizeof(RASCONNSTATUSW);
  if (RasGetConnectStatus(connection.hrasconn, &status) != ERROR_SUCCESS) return;
  if (status.rasconnstate != RASCS_Connected) return;
  {
    // Once removal has begun the link is left up: nothing of a removed instance acts.
    lifecycle::Step step;
    if (!step) return;
    RasHangUp(connection.hrasconn);
  }
  Sleep(kHangUpSettleMs);
}

}  // namespace morwick::net
