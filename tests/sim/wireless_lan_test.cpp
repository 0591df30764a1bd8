// The simulated wireless LAN: the NDIS device's bindings and medium query, the IP helper's
// interfaces, and the service behind "WLanPowOff" and "WLanPowOn".
#include "sim/net/wireless_lan.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/platform.h"
#include "sim/handset.h"
#include "sim/registry/registry.h"
#include "support/test_program.h"

namespace {

using testing_support::StartBody;

HANDLE OpenDevice() {
  return CreateFileW(NDISUIO_DEVICE_NAME, GENERIC_ALL, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL, INVALID_HANDLE_VALUE);
}

// `record` is copied even when the call failed, while `name` is filled only on success, because
// the offset to it means nothing otherwise.
struct Binding {
  BOOL ok;
  DWORD error;
  NDISUIO_QUERY_BINDING record;
  std::u16string name;
};

// One buffer serves as input and output. `outSize` changes only the size told to the device, so a
// small value tests the size check while the real buffer keeps its 1024 bytes.
Binding QueryBinding(HANDLE device, ULONG index, DWORD outSize = 1024) {
  alignas(8) BYTE buffer[1024] = {};
  std::memcpy(buffer, &index, sizeof index);
  DWORD returned = 0;
  Binding b{};
  b.ok = DeviceIoControl(device, IOCTL_NDISUIO_QUERY_BINDING, buffer, 1024, buffer, outSize,
                         &returned, nullptr);
  // The error is read only after a failure, since a successful call need not reset it.
  b.error = b.ok ? 0 : GetLastError();
  std::memcpy(&b.record, buffer, sizeof b.record);
  // The offset counts from the start of the buffer, not from the end of the record. The name is
  // read up to its terminating zero and copied, as the buffer is gone on return.
  if (b.ok) b.name = reinterpret_cast<const WCHAR*>(buffer + b.record.DeviceNameOffset);
  return b;
}

struct Medium {
  BOOL ok;
  DWORD error;
  ULONG medium;
};

// The request carries a pointer to the name rather than the name itself, so `copy` has to live
// until the call returns. It also supplies the writable pointer that the field takes.
Medium QueryMedium(HANDLE device, const char16_t* name, ULONG oid = OID_GEN_PHYSICAL_MEDIUM) {
  alignas(8) BYTE buffer[1024] = {};
  std::u16string copy(name);
  auto* request = reinterpret_cast<NDISUIO_QUERY_OID*>(buffer);
  request->Oid = oid;
  request->ptcDeviceName = copy.data();
  DWORD returned = 0;
  Medium m{};
  m.ok = DeviceIoControl(device, IOCTL_NDISUIO_QUERY_OID_VALUE, buffer, 1024, buffer, 1024,
                         &returned, nullptr);
  m.error = m.ok ? 0 : GetLastError();
  // The answer overwrites the request's buffer and is read from `Data`. It is meaningful only when
  // `ok` is set.
  std::memcpy(&m.medium, request->Data, sizeof m.medium);
  return m;
}

TEST(NdisDevice, BindingsComeInOrderWithTheirNameInsideTheBuffer) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  // The second argument is the physical medium the device reports and the third the interface
  // index that the IP helper uses.
  wlan.AddAdapter(u"ETH", 0, 2);
  wlan.AddAdapter(u"WLAN1", 1, 7);
  std::vector<Binding> bindings;
  StartBody(hs, [&](const std::u16string&) {
    HANDLE device = OpenDevice();
    // Index 2 is one past the last adapter. A program listing the bindings counts up until it gets
    // `ERROR_NO_MORE_ITEMS`.
    for (ULONG index = 0; index < 3; ++index) bindings.push_back(QueryBinding(device, index));
    bindings.push_back(QueryBinding(device, 1, 30));  // no room for the name
    CloseHandle(device);
    return 0;
  });
  hs.RunUntilQuiet();
  ASSERT_EQ(bindings.size(), 4u);
  EXPECT_TRUE(bindings[0].ok);
  EXPECT_EQ(bindings[0].name, u"ETH");
  EXPECT_EQ(bindings[1].name, u"WLAN1");
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(bindings[i].record.BindingIndex, ULONG(i));
    // The name has to start behind the fixed record, or it would overwrite the fields that
    // describe it, and it has to end inside the buffer.
    EXPECT_GE(bindings[i].record.DeviceNameOffset, sizeof(NDISUIO_QUERY_BINDING));
    EXPECT_LT(bindings[i].record.DeviceNameOffset + bindings[i].record.DeviceNameLength, 1024u);
  }
  EXPECT_FALSE(bindings[2].ok);
  EXPECT_EQ(bindings[2].error, ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(bindings[3].ok);
  EXPECT_EQ(bindings[3].error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(NdisDevice, MediumQueryAnswersByDeviceNameAndCanBeFailedForOneName) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  wlan.AddAdapter(u"ETH", 0, 2);
  wlan.AddAdapter(u"WLAN1", 1, 7);
  // The fault hits only the first query that names ETH: the WLAN1 query in between succeeds and so
  // does the second one for ETH.
  hs.faults().Add(sim::FaultRule{"DeviceIoControl", 1, 0, u"ETH"});
  std::vector<Medium> media;
  StartBody(hs, [&](const std::u16string&) {
    HANDLE device = OpenDevice();
    media.push_back(QueryMedium(device, u"ETH"));
    media.push_back(QueryMedium(device, u"WLAN1"));
    media.push_back(QueryMedium(device, u"ETH"));
    media.push_back(QueryMedium(device, u"WLAN9"));
    // A known adapter with an OID other than the physical medium is refused as unsupported, which
    // differs from the error for an unknown name.
    media.push_back(QueryMedium(device, u"WLAN1", 0x00010101));
    CloseHandle(device);
    return 0;
  });
  hs.RunUntilQuiet();
  ASSERT_EQ(media.size(), 5u);
  EXPECT_EQ(media[0].error, ERROR_GEN_FAILURE) << "the fault for ETH";
  EXPECT_TRUE(media[1].ok);
  EXPECT_EQ(media[1].medium, NdisPhysicalMediumWirelessLan);
  EXPECT_TRUE(media[2].ok);
  EXPECT_EQ(media[2].medium, 0u);
  EXPECT_EQ(media[3].error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(media[4].error, ERROR_NOT_SUPPORTED);
  std::string json = hs.trace().ToJsonLines();
  // The trace shows the request decoded, with the name behind the pointer. 66050 is 0x00010202,
  // the value of `OID_GEN_PHYSICAL_MEDIUM`, in decimal.
  EXPECT_NE(
      json.find(
          R"({"Oid":66050,"ptcDeviceName":"WLAN1"},1024,"buffer",1024,"out",null,{"medium":1}])"),
      std::string::npos)
      << json;
}

TEST(NdisDevice, DriverSwitchMakesTheDeviceFailToOpen) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  std::vector<bool> opened;
  std::vector<DWORD> errors;
  StartBody(hs, [&](const std::u16string&) {
    for (int i = 0; i < 2; ++i) {
      HANDLE device = OpenDevice();
      opened.push_back(device != INVALID_HANDLE_VALUE);
      errors.push_back(GetLastError());
      // Only a real handle is closed; a failed open returns `INVALID_HANDLE_VALUE`, not null.
      if (device != INVALID_HANDLE_VALUE) CloseHandle(device);
      Sleep(1000);
    }
    return 0;
  });
  wlan.SetDeviceAvailable(false);
  // 500 falls between the two attempts, at 0 and at 1000, so the first meets the device switched
  // off and the second meets it back.
  hs.RunUntil(500);
  wlan.SetDeviceAvailable(true);
  hs.RunUntilQuiet();
  EXPECT_EQ(opened, (std::vector<bool>{false, true}));
  EXPECT_EQ(errors[0], ERROR_FILE_NOT_FOUND);
}

TEST(IpHelper, InterfaceListReportsItsSizeAndListsTheAdaptersWithAnInterface) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  wlan.AddAdapter(u"ETH", 0, 2);
  // Added without an interface index, so it must be missing from the list and from the size.
  wlan.AddAdapter(u"PPP", 0);
  wlan.AddAdapter(u"WLAN1", 1, 7);
  std::vector<DWORD> results;
  std::vector<ULONG> sizes;
  std::vector<std::pair<ULONG, std::u16string>> entries;
  StartBody(hs, [&](const std::u16string&) {
    ULONG size = 0;
    // The usual first call: no buffer and size 0, which fails but reports the size to allocate.
    results.push_back(GetInterfaceInfo(nullptr, &size));
    sizes.push_back(size);
    std::vector<BYTE> buffer(size);
    // One byte short must fail as well, and the needed size is written back over the value passed
    // in.
    ULONG small = size - 1;
    results.push_back(
        GetInterfaceInfo(reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data()), &small));
    sizes.push_back(small);
    results.push_back(GetInterfaceInfo(reinterpret_cast<IP_INTERFACE_INFO*>(buffer.data()), &size));
    LONG count = 0;
    std::memcpy(&count, buffer.data(), sizeof count);
    for (LONG i = 0; i < count; ++i) {
      // Entries are copied out because a byte vector promises no alignment for the structure. They
      // start at the offset of `Adapter`, right behind the count.
      IP_ADAPTER_INDEX_MAP entry;
      std::memcpy(&entry, buffer.data() + offsetof(IP_INTERFACE_INFO, Adapter) + i * sizeof entry,
                  sizeof entry);
      entries.emplace_back(entry.Index, std::u16string(entry.Name));
    }
    return 0;
  });
  hs.RunUntilQuiet();
  // 4 bytes for the count and 260 for each of the two entries: a 4-byte index and a name of 128
  // two-byte characters. That makes 524, so the short call passed 523 and got 524 back.
  const ULONG needed = 4 + 2 * 260;
  EXPECT_EQ(results, (std::vector<DWORD>{ERROR_INSUFFICIENT_BUFFER, ERROR_INSUFFICIENT_BUFFER,
                                         ERROR_SUCCESS}));
  EXPECT_EQ(sizes, (std::vector<ULONG>{needed, needed}));
  EXPECT_EQ(entries, (std::vector<std::pair<ULONG, std::u16string>>{{2, u"ETH"}, {7, u"WLAN1"}}));
}

TEST(IpHelper, NoInterfacesAtAllIsNoData) {
  sim::Handset hs;
  // The adapter exists but has no interface, so the list is empty. That is reported as an error of
  // its own, not as success with a count of 0.
  hs.Get<sim::WirelessLan>().AddAdapter(u"WLAN1", 1);
  DWORD result = 0;
  StartBody(hs, [&](const std::u16string&) {
    ULONG size = 0;
    result = GetInterfaceInfo(nullptr, &size);
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_EQ(result, ERROR_NO_DATA);
}

TEST(IpHelper, InterfaceRowByIndexWithTheWirelessCounters) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  wlan.AddAdapter(u"ETH", 0, 2);
  wlan.AddAdapter(u"WLAN1", 1, 7);
  wlan.SetWifi(true);
  // The rates are packets per second, 3 out and 5 in. After the program's 2000 ms sleep the
  // wireless row shows 6 and 10.
  sim::SetTraffic(hs, sim::Link::Wifi, 3, 5);
  std::vector<DWORD> results;
  std::vector<MIB_IFROW> rows;
  StartBody(hs, [&](const std::u16string&) {
    Sleep(2000);
    // 7 is the wireless adapter, 2 the wired one, and 0 belongs to no adapter and must be refused.
    for (DWORD index : {7u, 2u, 0u}) {
      MIB_IFROW row{};
      row.dwIndex = index;
      results.push_back(GetIfEntry(&row));
      rows.push_back(row);
    }
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_EQ(results, (std::vector<DWORD>{ERROR_SUCCESS, ERROR_SUCCESS, ERROR_INVALID_DATA}));
  EXPECT_EQ(std::u16string(rows[0].wszName), u"WLAN1");
  EXPECT_EQ(rows[0].dwOutUcastPkts, 6u);
  EXPECT_EQ(rows[0].dwInUcastPkts, 10u);
  EXPECT_EQ(std::u16string(rows[1].wszName), u"ETH");
  EXPECT_EQ(rows[1].dwOutUcastPkts + rows[1].dwInUcastPkts, 0u) << "wireless traffic only";
}

std::optional<DWORD> WifiState(sim::Handset& hs) {
  return hs.Get<sim::Registry>().Get(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi");
}

TEST(WlanService, PowerEventsSwitchTheRadioAndItsStateBitOnly) {
  sim::Handset hs;
  // Three bits are set so that a change to a neighbouring bit would show. Only 0x2 belongs to the
  // radio: off turns 0x7 into 0x5, and on turns it back into 0x7.
  hs.Get<sim::Registry>().Set(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", 0x7);
  auto& wlan = hs.Get<sim::WirelessLan>();
  std::vector<DWORD> createErrors;
  std::vector<std::optional<DWORD>> states;
  StartBody(hs, [&](const std::u16string&) {
    for (const char16_t* name : {u"WLanPowOff", u"WLanPowOff", u"WLanPowOn"}) {
      // The service already holds both events, so this opens the existing one and reports
      // `ERROR_ALREADY_EXISTS`. Without the service the call would create a new event that nobody
      // waits for.
      HANDLE event = CreateEventW(nullptr, FALSE, FALSE, name);
      createErrors.push_back(GetLastError());
      EventModify(event, EVENT_SET);
      CloseHandle(event);
      // Setting the event only makes the service ready to run. The sleep gives it the processor
      // before the state is read.
      Sleep(10);  // the service runs
      states.push_back(WifiState(*sim::Handset::Current()->handset));
    }
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_EQ(createErrors, (std::vector<DWORD>(3, ERROR_ALREADY_EXISTS)));
  EXPECT_EQ(states, (std::vector<std::optional<DWORD>>{0x5, 0x5, 0x7}));
  std::vector<std::pair<bool, std::string>> power;
  for (const auto& line : hs.trace().Lines()) {
    if (line.name == "wlan-power")
      power.emplace_back(line.fields["on"].get<bool>(), line.fields["cause"].get<std::string>());
  }
  // Three events but two changes: the second power-off finds the radio already off and leaves no
  // line.
  EXPECT_EQ(power,
            (std::vector<std::pair<bool, std::string>>{{false, "WLanPowOff"}, {true, "WLanPowOn"}}))
      << "a power-off while off changes nothing";
  EXPECT_TRUE(wlan.RadioOn());
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(WlanService, TheUsersSwitchDoesWhatTheEventsDo) {
  sim::Handset hs;
  auto& wlan = hs.Get<sim::WirelessLan>();
  wlan.SetWifi(true);
  // The handset starts with no value here, so the switch sets just the radio's bit. The value can
  // be read at once, without running the simulation.
  EXPECT_EQ(WifiState(hs), 0x2u);
  // Switching on twice adds no second "wlan-power" line, as the list at the end shows.
  wlan.SetWifi(true);
  wlan.SetWifi(false);
  EXPECT_EQ(WifiState(hs), 0x0u);
  std::vector<bool> power;
  for (const auto& line : hs.trace().Lines()) {
    if (line.name == "wlan-power") {
      power.push_back(line.fields["on"].get<bool>());
      // The cause tells the user's switch apart from the events, which are logged under their own
      // names.
      EXPECT_EQ(line.fields["cause"], "switch");
    }
  }
  EXPECT_EQ(power, (std::vector<bool>{true, false}));
}

}  // namespace
