/*
 * Declares file and device access through handles: CreateFileW opens one, and the other calls take
 * it. The flag words belong to separate parameters and their values overlap, GENERIC_WRITE and
 * FILE_FLAG_OVERLAPPED both being 0x40000000, so swapped arguments still compile.
 */
#pragma once
// Files and device I/O.
#include "platform/types.h"

constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD GENERIC_ALL = 0x10000000u;
constexpr DWORD FILE_SHARE_READ = 0x00000001u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x00000080u;
constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
// Also the low half of a 4294967295-byte size.
constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile);
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPVOID overlapped);
DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh);
BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                     LPVOID outBuffer, DWORD outSize, DWORD* bytesReturned, LPVOID overlapped);
