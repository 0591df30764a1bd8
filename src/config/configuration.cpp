#include "config/configuration.h"

#include <cstdint>

#include "config/config_document.h"
#include "records.h"

namespace morwick::config {

namespace {

constexpr DWORD kPathChars = 260;  // terminating zero included
constexpr WCHAR kConfigFileName[] = TEXT("MorwickConfig.xml");

bool IsSeparator(WCHAR c) {
  return c == TEXT('\\') || c == TEXT('/') || c == TEXT(':');
}

// The configuration file's full path, or false when it does not fit the path buffer: a name
// cut at the buffer's end would name some other file.
bool BuildConfigPath(WCHAR (&path)[kPathChars]) {
  for (auto& c : path) c = 0;
  DWORD length = GetModuleFileNameW(nullptr, path, kPathChars);
  if (length == 0 || length >= kPathChars) return false;
  DWORD folderEnd = 0;
  for (DWORD i = 0; i < length; ++i) {
    if (IsSeparator(path[i])) folderEnd = i + 1;
  }
  constexpr DWORD nameChars = sizeof(kConfigFileName) / sizeof(WCHAR);  // with its zero
  if (folderEnd + nameChars > kPathChars) return false;
  for (DWORD i = 0; i < nameChars; ++i) path[folderEnd + i] = kConfigFileName[i];
  return true;
}

}  // namespace

bool LoadConfiguration() {
  WCHAR path[kPathChars];
  if (!BuildConfigPath(path)) return false;
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool read = false;
  // A file too large to be a configuration document is refused unread, as a malformed one is;
  // the high word of the size keeps a file of 4 GB and more from passing for a small one.
  DWORD sizeHigh = 0;
  DWORD size = GetFileSize(file, &sizeHigh);
  if (size != INVALID_FILE_SIZE && sizeHigh == 0 && size <= kMaxConfigBytes) {
    auto* bytes = static_cast<std::uint8_t*>(LocalAlloc(LMEM_FIXED, size));
    if (bytes != nullptr) {
      DWORD total = 0;
      DWORD got = 0;
      while (total < size && ReadFile(file, bytes + total, size - total, &got, nullptr) &&
             got > 0) {
        total += got;
      }
      if (total == size) {
        AppendDoNotSuspendClasses(bytes, size, State().doNotSuspendClasses);
        read = true;
      }
      LocalFree(bytes);
    }
  }
  CloseHandle(file);
  return read;
}

bool IsDoNotSuspendAppRunning() {
  for (const WString& windowClass : State().doNotSuspendClasses) {
    if (FindWindowW(windowClass.c_str(), nullptr) != nullptr) return true;
  }
  return false;
}

}  // namespace morwick::config
