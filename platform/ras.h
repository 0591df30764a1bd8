/*
 * Declares the calls and records with which a program lists dial-up connections, reads one
 * connection's state or traffic counters, and hangs it up. RasEnumConnections fills RASCONNW
 * records, and the hrasconn in a record is what the other three calls take.
 */
#pragma once
// Remote access service: dial-up connections.
#include "platform/types.h"

struct RasConnectionTag;
using HRASCONN = RasConnectionTag*;

constexpr DWORD RASCS_Connected = 0x2000;
constexpr DWORD RASCS_Disconnected = 0x2001;

constexpr DWORD ERROR_BUFFER_TOO_SMALL = 603;
constexpr DWORD ERROR_INVALID_SIZE = 632;
constexpr int RAS_MaxEntryName = 20;
constexpr int RAS_MaxDeviceType = 16;
constexpr int RAS_MaxDeviceName = 128;

// 52 bytes on the 32-bit handset; the handle is host-wide here and dwSize says which layout.
struct RASCONNW {
  DWORD dwSize;
  HRASCONN hrasconn;
  // The extra unit holds the terminating null, so a name has at most 20 units.
  WCHAR szEntryName[RAS_MaxEntryName + 1];
};

struct RAS_STATS {
  DWORD dwSize;
  DWORD dwBytesXmited;
  DWORD dwBytesRcved;
  DWORD dwFramesXmited;
  DWORD dwFramesRcved;
  DWORD dwCrcErr;
  DWORD dwTimeoutErr;
  DWORD dwAlignmentErr;
  DWORD dwHardwareOverrunErr;
  DWORD dwFramingErr;
  DWORD dwBufferOverrunErr;
  DWORD dwCompressionRatioIn;
  DWORD dwCompressionRatioOut;
  DWORD dwBps;
  DWORD dwConnectDuration;
};
static_assert(sizeof(RAS_STATS) == 60);

struct RASCONNSTATUSW {
  DWORD dwSize;
  DWORD rasconnstate;
  DWORD dwError;
  WCHAR szDeviceType[RAS_MaxDeviceType + 1];
  WCHAR szDeviceName[RAS_MaxDeviceName + 1];
};
// 12 bytes of DWORDs, 34 of device type and 258 of device name make 304, with no padding.
static_assert(sizeof(RASCONNSTATUSW) == 304);

DWORD RasEnumConnections(RASCONNW* connections, DWORD* bytes, DWORD* count);
DWORD RasGetLinkStatistics(HRASCONN connection, DWORD subEntry, RAS_STATS* statistics);
DWORD RasGetConnectStatus(HRASCONN connection, RASCONNSTATUSW* status);
DWORD RasHangUp(HRASCONN connection);
