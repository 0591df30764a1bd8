#pragma once
// The device-state registry helpers: DWORD values, 0 on success.
#include "platform/types.h"

using HKEY = std::uintptr_t;
constexpr HKEY HKEY_CURRENT_USER = 0x80000001u;
constexpr HKEY HKEY_LOCAL_MACHINE = 0x80000002u;

LONG RegistryGetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD* data);
LONG RegistrySetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD data);
