#pragma once
// The handset's own phone software, as the program sees it: its window, messages, status
// values, wireless LAN power events and the clock application.
#include "planted.h"
#include "platform/platform.h"

namespace morwick::device {

inline constexpr WCHAR kPhoneWindowClass[] = TEXT("AfxFrameOrView80su");
inline constexpr WCHAR kPhoneWindowTitle[] =
    TEXT("\u96FB\u8A71 ");  // "電話 " with its trailing space

inline constexpr UINT kKeypadMessage = 0x502;
inline constexpr UINT kKeyLockMessage = 0x632;
inline constexpr WPARAM kKeyLockWParam = 0x1C5;
inline constexpr UINT kScreenOffHintMessage = 0x4406;

// wParam (n << 16) | 1 for keypad key n, 1 to 12.
constexpr bool IsKeypadWParam(WPARAM wParam) {
  constexpr WPARAM kLastKey = kPlant == Plant::kKeyTwelvePassedOn ? 11u : 12u;
  return (wParam & 0xFFFFu) == 1u && (wParam >> 16) >= 1u && (wParam >> 16) <= kLastKey;
}

inline const HKEY kPhoneStatusRoot = HKEY_CURRENT_USER;
inline constexpr WCHAR kPhoneStatusKey[] = TEXT("Software\\Corvane\\PhoneStatus");
inline constexpr WCHAR kPhoneStatusValue[] = TEXT("Status0");

inline const HKEY kDialUpFlagRoot = HKEY_CURRENT_USER;
inline constexpr WCHAR kDialUpFlagKey[] = TEXT("Software\\Corvane\\CorvanePhoneLib");
inline constexpr WCHAR kDialUpFlagValue[] = TEXT("PppConnect");

inline const HKEY kWlanStateRoot = HKEY_LOCAL_MACHINE;
inline constexpr WCHAR kWlanStateKey[] = TEXT("System\\State\\Hardware");
inline constexpr WCHAR kWlanStateValue[] = TEXT("WiFi");
inline constexpr DWORD kWlanActiveBit = 2;

inline constexpr WCHAR kWlanPowerOffEvent[] = TEXT("WLanPowOff");
inline constexpr WCHAR kWlanPowerOnEvent[] = TEXT("WLanPowOn");

inline constexpr WCHAR kClockApplicationPath[] = TEXT("\\Program Files\\Halvane\\Halvane.exe");

// True only when the status value reads non-zero: the keys are locked. Read afresh each time.
bool PhoneIsKeyLocked();
// True when the phone library has a dial-up connection up.
bool DialUpFlagSet();
// True when the wireless LAN state has its active bit set.
bool WlanActive();
// Creates or opens a named auto-reset event, sets it and closes the handle.
void SignalNamedEvent(LPCWSTR name);

}  // namespace morwick::device
