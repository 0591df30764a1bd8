/*
 * Serves a program's file and device calls from memory. CreateFileW looks a name up among the
 * devices and then the files, and puts the resulting FileObject behind a handle; the other calls
 * turn that handle back into the object and work on its bytes or its control function. Each call
 * builds a Call, which records it and decides whether it fails, and reports its outcome through
 * Return or Fail.
 */
#include "sim/files/files.h"

#include <cstring>

#include "platform/file.h"
#include "sim/kernel/call.h"
#include "sim/mishap.h"
#include "sim/trace_names.h"

namespace sim {

// Both maps are keyed by this form, so every lookup must pass through it. Only A to Z are folded,
// by adding 32 ('A' is 65, 'a' is 97); other letters keep their case. "/Docs/A.TXT" becomes
// "\docs\a.txt".
std::u16string Files::Normal(std::u16string_view path) {
  std::u16string out;
  for (char16_t c : path) {
    if (c == u'/') c = u'\\';
    out += c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  }
  return out;
}

void Files::Add(std::u16string_view path, std::string bytes) {
  files_[Normal(path)] = std::move(bytes);
}

const std::string* Files::Find(std::u16string_view path) const {
  auto it = files_.find(Normal(path));
  return it == files_.end() ? nullptr : &it->second;
}

void Files::AddDevice(const std::u16string& name,
                      std::function<std::shared_ptr<FileObject>()> open) {
  devices_[Normal(name)] = std::move(open);
}

std::function<std::shared_ptr<FileObject>()>* Files::FindDevice(std::u16string_view name) {
  auto it = devices_.find(Normal(name));
  return it == devices_.end() ? nullptr : &it->second;
}

}  // namespace sim

using sim::Call;
using sim::HandleArg;
using sim::Json;
using sim::TextArg;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPVOID securityAttributes,
                   DWORD creation, DWORD flagsAndAttributes, HANDLE templateFile) {
  const sim::CallTexts strings{fileName};
  Call c(sim::call::CreateFileW,
         sim::Args{TextArg(fileName), access, shareMode, sim::PtrArg(securityAttributes, "ptr"),
                   creation, flagsAndAttributes, HandleArg(templateFile)},
         strings);
  if (c.Failing()) return c.Fail(INVALID_HANDLE_VALUE, ERROR_ACCESS_DENIED, "h-1");
  if (!fileName) return c.Fail(INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER, "h-1");
  auto& files = c.handset().Get<sim::Files>();
  std::shared_ptr<sim::FileObject> object;
  // Devices come first, so a device hides a file of the same normalized name, and `creation` plays
  // no part in opening one.
  if (auto* open = files.FindDevice(fileName)) {
    object = (*open)();
    if (!object) return c.Fail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND, "h-1");
  } else {
    const std::string* bytes = creation == OPEN_EXISTING ? files.Find(fileName) : nullptr;
    if (!bytes) return c.Fail(INVALID_HANDLE_VALUE, ERROR_FILE_NOT_FOUND, "h-1");
    object = std::make_shared<sim::FileObject>();
    // Each open gets its own copy and its own position, so a later Files::Add does not alter what
    // an open handle reads.
    object->bytes = *bytes;
  }
  object->path = fileName;
  auto handle = sim::MakeHandle(c.kernel().AddHandle(c.owner(), object));
  return c.Return(handle, HandleArg(handle));
}

namespace {
sim::FileObject* FileOf(Call& c, HANDLE file) {
  auto object = c.kernel().Resolve(file, c.name());
  if (!object || object->kind != sim::ObjectKind::File) return nullptr;
  return static_cast<sim::FileObject*>(object.get());
}
}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, DWORD* bytesRead, LPVOID overlapped) {
  Call c(sim::call::ReadFile,
         sim::Args{HandleArg(file), sim::PtrArg(buffer, "buffer"), bytesToRead,
                   sim::PtrArg(bytesRead, "out"), sim::PtrArg(overlapped, "ptr")});
  // Cleared before the first check, so every failure below leaves a count of 0.
  if (bytesRead) *bytesRead = 0;
  auto* f = FileOf(c, file);
  if (!f) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  if (c.Failing()) return c.Fail(FALSE, ERROR_GEN_FAILURE, FALSE);
  if (!buffer && bytesToRead > 0) return c.Fail(FALSE, ERROR_INVALID_PARAMETER, FALSE);
  // The inner min keeps the unsigned subtraction from wrapping if the position is past the end.
  // With 10 bytes, position 4 and 20 asked, 6 are left and n is 6; at the end n is 0 and the call
  // still succeeds, which tells a reader the file is finished.
  std::size_t left = f->bytes.size() - std::min(f->position, f->bytes.size());
  auto n = static_cast<DWORD>(std::min<std::size_t>(left, bytesToRead));
  const DWORD limit = c.handset().Get<sim::Files>().ReadLimit();
  if (limit > 0) n = std::min(n, limit);
  // A short read leaves bytes for the next: a reader must go on until it has them all.
  if (n > 1 && c.handset().faults().Happens(sim::Mishap::kShortRead)) {
    // n above 1 makes the range valid: for n = 6 the amount is 1 to 5, never 0, which would look
    // like the end of the file, and never the full 6.
    n = static_cast<DWORD>(c.handset().faults().Amount(sim::Mishap::kShortRead, 1, n - 1));
    sim::NoteMishap(c.handset(), sim::Mishap::kShortRead,
                    Json{{"read", n}, {"asked", bytesToRead}});
  }
  if (n > 0) std::memcpy(buffer, f->bytes.data() + f->position, n);
  f->position += n;
  if (bytesRead) *bytesRead = n;
  c.AddArgs(Json::array({Json{{"read", n}}}));
  return c.Return(TRUE, TRUE);
}

DWORD GetFileSize(HANDLE file, DWORD* fileSizeHigh) {
  Call c(sim::call::GetFileSize, sim::Args{HandleArg(file), sim::PtrArg(fileSizeHigh, "out")});
  auto* f = FileOf(c, file);
  if (!f) return c.Fail(INVALID_FILE_SIZE, ERROR_INVALID_HANDLE, INVALID_FILE_SIZE);
  if (c.Failing()) return c.Fail(INVALID_FILE_SIZE, ERROR_GEN_FAILURE, INVALID_FILE_SIZE);
  if (fileSizeHigh) *fileSizeHigh = 0;
  auto size = static_cast<DWORD>(f->bytes.size());
  // A file of 4 GiB or more: its low word alone could pass for a small file's size.
  if (c.handset().faults().Happens(sim::Mishap::kLargeFileSize)) {
    // Only the reported size grows, not the stored bytes. A 10-byte file with a high word of 1
    // reports 4294967306 bytes, while its low word still says 10.
    const auto high =
        static_cast<DWORD>(c.handset().faults().Amount(sim::Mishap::kLargeFileSize, 1, 3));
    if (fileSizeHigh) *fileSizeHigh = high;
    sim::NoteMishap(c.handset(), sim::Mishap::kLargeFileSize, Json{{"high", high}});
    c.AddArgs(Json::array({Json{{"high", high}}}));
  }
  return c.Return(size, size);
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize,
                     LPVOID outBuffer, DWORD outSize, DWORD* bytesReturned, LPVOID overlapped) {
  sim::ControlRequest request{controlCode, inBuffer, inSize, outBuffer, outSize};
  // The device describes the request before the call is recorded, so that the trace shows its
  // record and a `when` rule can match the text inside it.
  sim::ControlView view{inBuffer ? Json("buffer") : Json(nullptr), {}};
  // No Call exists yet, so the thread and handle are looked up directly. Without a current thread
  // the default view stays and the Call constructor aborts.
  if (sim::Thread* self = sim::Handset::Current()) {
    auto object = self->handset->kernel().Resolve(device, "DeviceIoControl", false);
    if (object && object->kind == sim::ObjectKind::File) {
      auto& file = static_cast<sim::FileObject&>(*object);
      if (file.describe) view = file.describe(request);
    }
  }
  Call c(sim::call::DeviceIoControl,
         Json::array({HandleArg(device), controlCode, view.record, inSize,
                      sim::PtrArg(outBuffer, "buffer"), outSize, sim::PtrArg(bytesReturned, "out"),
                      sim::PtrArg(overlapped, "ptr")}),
         view.strings);
  // Looked up afresh: building the Call may have let another thread run, so the earlier lookup
  // cannot be relied on.
  auto* f = FileOf(c, device);
  if (!f) return c.Fail(FALSE, ERROR_INVALID_HANDLE, FALSE);
  if (c.Failing() || !f->control) return c.Fail(FALSE, ERROR_GEN_FAILURE, FALSE);
  sim::ControlAnswer answer = f->control(request);
  // The count and the shown values go out before the error is looked at, so a request the device
  // fails still delivers them.
  if (bytesReturned) *bytesReturned = answer.returned;
  if (!answer.shown.is_null()) c.AddArgs(Json::array({answer.shown}));
  if (answer.error != ERROR_SUCCESS) return c.Fail(FALSE, answer.error, FALSE);
  return c.Return(TRUE, TRUE);
}
