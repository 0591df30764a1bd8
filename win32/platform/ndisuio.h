#pragma once
// The NDIS user-mode I/O device "UIO1:". The SDK has the OID and the medium; the device's own
// control codes and records are the handset's.
#include "platform/shared/ndisuio.h"
#include "platform/types.h"

static_assert(sizeof(NDISUIO_QUERY_OID) == 12 && offsetof(NDISUIO_QUERY_OID, Data) == 8);
static_assert(OID_GEN_PHYSICAL_MEDIUM == 0x00010202 && NdisPhysicalMediumWirelessLan == 1);
