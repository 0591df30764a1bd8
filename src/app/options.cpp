#include "app/options.h"

#include <cstdint>

#include "records.h"

namespace morwick::app {

namespace {

// The longest wait a value can ask for: 4294967 s is the last whole second below 2^32 ms,
// so a larger number never wraps round to a different (or no) wait.
constexpr std::uint64_t kMaxSeconds = 4294967;

bool IsSpace(WCHAR c) {
  return c == TEXT(' ') || (c >= TEXT('\t') && c <= TEXT('\r'));
}

bool TokenIs(const WCHAR* token, std::size_t length, const WCHAR* option) {
  std::size_t i = 0;
  for (; i < length; ++i) {
    if (option[i] == 0 || option[i] != token[i]) return false;
  }
  return option[i] == 0;
}

}  // namespace

DWORD SecondsValueToMs(LPCWSTR token, std::size_t length) {
  std::size_t i = 0;
  while (i < length && IsSpace(token[i])) ++i;
  bool negative = false;
  if (i < length && (token[i] == TEXT('+') || token[i] == TEXT('-'))) {
    negative = token[i++] == TEXT('-');
  }
  std::uint64_t seconds = 0;
  for (; i < length && token[i] >= TEXT('0') && token[i] <= TEXT('9'); ++i) {
    seconds = seconds * 10 + static_cast<std::uint64_t>(token[i] - TEXT('0'));
    if (seconds > kMaxSeconds) seconds = kMaxSeconds + 1;  // saturate: only "too large" matters
  }
  // A negative wait means nothing sensible; it reads as 0, which gives the option's default.
  if (negative) return 0;
  if (seconds > kMaxSeconds) seconds = kMaxSeconds;
  return static_cast<DWORD>(seconds * 1000);
}

void ParseCommandLine(LPCWSTR commandLine) {
  Settings& options = Options();
  const WCHAR* p = commandLine ? commandLine : TEXT("");
  auto nextToken = [&p](const WCHAR*& start, std::size_t& length) {
    while (*p == TEXT(' ')) ++p;
    start = p;
    while (*p != 0 && *p != TEXT(' ')) ++p;
    length = static_cast<std::size_t>(p - start);
    return length > 0;
  };
  const WCHAR* token = nullptr;
  std::size_t length = 0;
  while (nextToken(token, length)) {
    if (TokenIs(token, length, TEXT("/denwa10key"))) {
      options.blockKeypadMessages = FALSE;
    } else if (TokenIs(token, length, TEXT("/keylock")) ||
               TokenIs(token, length, TEXT("/klsuspend"))) {
      options.keyLockSuspend = TRUE;
    } else if (TokenIs(token, length, TEXT("/klscreenoff"))) {
      options.keyLockScreenOff = TRUE;
    } else if (TokenIs(token, length, TEXT("/klforce"))) {
      options.keyLockForce = TRUE;
    } else if (TokenIs(token, length, TEXT("/notify"))) {
      options.notifyOnSuccess = TRUE;
    } else if (TokenIs(token, length, TEXT("/notify_fail"))) {
      options.notifyOnFailure = TRUE;
    } else if (TokenIs(token, length, TEXT("/wlan_reconnect"))) {
      options.wlanReconnect = TRUE;
    } else if (TokenIs(token, length, TEXT("/w")) || TokenIs(token, length, TEXT("/i"))) {
      bool wait = token[1] == TEXT('w');
      const WCHAR* value = nullptr;
      std::size_t valueLength = 0;
      bool more = nextToken(value, valueLength);
      DWORD ms = more ? SecondsValueToMs(value, valueLength) : 0;
      if (wait) {
        options.findWaitMs = ms != 0 ? ms : 10000;
      } else {
        options.findIntervalMs = ms != 0 ? ms : 2000;
      }
      if (!more) break;
    }
  }
  // Suspend mode wins over screen-off mode, whatever the order of the options.
  if (options.keyLockSuspend && options.keyLockScreenOff) options.keyLockScreenOff = FALSE;
}

}  // namespace morwick::app
