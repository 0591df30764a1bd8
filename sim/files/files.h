#pragma once
// Files of device paths (case-insensitive, `\` separated), and devices opened by name
// ("UIO1:"). CreateFileW serves both.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "sim/handset.h"

namespace sim {

// An open file or device. Devices answer DeviceIoControl.
struct FileObject : Object {
  FileObject() : Object(ObjectKind::File) {}
  std::string bytes;
  std::size_t position = 0;
  std::u16string path;
  // Set for devices: answers one control request; returns false when it fails.
  std::function<bool(DWORD code, void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned)> control;
};

class Files : public Family {
 public:
  explicit Files(Handset&) {}
  void Add(std::u16string_view path, std::string bytes);
  const std::string* Find(std::u16string_view path) const;
  // A device name such as "UIO1:" and what opening it gives; null from `open` means it fails.
  void AddDevice(std::u16string name, std::function<std::shared_ptr<FileObject>()> open);
  std::function<std::shared_ptr<FileObject>()>* FindDevice(std::u16string_view name);
  static std::u16string Normal(std::u16string_view path);

 private:
  std::map<std::u16string, std::string> files_;
  std::map<std::u16string, std::function<std::shared_ptr<FileObject>()>> devices_;
};

}  // namespace sim
