#pragma once
// The NDIS user-mode I/O device "UIO1:": adapter bindings and OID queries.
#include "platform/types.h"

inline constexpr WCHAR NDISUIO_DEVICE_NAME[] = u"UIO1:";

constexpr DWORD IOCTL_NDISUIO_QUERY_OID_VALUE = 0x00120804u;
constexpr DWORD IOCTL_NDISUIO_QUERY_BINDING = 0x0012080Cu;
constexpr DWORD OID_GEN_PHYSICAL_MEDIUM = 0x00010202u;
constexpr DWORD NdisPhysicalMediumWirelessLan = 1;

// At the start of the binding buffer; the names follow inside the same buffer.
struct NDISUIO_QUERY_BINDING {
  ULONG BindingIndex;
  ULONG DeviceNameOffset;
  ULONG DeviceNameLength;
  ULONG DeviceDescrOffset;
  ULONG DeviceDescrLength;
};

// At the start of the query buffer. The name pointer is host-wide, so the data area
// sits at offsetof(NDISUIO_QUERY_OID, Data) rather than at a fixed 8.
struct NDISUIO_QUERY_OID {
  ULONG Oid;
  LPWSTR ptcDeviceName;
  BYTE Data[sizeof(ULONG)];
};
