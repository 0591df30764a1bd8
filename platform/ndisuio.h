#pragma once
// The NDIS user-mode I/O device "UIO1:": adapter bindings and OID queries.
#include "platform/shared/ndisuio.h"
#include "platform/types.h"

constexpr DWORD OID_GEN_PHYSICAL_MEDIUM = 0x00010202u;
constexpr DWORD NdisPhysicalMediumWirelessLan = 1;
