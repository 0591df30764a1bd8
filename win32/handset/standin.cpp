// Stand-ins for the handset-only calls on desktop Windows, so that Morwick.exe loads and runs
// there. Each call does what desktop Windows can do in its place and, when MORWICK_HANDSET_LOG
// names a file, appends one line about itself to it, which the smoke cases read.
#include <cstdarg>
#include <cstdio>

#include "platform/platform.h"

// Over the SDK and the handset's function numbers, both above.
#include "handset/event_modify.h"

namespace {

void Log(const char* format, ...) {
  wchar_t path[MAX_PATH];
  DWORD length = GetEnvironmentVariableW(L"MORWICK_HANDSET_LOG", path, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return;
  char line[512];
  va_list arguments;
  va_start(arguments, format);
  int size = std::vsnprintf(line, sizeof line - 1, format, arguments);
  va_end(arguments);
  if (size < 0) return;
  if (size > static_cast<int>(sizeof line) - 2) size = static_cast<int>(sizeof line) - 2;
  line[size++] = '\n';
  HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(file, line, static_cast<DWORD>(size), &written, nullptr);
  CloseHandle(file);
}

// Text of the handset's names, for the log: ASCII as it is, anything else as '?'.
const char* Narrow(LPCWSTR text, char (&out)[128]) {
  if (text == nullptr) return "(null)";
  std::size_t i = 0;
  for (; text[i] != 0 && i + 1 < sizeof out; ++i) {
    out[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  }
  out[i] = 0;
  return out;
}

HRESULT FromWin32(LONG error) {
  return error == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(error);
}

}  // namespace

extern "C" {

BOOL WINAPI EventModify(HANDLE event, DWORD function) {
  return DesktopEventModify(event, function);
}

// Desktop Windows has no point-to-point queues and no power manager posting to them: a queue
// is an event that is never set, so a wait on it sees nothing arrive, as on a quiet handset.
HANDLE WINAPI CreateMsgQueue(LPCWSTR name, MSGQUEUEOPTIONS* options) {
  if (options == nullptr || options->dwSize != sizeof(MSGQUEUEOPTIONS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  char text[128];
  Log("CreateMsgQueue %s max=%lu size=%lu", Narrow(name, text),
      static_cast<unsigned long>(options->dwMaxMessages),
      static_cast<unsigned long>(options->cbMaxMessage));
  return CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

BOOL WINAPI ReadMsgQueue(HANDLE queue, LPVOID, DWORD, DWORD* bytesRead, DWORD timeout, DWORD*) {
  if (bytesRead != nullptr) *bytesRead = 0;
  if (WaitForSingleObject(queue, timeout) == WAIT_FAILED) return FALSE;
  SetLastError(ERROR_TIMEOUT);
  return FALSE;
}

BOOL WINAPI CloseMsgQueue(HANDLE queue) {
  return CloseHandle(queue);
}

HANDLE WINAPI RequestPowerNotifications(HANDLE queue, DWORD flags) {
  Log("RequestPowerNotifications flags=0x%lx", static_cast<unsigned long>(flags));
  HANDLE token = nullptr;
  if (!DuplicateHandle(GetCurrentProcess(), queue, GetCurrentProcess(), &token, 0, FALSE,
                       DUPLICATE_SAME_ACCESS)) {
    return nullptr;
  }
  return token;
}

DWORD WINAPI StopPowerNotifications(HANDLE notifications) {
  return CloseHandle(notifications) ? ERROR_SUCCESS : GetLastError();
}

// A desktop is not put to sleep by a test: the request is recorded and reported as done.
DWORD WINAPI SetSystemPowerState(LPCWSTR stateName, DWORD stateFlags, DWORD options) {
  char text[128];
  Log("SetSystemPowerState %s flags=0x%08lx options=%lu", Narrow(stateName, text),
      static_cast<unsigned long>(stateFlags), static_cast<unsigned long>(options));
  return ERROR_SUCCESS;
}

BOOL WINAPI NLedSetDevice(UINT deviceId, void* input) {
  if (deviceId != NLED_SETTINGS_INFO_ID || input == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto* settings = static_cast<const NLED_SETTINGS_INFO*>(input);
  Log("NLedSetDevice led=%u state=%d", settings->LedNum, settings->OffOnBlink);
  return TRUE;
}

// The handset's DWORD helpers over the desktop registry.
HRESULT WINAPI RegistryGetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD* data) {
  if (data == nullptr) return E_INVALIDARG;
  HKEY opened = nullptr;
  LONG error = RegOpenKeyExW(root, key, 0, KEY_QUERY_VALUE, &opened);
  if (error == ERROR_SUCCESS) {
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof value;
    error =
        RegQueryValueExW(opened, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (error == ERROR_SUCCESS && (type != REG_DWORD || size != sizeof value))
      error = ERROR_INVALID_DATA;
    if (error == ERROR_SUCCESS) *data = value;
    RegCloseKey(opened);
  }
  char keyText[128], valueText[128];
  Log("RegistryGetDWORD %s %s -> %ld", Narrow(key, keyText), Narrow(valueName, valueText), error);
  return FromWin32(error);
}

HRESULT WINAPI RegistrySetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD data) {
  HKEY opened = nullptr;
  LONG error = RegCreateKeyExW(root, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &opened, nullptr);
  if (error == ERROR_SUCCESS) {
    error = RegSetValueExW(opened, valueName, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data),
                           sizeof data);
    RegCloseKey(opened);
  }
  char keyText[128], valueText[128];
  Log("RegistrySetDWORD %s %s %lu -> %ld", Narrow(key, keyText), Narrow(valueName, valueText),
      static_cast<unsigned long>(data), error);
  return FromWin32(error);
}

}  // extern "C"
