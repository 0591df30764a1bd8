#pragma once
// The platform power manager, as the program sees it.
#include "platform/platform.h"

namespace morwick::device {

inline constexpr DWORD kScreenOffFlags = POWER_STATE_IDLE;                     // 0x00100000
inline constexpr DWORD kWakeFlags = POWER_STATE_BACKLIGHTON | POWER_STATE_ON;  // 0x02010000
inline constexpr DWORD kBacklightOnFlag = POWER_STATE_BACKLIGHTON;             // 0x02000000

inline const HKEY kTimeoutsRoot = HKEY_LOCAL_MACHINE;
inline constexpr WCHAR kTimeoutsKey[] = TEXT("System\\CurrentControlSet\\Control\\Power\\Timeouts");
inline constexpr WCHAR kAcSuspendTimeoutValue[] = TEXT("ACSuspendTimeout");
inline constexpr WCHAR kBattSuspendTimeoutValue[] = TEXT("BattSuspendTimeout");
inline constexpr WCHAR kReloadTimeoutsEvent[] = TEXT("PowerManager/ReloadActivityTimeouts");

// Display and backlight off; the system keeps running. The result is never read.
void RequestScreenOff();
// Display and backlight on again.
void RequestWake();

}  // namespace morwick::device
