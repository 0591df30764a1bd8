#pragma once
// The NDIS user-mode I/O device "UIO1:". The SDK has the OID and the medium; the device's own
// control codes and records are the handset's.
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

// At the start of the query buffer; the data area follows the name pointer.
struct NDISUIO_QUERY_OID {
  ULONG Oid;
  LPWSTR ptcDeviceName;
  BYTE Data[sizeof(ULONG)];
};
static_assert(sizeof(NDISUIO_QUERY_OID) == 12 && offsetof(NDISUIO_QUERY_OID, Data) == 8);
static_assert(OID_GEN_PHYSICAL_MEDIUM == 0x00010202 && NdisPhysicalMediumWirelessLan == 1);
