#include "net/wlan_watcher.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "device/phone_software.h"
#include "lifecycle.h"
#include "net/link_watch.h"
#include "records.h"

namespace morwick::net {

namespace {

constexpr DWORD kNdisBufferBytes = 1024;
// The name field keeps its terminator.
constexpr std::size_t kLongestKeptName = kWlanAdapterNameChars - 1;
constexpr std::size_t kInterfaceEntriesOffset = offsetof(IP_INTERFACE_INFO, Adapter);

void CloseNdisDevice() {
  CloseHandle(State().uioDevice);
  State().uioDevice = INVALID_HANDLE_VALUE;
}

bool QueryBinding(BYTE* binding) {
  DWORD returned = 0;
  return DeviceIoControl(State().uioDevice, IOCTL_NDISUIO_QUERY_BINDING, binding, kNdisBufferBytes,
                         binding, kNdisBufferBytes, &returned, nullptr) != FALSE;
}

// The binding's device name and its length. The record is the device's, so the name is used
// only when it starts past the record, inside the buffer, and ends there; null otherwise.
const WCHAR* BindingName(const BYTE* binding, std::size_t& length) {
  ULONG offset = 0;
  std::memcpy(&offset, binding + offsetof(NDISUIO_QUERY_BINDING, DeviceNameOffset), sizeof offset);
  if (offset < sizeof(NDISUIO_QUERY_BINDING) || offset >= kNdisBufferBytes ||
      offset % sizeof(WCHAR) != 0) {
    return nullptr;
  }
  const auto* name = reinterpret_cast<const WCHAR*>(binding + offset);
  const std::size_t room = (kNdisBufferBytes - offset) / sizeof(WCHAR);
  const WCHAR* end = std::find(name, name + room, WCHAR{0});
  if (end == name + room || end == name) return nullptr;
  length = static_cast<std::size_t>(end - name);
  return name;
}

bool IsWirelessBinding(const WCHAR* name, BYTE* query) {
  std::memset(query, 0, kNdisBufferBytes);
  auto* request = reinterpret_cast<NDISUIO_QUERY_OID*>(query);
  request->Oid = OID_GEN_PHYSICAL_MEDIUM;
  request->ptcDeviceName = const_cast<LPWSTR>(name);
  DWORD returned = 0;
  if (!DeviceIoControl(State().uioDevice, IOCTL_NDISUIO_QUERY_OID_VALUE, query, kNdisBufferBytes,
                       query, kNdisBufferBytes, &returned, nullptr)) {
    return false;
  }
  ULONG medium = 0;
  std::memcpy(&medium, request->Data, sizeof medium);
  return medium == NdisPhysicalMediumWirelessLan;
}

// An interface entry's name is a fixed field that a long name fills with no terminator, so
// it ends at the terminator or at the field's end, whichever comes first.
bool IsAdapterName(const WCHAR (&entryName)[MAX_ADAPTER_NAME], const WCHAR* adapterName) {
  if (adapterName[0] == 0) return false;
  for (std::size_t i = 0; i < kWlanAdapterNameChars; ++i) {
    WCHAR c = i < MAX_ADAPTER_NAME ? entryName[i] : WCHAR{0};
    if (c != adapterName[i]) return false;
    if (c == 0) return true;
  }
  return true;
}

// The index of the first listed interface named as the adapter, or 0. The count comes from
// the platform and is walked no further than the list's bytes reach.
DWORD MatchInterface(const BYTE* list, ULONG bytes) {
  if (bytes < kInterfaceEntriesOffset) return 0;
  LONG count = 0;
  std::memcpy(&count, list + offsetof(IP_INTERFACE_INFO, NumAdapters), sizeof count);
  const std::size_t fits = (bytes - kInterfaceEntriesOffset) / sizeof(IP_ADAPTER_INDEX_MAP);
  const std::size_t walk = count <= 0 ? 0 : std::min(static_cast<std::size_t>(count), fits);
  for (std::size_t i = 0; i < walk; ++i) {
    IP_ADAPTER_INDEX_MAP entry;
    std::memcpy(&entry, list + kInterfaceEntriesOffset + i * sizeof entry, sizeof entry);
    if (IsAdapterName(entry.Name, State().wlanAdapterName)) return entry.Index;
  }
  return 0;
}

DWORD FindWlanInterface() {
  ULONG size = 0;
  if (GetInterfaceInfo(nullptr, &size) != ERROR_INSUFFICIENT_BUFFER) return 0;
  const ULONG allocated = size;
  auto* list = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, allocated));
  if (list == nullptr) return 0;
  DWORD index = 0;
  if (GetInterfaceInfo(reinterpret_cast<IP_INTERFACE_INFO*>(list), &size) == ERROR_SUCCESS) {
    index = MatchInterface(list, allocated);
  }
  LocalFree(list);
  return index;
}

}  // namespace

BOOL FindWlanAdapter() {
  ResidentState& state = State();
  if (state.wlanAdapterName[0] != 0) return TRUE;
  std::fill(std::begin(state.wlanAdapterName), std::end(state.wlanAdapterName), WCHAR{0});

  auto* binding = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, kNdisBufferBytes));
  auto* query = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, kNdisBufferBytes));
  if (binding == nullptr || query == nullptr) {
    if (binding != nullptr) LocalFree(binding);
    if (query != nullptr) LocalFree(query);
    return FALSE;
  }

  BOOL found = FALSE;
  std::memset(binding, 0, kNdisBufferBytes);
  bool listed = QueryBinding(binding);
  while (listed) {
    std::size_t length = 0;
    const WCHAR* name = BindingName(binding, length);
    // A name too long to keep whole is passed over: cut short it would name another device,
    // or none, and would stop every later search.
    if (name != nullptr && IsWirelessBinding(name, query) && length <= kLongestKeptName) {
      std::memcpy(state.wlanAdapterName, name, length * sizeof(WCHAR));
      found = TRUE;
      break;
    }
    // The device left the last record in the buffer; only its index moves on.
    ++reinterpret_cast<NDISUIO_QUERY_BINDING*>(binding)->BindingIndex;
    listed = QueryBinding(binding);
  }
  LocalFree(query);
  LocalFree(binding);
  return found;
}

namespace {

// Once removal has begun the radio is left on, as a stopped watch leaves it: nothing of a
// removed instance acts. The step ends before the thread does.
DWORD PowerOff() {
  lifecycle::Step step;
  if (!step) return 1;
  device::SignalNamedEvent(device::kWlanPowerOffEvent);
  // Recorded even when the signal could not be sent; powering on at unlock is harmless.
  if (Options().wlanReconnect) State().wlanPoweredOff = TRUE;
  return 0;
}

}  // namespace

DWORD WINAPI WlanIdleWatcher(LPVOID) {
  ResidentState& state = State();
  state.uioDevice = CreateFileW(NDISUIO_DEVICE_NAME, GENERIC_ALL, 0, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, INVALID_HANDLE_VALUE);
  if (state.uioDevice != INVALID_HANDLE_VALUE && !FindWlanAdapter()) CloseNdisDevice();
  // With no name known nothing matches, and the watch runs on index 0.
  const DWORD interfaceIndex = FindWlanInterface();
  if (state.uioDevice != INVALID_HANDLE_VALUE) CloseNdisDevice();

  DWORD sent = 0, received = 0;
  net::IdleRule idle(GetTickCount());
  for (;;) {
    if (WaitForSingleObject(State().stopEvent, net::kPollIntervalMs) != WAIT_TIMEOUT) ExitThread(1);
    if (!device::WlanActive()) ExitThread(0);
    const bool quietLongEnough = idle.QuietLongEnough(GetTickCount());

    MIB_IFROW row;
    std::memset(&row, 0, sizeof row);
    row.dwIndex = interfaceIndex;
    // A failed query keeps the last readings, so it counts as no traffic.
    if (GetIfEntry(&row) == ERROR_SUCCESS) {
      sent = row.dwOutUcastPkts;
      received = row.dwInUcastPkts;
    }
    if (idle.CountersMoved(sent, received)) {
      idle.Restart(GetTickCount());
    } else if (quietLongEnough) {
      ExitThread(PowerOff());
    }
  }
}

}  // namespace morwick::net
