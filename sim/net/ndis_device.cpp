// "UIO1:", the NDIS user-mode I/O device: adapter bindings by index and the physical-medium
// query by device name.
#include <cstddef>
#include <cstring>

#include "platform/ndisuio.h"
#include "sim/net/wireless_lan.h"

namespace sim {

namespace {

constexpr char16_t kWirelessDescription[] = u"Wireless LAN adapter";
constexpr char16_t kOtherDescription[] = u"Network adapter";
// A name read from the program's memory ends at its terminator; this only stops a runaway.
constexpr std::size_t kLongestNameRead = 4096;

constexpr std::size_t kOidDataOffset = offsetof(NDISUIO_QUERY_OID, Data);
// The shortest record an OID query may have, on input and on output: the fields before Data and
// one ULONG of data.
constexpr std::size_t kOidRecordBytes = kOidDataOffset + sizeof(ULONG);

// Copies bytes instead of casting the pointer, since the program's buffer may not be aligned for
// T. The caller must have checked that the buffer reaches offset plus the size of T.
template <class T>
T ReadAt(const void* buffer, std::size_t offset) {
  T value;
  std::memcpy(&value, static_cast<const BYTE*>(buffer) + offset, sizeof value);
  return value;
}

// The type decides how many bytes are written, so callers name it: a plain 0 would deduce int and
// write more than the one WCHAR a terminator takes.
template <class T>
void WriteAt(void* buffer, std::size_t offset, T value) {
  std::memcpy(static_cast<BYTE*>(buffer) + offset, &value, sizeof value);
}

std::u16string ReadName(const WCHAR* name) {
  std::u16string text;
  // The length limit is tested before the character is read, so a name without a terminator is cut
  // at 4096 characters.
  for (std::size_t i = 0; i < kLongestNameRead && name[i] != 0; ++i) text += name[i];
  return text;
}

// The device name that an OID query names, or nothing when its record is short or the
// pointer is null.
std::optional<std::u16string> OidDeviceName(const ControlRequest& request) {
  // The length is checked before the pointer is read out of the record, so a short input is not
  // read past its end.
  if (!request.in || request.inSize < kOidRecordBytes) return std::nullopt;
  auto* name = ReadAt<LPWSTR>(request.in, offsetof(NDISUIO_QUERY_OID, ptcDeviceName));
  if (!name) return std::nullopt;
  return ReadName(name);
}

}  // namespace

// Both callbacks keep a plain pointer to this object, so it must outlive each device it opens.
// While the device is unavailable the result is null.
std::shared_ptr<FileObject> WirelessLan::OpenDevice() {
  if (!deviceAvailable_) return nullptr;
  auto device = std::make_shared<FileObject>();
  device->describe = [this](const ControlRequest& request) { return Describe(request); };
  device->control = [this](const ControlRequest& request) { return Answer(request); };
  return device;
}

// Builds what the trace shows of a request, before any verdict on it: a short input or an unknown
// code adds no record and is not an error here. The lengths are tested again because Answer does
// its own checks separately.
ControlView WirelessLan::Describe(const ControlRequest& request) const {
  ControlView view{request.in ? Json("buffer") : Json(nullptr), {}};
  if (request.code == IOCTL_NDISUIO_QUERY_BINDING && request.in &&
      request.inSize >= sizeof(ULONG)) {
    view.record = Json{{"BindingIndex", ReadAt<ULONG>(request.in, 0)}};
  } else if (request.code == IOCTL_NDISUIO_QUERY_OID_VALUE && request.in &&
             request.inSize >= kOidRecordBytes) {
    auto name = OidDeviceName(request);
    view.record = Json{{"Oid", ReadAt<ULONG>(request.in, 0)},
                       {"ptcDeviceName", name ? Json(Utf8(*name)) : Json(nullptr)}};
    if (name) view.strings.push_back(*name);
  }
  return view;
}

ControlAnswer WirelessLan::Answer(const ControlRequest& request) const {
  if (request.code == IOCTL_NDISUIO_QUERY_BINDING) return QueryBinding(request);
  if (request.code == IOCTL_NDISUIO_QUERY_OID_VALUE) return QueryOid(request);
  return ControlAnswer{ERROR_NOT_SUPPORTED, 0, nullptr};
}

// Writes the binding's record at the start of the output, its name and description after it.
ControlAnswer WirelessLan::QueryBinding(const ControlRequest& request) const {
  // The output must hold at least the fixed record; whether the strings fit as well is known only
  // after the adapter is found.
  if (!request.in || request.inSize < sizeof(ULONG) || !request.out ||
      request.outSize < sizeof(NDISUIO_QUERY_BINDING)) {
    return ControlAnswer{ERROR_INVALID_PARAMETER, 0, nullptr};
  }
  auto index = ReadAt<ULONG>(request.in, 0);
  // Callers can list the bindings by counting up from 0 until they get ERROR_NO_MORE_ITEMS.
  if (index >= adapters_.size()) return ControlAnswer{ERROR_NO_MORE_ITEMS, 0, nullptr};
  const Adapter& adapter = adapters_[index];
  std::u16string_view description = adapter.Wireless() ? kWirelessDescription : kOtherDescription;
  // The strings follow the record, each with a terminator that its reported length leaves out.
  // With a 20-byte record, 2-byte characters and a 4-character name, the name takes 8 bytes at 20,
  // the 15-character description takes 30 bytes at 30, and the total is 62.
  std::size_t nameOffset = sizeof(NDISUIO_QUERY_BINDING);
  std::size_t nameBytes = adapter.name.size() * sizeof(WCHAR);
  std::size_t descriptionOffset = nameOffset + nameBytes + sizeof(WCHAR);
  std::size_t descriptionBytes = description.size() * sizeof(WCHAR);
  std::size_t total = descriptionOffset + descriptionBytes + sizeof(WCHAR);
  // Tested before the first write, so a buffer that is too small is left untouched.
  if (total > request.outSize) return ControlAnswer{ERROR_INSUFFICIENT_BUFFER, 0, nullptr};

  auto* out = static_cast<BYTE*>(request.out);
  // The index was copied out earlier and the input is not read again, so input and output may be
  // the same buffer.
  NDISUIO_QUERY_BINDING record{index, static_cast<ULONG>(nameOffset), static_cast<ULONG>(nameBytes),
                               static_cast<ULONG>(descriptionOffset),
                               static_cast<ULONG>(descriptionBytes)};
  std::memcpy(out, &record, sizeof record);
  // The name is ended by the WCHAR written just after it.
  // NOLINTNEXTLINE(bugprone-not-null-terminated-result)
  std::memcpy(out + nameOffset, adapter.name.data(), nameBytes);
  WriteAt<WCHAR>(out, nameOffset + nameBytes, 0);
  std::memcpy(out + descriptionOffset, description.data(), descriptionBytes);
  WriteAt<WCHAR>(out, descriptionOffset + descriptionBytes, 0);
  return ControlAnswer{ERROR_SUCCESS, static_cast<DWORD>(total),
                       Json{{"DeviceName", Utf8(adapter.name)}}};
}

ControlAnswer WirelessLan::QueryOid(const ControlRequest& request) const {
  auto name = OidDeviceName(request);
  if (!name || !request.out || request.outSize < kOidRecordBytes) {
    return ControlAnswer{ERROR_INVALID_PARAMETER, 0, nullptr};
  }
  const Adapter* adapter = nullptr;
  for (const auto& candidate : adapters_) {
    // The match is exact, including case, and the first adapter with the name is taken.
    if (candidate.name == *name) {
      adapter = &candidate;
      break;
    }
  }
  if (!adapter) return ControlAnswer{ERROR_FILE_NOT_FOUND, 0, nullptr};
  // Checked after the device name, so an unknown device gives ERROR_FILE_NOT_FOUND whatever OID
  // was asked for.
  if (ReadAt<ULONG>(request.in, 0) != OID_GEN_PHYSICAL_MEDIUM) {
    return ControlAnswer{ERROR_NOT_SUPPORTED, 0, nullptr};
  }
  // Only the data field is written, though the returned length covers the whole record; the fields
  // before it stay as the caller left them.
  WriteAt<ULONG>(request.out, kOidDataOffset, adapter->medium);
  return ControlAnswer{ERROR_SUCCESS, static_cast<DWORD>(kOidRecordBytes),
                       Json{{"medium", adapter->medium}}};
}

}  // namespace sim
