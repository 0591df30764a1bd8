#pragma once
// Remote access service, from the SDK. Its records are sized by the SDK the program is built
// against: desktop Windows has longer entry names and more fields than the handset (RASCONNW
// 1368 bytes against 52, RASCONNSTATUSW 564 against 304), and each system's calls take their
// own sizes. The fields the program reads sit where the handset has them.
#include "platform/types.h"

static_assert(offsetof(RASCONNW, dwSize) == 0 && offsetof(RASCONNW, hrasconn) == 4 &&
              offsetof(RASCONNW, szEntryName) == 8);
static_assert(offsetof(RASCONNSTATUSW, rasconnstate) == 4 &&
              offsetof(RASCONNSTATUSW, dwError) == 8);
static_assert(sizeof(RAS_STATS) == 60);
static_assert(RASCS_Connected == 0x2000 && RASCS_Disconnected == 0x2001);
static_assert(ERROR_BUFFER_TOO_SMALL == 603 && ERROR_INVALID_SIZE == 632);
