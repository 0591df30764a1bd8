#pragma once
// IP helper: the SDK's records are the handset's.
#include "platform/types.h"

static_assert(MAX_ADAPTER_NAME == 128 && MAX_INTERFACE_NAME_LEN == 256);
static_assert(sizeof(IP_ADAPTER_INDEX_MAP) == 260);
static_assert(sizeof(MIB_IFROW) == 860);
static_assert(offsetof(MIB_IFROW, dwIndex) == 512);
static_assert(offsetof(MIB_IFROW, dwInUcastPkts) == 556);
static_assert(offsetof(MIB_IFROW, dwOutUcastPkts) == 580);
