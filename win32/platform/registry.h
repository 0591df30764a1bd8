#pragma once
// The device-state registry helpers of the handset's shell, 0 on success. The roots are the
// SDK's.
#include "platform/types.h"

extern "C" {
HRESULT WINAPI RegistryGetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD* data);
HRESULT WINAPI RegistrySetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD data);
}
