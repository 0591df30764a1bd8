/*
 * Declares the interface list and the per-interface counter row as fixed binary layouts, whose
 * sizes and offsets the assertions hold at compile time. An Index from the list goes into a row's
 * dwIndex to choose the interface GetIfEntry reads.
 */
#pragma once
// IP helper: the interface list and per-interface counters.
#include "platform/types.h"

constexpr int MAX_ADAPTER_NAME = 128;
constexpr int MAX_INTERFACE_NAME_LEN = 256;

struct IP_ADAPTER_INDEX_MAP {
  ULONG Index;
  WCHAR Name[MAX_ADAPTER_NAME];
};
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);

struct IP_INTERFACE_INFO {
  LONG NumAdapters;
  // The first of NumAdapters entries laid end to end: three need 4 + 3 * 260 = 784 bytes, more
  // than sizeof gives.
  IP_ADAPTER_INDEX_MAP Adapter[1];
};

struct MIB_IFROW {
  WCHAR wszName[MAX_INTERFACE_NAME_LEN];
  DWORD dwIndex;
  DWORD dwType;
  DWORD dwMtu;
  DWORD dwSpeed;
  DWORD dwPhysAddrLen;
  BYTE bPhysAddr[8];
  DWORD dwAdminStatus;
  DWORD dwOperStatus;
  DWORD dwLastChange;
  DWORD dwInOctets;
  DWORD dwInUcastPkts;
  DWORD dwInNUcastPkts;
  DWORD dwInDiscards;
  DWORD dwInErrors;
  DWORD dwInUnknownProtos;
  DWORD dwOutOctets;
  DWORD dwOutUcastPkts;
  DWORD dwOutNUcastPkts;
  DWORD dwOutDiscards;
  DWORD dwOutErrors;
  DWORD dwOutQLen;
  DWORD dwDescrLen;
  BYTE bDescr[256];
};
// 512 bytes of name, 21 DWORDs, 8 address bytes and 256 of description.
static_assert(sizeof(MIB_IFROW) == 860);
static_assert(offsetof(MIB_IFROW, dwIndex) == 512);
static_assert(offsetof(MIB_IFROW, dwInUcastPkts) == 556);
static_assert(offsetof(MIB_IFROW, dwOutUcastPkts) == 580);

DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size);
DWORD GetIfEntry(MIB_IFROW* row);
