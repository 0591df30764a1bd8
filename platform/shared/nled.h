#pragma once
// The notification LED driver's record, which no desktop SDK has: both platform header sets
// take it from here.
#include "platform/types.h"

constexpr UINT NLED_SETTINGS_INFO_ID = 2;

struct NLED_SETTINGS_INFO {
  UINT LedNum;
  INT OffOnBlink;
  LONG TotalCycleTime;
  LONG OnTime;
  LONG OffTime;
  INT MetaCycleOn;
  INT MetaCycleOff;
};
static_assert(sizeof(NLED_SETTINGS_INFO) == 28);
