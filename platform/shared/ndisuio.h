#pragma once
// The NDIS user-mode I/O device's name, control codes and records, which no desktop SDK has:
// both platform header sets take them from here.
#include "platform/types.h"

inline constexpr WCHAR NDISUIO_DEVICE_NAME[] = TEXT("UIO1:");

constexpr DWORD IOCTL_NDISUIO_QUERY_OID_VALUE = 0x00120804u;
constexpr DWORD IOCTL_NDISUIO_QUERY_BINDING = 0x0012080Cu;

// At the start of the binding buffer; the names follow inside the same buffer.
struct NDISUIO_QUERY_BINDING {
  ULONG BindingIndex;
  ULONG DeviceNameOffset;
  ULONG DeviceNameLength;
  ULONG DeviceDescrOffset;
  ULONG DeviceDescrLength;
};
static_assert(sizeof(NDISUIO_QUERY_BINDING) == 20);

// At the start of the query buffer. The name pointer is as wide as the target's pointers (4
// bytes on the handset, 8 on a 64-bit host), so the data area sits at
// offsetof(NDISUIO_QUERY_OID, Data).
struct NDISUIO_QUERY_OID {
  ULONG Oid;
  LPWSTR ptcDeviceName;
  BYTE Data[sizeof(ULONG)];
};
