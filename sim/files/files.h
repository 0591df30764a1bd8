#pragma once
// Files of device paths (case-insensitive, `\` separated), and devices opened by name
// ("UIO1:"). CreateFileW serves both.
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/handset.h"

namespace sim {

// One DeviceIoControl request as the device sees it.
struct ControlRequest {
  DWORD code;
  void* in;
  DWORD inSize;
  void* out;
  DWORD outSize;
};

// How a request shows in the trace: the input record's fields that matter (in place of the
// input buffer) and its text arguments, which `fail DeviceIoControl when "TEXT"` matches.
struct ControlView {
  Json record;
  std::vector<std::u16string> strings;
};

// A device's answer: 0 or the error the call fails with, the bytes written, and out-values
// for the trace.
struct ControlAnswer {
  DWORD error = 0;
  DWORD returned = 0;
  Json shown;
};

// An open file or device. Devices answer DeviceIoControl.
struct FileObject : Object {
  FileObject() : Object(ObjectKind::File) {}
  std::string bytes;
  std::size_t position = 0;
  std::u16string path;
  // Set for devices: answers one control request.
  std::function<ControlAnswer(const ControlRequest&)> control;
  // Optional, for devices: what a request shows before it is answered.
  std::function<ControlView(const ControlRequest&)> describe;
};

class Files : public Family {
 public:
  explicit Files(Handset&) {}
  void Add(std::u16string_view path, std::string bytes);
  const std::string* Find(std::u16string_view path) const;
  // A device name such as "UIO1:" and what opening it gives; null from `open` means it fails.
  void AddDevice(const std::u16string& name, std::function<std::shared_ptr<FileObject>()> open);
  std::function<std::shared_ptr<FileObject>()>* FindDevice(std::u16string_view name);
  static std::u16string Normal(std::u16string_view path);
  // The most bytes one read of a file returns, as a file system with small transfers gives;
  // 0: as many as asked and left.
  void SetReadLimit(DWORD bytes) { readLimit_ = bytes; }
  DWORD ReadLimit() const { return readLimit_; }

 private:
  DWORD readLimit_ = 0;
  std::map<std::u16string, std::string> files_;
  std::map<std::u16string, std::function<std::shared_ptr<FileObject>()>> devices_;
};

}  // namespace sim
