/*
 * Turns registry DWORDs into yes-or-no answers, with nothing cached, and sets named events.
 */
#include "device/phone_software.h"

namespace morwick::device {

namespace {
bool ReadFlag(HKEY root, LPCWSTR key, LPCWSTR value, DWORD mask) {
  DWORD data = 0;
  // A failed read counts as clear; under mask 2, data 3 passes, 1 does not.
  return RegistryGetDWORD(root, key, value, &data) == ERROR_SUCCESS && (data & mask) != 0;
}
}  // namespace

bool PhoneIsKeyLocked() {
  return ReadFlag(kPhoneStatusRoot, kPhoneStatusKey, kPhoneStatusValue, 0xFFFFFFFFu);
}

bool DialUpFlagSet() {
  return ReadFlag(kDialUpFlagRoot, kDialUpFlagKey, kDialUpFlagValue, 0xFFFFFFFFu);
}

bool WlanActive() {
  return ReadFlag(kWlanStateRoot, kWlanStateKey, kWlanStateValue, kWlanActiveBit);
}

void SignalNamedEvent(LPCWSTR name) {
  // For an existing event the two FALSE arguments are ignored.
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
  if (event == nullptr) return;
  EventModify(event, EVENT_SET);
  CloseHandle(event);
}

}  // namespace morwick::device
