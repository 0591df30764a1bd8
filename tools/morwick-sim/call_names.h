#pragma once
// The names of the platform calls, as declared under platform/, one header per group.
// A scenario's `fail` line names one of these; a test keeps the list in step with the headers.
#include <algorithm>
#include <array>
#include <string_view>

namespace morwick::tool {

inline constexpr auto kPlatformCallNames = std::to_array<std::string_view>({
    // file.h
    "CreateFileW",
    "ReadFile",
    "GetFileSize",
    "DeviceIoControl",
    // iphlpapi.h
    "GetInterfaceInfo",
    "GetIfEntry",
    // kernel.h
    "CreateEventW",
    "EventModify",
    "CloseHandle",
    "GetLastError",
    "SetLastError",
    "CreateMutexW",
    "ReleaseMutex",
    "CreateThread",
    "ExitThread",
    "GetExitCodeThread",
    "WaitForSingleObject",
    "WaitForMultipleObjects",
    "Sleep",
    "GetTickCount",
    "CreateProcessW",
    "TerminateProcess",
    "GetExitCodeProcess",
    "GetModuleFileNameW",
    "LocalAlloc",
    "LocalFree",
    // nled.h
    "NLedSetDevice",
    // power.h
    "SetSystemPowerState",
    "CreateMsgQueue",
    "ReadMsgQueue",
    "CloseMsgQueue",
    "RequestPowerNotifications",
    "StopPowerNotifications",
    // program.h
    "CurrentProcessRecords",
    // ras.h
    "RasEnumConnections",
    "RasGetLinkStatistics",
    "RasGetConnectStatus",
    "RasHangUp",
    // registry.h
    "RegistryGetDWORD",
    "RegistrySetDWORD",
    // window.h
    "FindWindowW",
    "GetWindowLongW",
    "SetWindowLongW",
    "CallWindowProcW",
    "MessageBoxW",
    "RegisterClassW",
    "CreateWindowExW",
    "DestroyWindow",
    "SendMessageW",
});

constexpr bool IsPlatformCallName(std::string_view name) {
  return std::find(kPlatformCallNames.begin(), kPlatformCallNames.end(), name) !=
         kPlatformCallNames.end();
}

}  // namespace morwick::tool
