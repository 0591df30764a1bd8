#pragma once
// The names of the platform calls, as declared under platform/, one header per group (spelled in
// sim/trace_names.h).
// A scenario's `fail` line names one of these; a test keeps the list in step with the headers.
#include <algorithm>
#include <array>
#include <string_view>

#include "sim/trace_names.h"

namespace morwick::tool {

inline constexpr auto kPlatformCallNames = std::to_array<std::string_view>({
    // file.h
    sim::call::CreateFileW,
    sim::call::ReadFile,
    sim::call::GetFileSize,
    sim::call::DeviceIoControl,
    // iphlpapi.h
    sim::call::GetInterfaceInfo,
    sim::call::GetIfEntry,
    // kernel.h
    sim::call::CreateEventW,
    sim::call::EventModify,
    sim::call::CloseHandle,
    sim::call::GetLastError,
    sim::call::SetLastError,
    sim::call::CreateMutexW,
    sim::call::ReleaseMutex,
    sim::call::CreateThread,
    sim::call::ExitThread,
    sim::call::GetExitCodeThread,
    sim::call::WaitForSingleObject,
    sim::call::WaitForMultipleObjects,
    sim::call::Sleep,
    sim::call::GetTickCount,
    sim::call::CreateProcessW,
    sim::call::TerminateProcess,
    sim::call::GetExitCodeProcess,
    sim::call::GetModuleFileNameW,
    sim::call::LocalAlloc,
    sim::call::LocalFree,
    // nled.h
    sim::call::NLedSetDevice,
    // power.h
    sim::call::SetSystemPowerState,
    sim::call::CreateMsgQueue,
    sim::call::ReadMsgQueue,
    sim::call::CloseMsgQueue,
    sim::call::RequestPowerNotifications,
    sim::call::StopPowerNotifications,
    // program.h
    sim::call::CurrentProcessRecords,
    // ras.h
    sim::call::RasEnumConnections,
    sim::call::RasGetLinkStatistics,
    sim::call::RasGetConnectStatus,
    sim::call::RasHangUp,
    // registry.h
    sim::call::RegistryGetDWORD,
    sim::call::RegistrySetDWORD,
    // window.h
    sim::call::FindWindowW,
    sim::call::GetWindowLongW,
    sim::call::SetWindowLongW,
    sim::call::CallWindowProcW,
    sim::call::MessageBoxW,
    sim::call::RegisterClassW,
    sim::call::CreateWindowExW,
    sim::call::DestroyWindow,
    sim::call::SendMessageW,
});

constexpr bool IsPlatformCallName(std::string_view name) {
  return std::find(kPlatformCallNames.begin(), kPlatformCallNames.end(), name) !=
         kPlatformCallNames.end();
}

}  // namespace morwick::tool
