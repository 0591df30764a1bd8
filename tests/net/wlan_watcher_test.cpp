// The wireless LAN watcher: the adapter search over "UIO1:", the interface lookup, the device
// closed before the watch, and the power-off with and without reconnect.
#include "net/wlan_watcher.h"

#include <gtest/gtest.h>

#include <cstring>

#include "device/phone_software.h"
#include "net/link_watch.h"
#include "net_rig.h"
#include "sim/files/files.h"

namespace {

using net_test::Rig;

// One adapter of a test table. The medium is what the physical medium query should answer: 1 is
// wireless, the 0 rows are other kinds. An empty interfaceIndex means the adapter has a binding
// but no entry in the interface list, so its name can be found and still match no interface.
struct Adapter {
  std::u16string name;
  DWORD medium;
  std::optional<DWORD> interfaceIndex;
};

// The order of the table is the order of the bindings: the adapter at position 0 answers binding
// index 0, which the expected index lists rely on.
void AddAdapters(Rig& rig, const std::vector<Adapter>& adapters) {
  for (const auto& a : adapters) rig.wlan.AddAdapter(a.name, a.medium, a.interfaceIndex);
}

// Starts a watcher run (or several, with the radio switched on again in between as unlock
// does) at time 0 with the radio on.
void StartWatcher(Rig& rig, std::vector<DWORD>& codes, int runs = 1, BOOL reconnect = FALSE) {
  // The body runs only once the test drives the handset, so codes, held by reference, must outlive
  // the test's Finish call. One exit code is appended as each watcher thread ends.
  rig.wlan.SetWifi(true);
  rig.Start([&codes, runs, reconnect] {
    morwick::Options().wlanReconnect = reconnect;
    for (int run = 0; run < runs; ++run) {
      if (run > 0) {
        morwick::device::SignalNamedEvent(morwick::device::kWlanPowerOnEvent);
        // With the first run over at 4000 ms, this pause puts the start of the second at exactly
        // 5000 ms, the time by which the two-run test tells the runs apart.
        Sleep(1000);
      }
      codes.push_back(net_test::RunOnThread(morwick::net::WlanIdleWatcher));
    }
  });
}

// Lists the binding indexes asked for, in call order. The query that finds no more bindings is
// included: two adapters without a wireless medium give 0, 1, 2.
std::vector<DWORD> BindingsQueried(const Rig& rig, std::uint64_t from = 0) {
  std::vector<DWORD> indexes;
  for (const auto& line : rig.Calls("DeviceIoControl")) {
    if (line->t >= from && line->args[1] == IOCTL_NDISUIO_QUERY_BINDING)
      indexes.push_back(line->args[2]["BindingIndex"].get<DWORD>());
  }
  return indexes;
}

std::vector<std::string> MediumQueries(const Rig& rig) {
  std::vector<std::string> names;
  for (const auto& line : rig.Calls("DeviceIoControl")) {
    if (line->args[1] == IOCTL_NDISUIO_QUERY_OID_VALUE) {
      // Checked inside the helper so that every medium query of every test is held to this one
      // OID. It has to be EXPECT, as ASSERT cannot be used in a function that returns a value.
      EXPECT_EQ(line->args[2]["Oid"], OID_GEN_PHYSICAL_MEDIUM);
      names.push_back(line->args[2]["ptcDeviceName"].get<std::string>());
    }
  }
  return names;
}

// Lists the interface index of each counter reading. An idle run gives four: the idle rule needs
// strictly more than 3000 ms, so the reading at 3000 is still too early and the one at 4000 ends
// the watch.
std::vector<DWORD> InterfacesPolled(const Rig& rig, std::uint64_t from = 0) {
  std::vector<DWORD> indexes;
  for (const auto& line : rig.Calls("GetIfEntry")) {
    if (line->t >= from) indexes.push_back(line->args[0]["dwIndex"].get<DWORD>());
  }
  return indexes;
}

// "UIO1:" is open only between the watcher's start and its watch: closed, and back to -1, before
// the first poll's wait on every path.
void ExpectDeviceClosedBeforeTheWatch(Rig& rig) {
  // Demands a single open in the whole trace, so this helper fits tests with one watcher run only.
  // A failed ASSERT leaves just the helper, and the calling test carries on with its other checks.
  auto opens = rig.CallsWith("CreateFileW", "UIO1:");
  ASSERT_EQ(opens.size(), 1u);
  const sim::Json handle = opens[0]->ret.ToJson();
  std::optional<testing_support::HeldLine> firstPoll;
  for (const auto& wait : rig.Calls("WaitForSingleObject")) {
    // The poll wait is told from the other waits by its timeout; the wait for the watcher's thread
    // in RunOnThread, for one, is INFINITE.
    if (wait->args[1] == morwick::net::kPollIntervalMs) {
      firstPoll = wait;
      break;
    }
  }
  ASSERT_TRUE(firstPoll);
  auto closes = rig.CallsWith("CloseHandle", handle.get<std::string>());
  // The trace writes INVALID_HANDLE_VALUE as "h-1", so this is the path where the open failed.
  if (handle == "h-1") {
    EXPECT_TRUE(closes.empty()) << "nothing to close when the device did not open";
  } else {
    // Exactly one close of this handle rules out both a leak and a second close, which could hit
    // an unrelated object that had been given the same handle value.
    ASSERT_EQ(closes.size(), 1u);
    EXPECT_LT(rig.Index(closes[0]), rig.Index(*firstPoll));
  }
  EXPECT_EQ(rig.state().uioDevice.load(), INVALID_HANDLE_VALUE);
}

std::string Utf8(const std::u16string& text) {
  return sim::Utf8(text);
}

// Lengths around the limits of the search: 254 characters is the longest name kept and 255 the
// shortest passed over. At 500 the binding query itself fails, so no medium query follows and the
// good adapter at index 1 is never reached.
const std::u16string kName254(254, u'L');
const std::u16string kName255(255, u'L');
const std::u16string kName500(500, u'L');

TEST(WlanWatcher, AdapterSearchTakesTheFirstUsableWirelessBinding) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    // Each rule reads: call, how many times it fails, how many calls pass first, and an optional
    // string the call must carry. So {"LocalAlloc", 1, 1, {}} lets the first allocation through
    // and fails the second.
    std::vector<sim::FaultRule> faults;
    bool deviceOpens;
    std::u16string found;
    std::vector<DWORD> bindings;
    std::vector<std::u16string> mediumQueries;
    // 0 where the search or the lookup came to nothing.
    DWORD interfaceIndex;
  };
  // clang-format off
  const Case cases[] = {
      {"wireless second, in binding order",
       {{u"ETH", 0, 2}, {u"WLAN1", 1, 7}}, {}, true,
       u"WLAN1", {0, 1}, {u"ETH", u"WLAN1"}, 7},
      {"the first wireless binding wins",
       {{u"W1", 1, 4}, {u"W2", 1, 5}}, {}, true,
       u"W1", {0}, {u"W1"}, 4},
      {"a failing medium query is passed over",
       {{u"WLAN0", 1, 3}, {u"WLAN1", 1, 7}}, {{"DeviceIoControl", 1, 0, u"WLAN0"}}, true,
       u"WLAN1", {0, 1}, {u"WLAN0", u"WLAN1"}, 7},
      {"no wireless medium",
       {{u"ETH", 0, 2}, {u"PPP", 0, std::nullopt}}, {}, true,
       u"", {0, 1, 2}, {u"ETH", u"PPP"}, 0},
      {"no bindings",
       {}, {}, true,
       u"", {0}, {}, 0},
      {"the binding query fails",
       {{u"WLAN1", 1, 7}}, {{"DeviceIoControl", 1, 0, {}}}, true,
       u"", {0}, {}, 0},
      // Cut to fit, the name would name another device or none: the search goes on.
      {"a name too long to keep is passed over",
       {{kName255, 1, 9}, {u"WLAN1", 1, 7}}, {}, true,
       u"WLAN1", {0, 1}, {kName255, u"WLAN1"}, 7},
      // Kept whole, though no interface name (a 128-character field) can equal it.
      {"a name of 254 characters is kept",
       {{kName254, 1, 9}}, {}, true,
       kName254, {0}, {kName254}, 0},
      {"a name too long for the binding buffer ends the walk",
       {{kName500, 0, std::nullopt}, {u"WLAN1", 1, 7}}, {}, true,
       u"", {0}, {}, 0},
      {"UIO1: does not open",
       {{u"WLAN1", 1, 7}}, {}, false,
       u"", {}, {}, 0},
      {"the first buffer cannot be allocated",
       {{u"WLAN1", 1, 7}}, {{"LocalAlloc", 1, 0, {}}}, true,
       u"", {}, {}, 0},
      {"the second buffer cannot be allocated",
       {{u"WLAN1", 1, 7}}, {{"LocalAlloc", 1, 1, {}}}, true,
       u"", {}, {}, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    AddAdapters(rig, c.adapters);
    for (const auto& fault : c.faults) rig.hs.faults().Add(fault);
    rig.wlan.SetDeviceAvailable(c.deviceOpens);
    std::vector<DWORD> codes;
    StartWatcher(rig, codes);
    rig.Finish();
    EXPECT_EQ(rig.AdapterName(), c.found);
    EXPECT_EQ(BindingsQueried(rig), c.bindings);
    std::vector<std::string> mediumQueries;
    for (const auto& name : c.mediumQueries) mediumQueries.push_back(Utf8(name));
    EXPECT_EQ(MediumQueries(rig), mediumQueries);
    // A failed search does not stop the watch: index 0 is then polled four times like a real one,
    // and the radio still goes off at 4000 ms.
    EXPECT_EQ(InterfacesPolled(rig), std::vector<DWORD>(4, c.interfaceIndex));
    ExpectDeviceClosedBeforeTheWatch(rig);
    EXPECT_EQ(rig.program->heapLive, 0u) << "every buffer freed";
    EXPECT_EQ(codes, std::vector<DWORD>{0});
    EXPECT_EQ(rig.ShutdownTime(sim::Link::Wifi), 4000u);
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

TEST(WlanWatcher, AFoundNameServesLaterRunsWithoutDeviceQueriesAndAMissingOneIsSoughtAgain) {
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    bool opensForSecondRun;
    // For the adapter that is never found this is 3: binding 0, the medium of "ETH", and binding
    // 1, which ends the walk.
    std::size_t secondRunQueries;  // DeviceIoControl calls
    DWORD secondRunInterface;
  };
  const Case cases[] = {
      {"found: kept, the device still opened and closed",
       {{u"ETH", 0, 2}, {u"WLAN1", 1, 7}},
       true,
       0,
       7},
      {"found: kept while UIO1: does not open", {{u"ETH", 0, 2}, {u"WLAN1", 1, 7}}, false, 0, 7},
      {"not found: searched again", {{u"ETH", 0, 2}}, true, 3, 0},
  };
  constexpr std::uint64_t kSecondRun = 5000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    AddAdapters(rig, c.adapters);
    std::vector<DWORD> codes;
    StartWatcher(rig, codes, 2);
    // Stops at 4500 ms, between the end of the first run at 4000 and the second open at 5000, so
    // the change of availability touches the second run alone.
    rig.hs.RunUntil(kSecondRun - 500);
    rig.wlan.SetDeviceAvailable(c.opensForSecondRun);
    rig.Finish();
    EXPECT_EQ(codes, (std::vector<DWORD>{0, 0}));
    auto opens = rig.CallsWith("CreateFileW", "UIO1:");
    ASSERT_EQ(opens.size(), 2u);
    EXPECT_EQ(opens[1]->t, kSecondRun);
    bool opened = opens[1]->ret != "h-1";
    EXPECT_EQ(opened, c.opensForSecondRun);
    EXPECT_EQ(rig.CallsWith("CloseHandle", opens[1]->ret.get<std::string>()).size(),
              opened ? 1u : 0u);
    std::size_t queries = 0;
    // Adds the comparison itself, 1 for a call of the second run and 0 for one of the first.
    for (const auto& line : rig.Calls("DeviceIoControl")) queries += line->t >= kSecondRun;
    EXPECT_EQ(queries, c.secondRunQueries);
    EXPECT_EQ(InterfacesPolled(rig, kSecondRun), std::vector<DWORD>(4, c.secondRunInterface));
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

TEST(WlanWatcher, InterfaceLookupTakesTheFirstEntryNamedAsTheAdapterAndIndex0Otherwise) {
  const std::u16string fills(128, u'A');  // exactly the interface entry's name field
  struct Case {
    const char* name;
    std::vector<Adapter> adapters;
    std::vector<sim::FaultRule> faults;
    DWORD interfaceIndex;
  };
  // The skip counts follow the watcher's order of calls. Two allocations belong to the adapter
  // search, so skipping 2 hits the interface list; the first GetInterfaceInfo call asks for the
  // size and the second fetches the list.
  const Case cases[] = {
      {"found", {{u"ETH", 0, 2}, {u"WLAN1", 1, 7}}, {}, 7},
      {"two interfaces with the adapter's name: the first", {{u"W", 1, 5}, {u"W", 0, 6}}, {}, 5},
      {"the size query fails", {{u"WLAN1", 1, 7}}, {{"GetInterfaceInfo", 1, 0, {}}}, 0},
      {"no interfaces at all", {{u"WLAN1", 1, std::nullopt}}, {}, 0},
      {"the list cannot be allocated", {{u"WLAN1", 1, 7}}, {{"LocalAlloc", 1, 2, {}}}, 0},
      {"the list query fails", {{u"WLAN1", 1, 7}}, {{"GetInterfaceInfo", 1, 1, {}}}, 0},
      {"the adapter has no interface", {{u"WLAN1", 1, std::nullopt}, {u"ETH", 0, 2}}, {}, 0},
      {"a name that fills the entry's field with no terminator", {{fills, 1, 7}}, {}, 7},
      // Read on past the field, the next entry's index 0x42 would read as "B" and a terminator.
      {"a name one longer than the entry's field", {{fills + u"B", 1, 7}, {u"Z", 0, 0x42}}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    AddAdapters(rig, c.adapters);
    for (const auto& fault : c.faults) rig.hs.faults().Add(fault);
    std::vector<DWORD> codes;
    StartWatcher(rig, codes);
    rig.Finish();
    EXPECT_EQ(InterfacesPolled(rig), std::vector<DWORD>(4, c.interfaceIndex));
    EXPECT_EQ(rig.program->heapLive, 0u) << "the list freed";
    ExpectDeviceClosedBeforeTheWatch(rig);
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

TEST(WlanWatcher, PowerOffSignalsTheServiceAndRecordsItOnlyForReconnect) {
  struct Case {
    const char* name;
    BOOL reconnect;
    bool signalFails;  // no event handle comes back
    // Follows the reconnect option, not the outcome of the signal: the last row expects TRUE
    // although no event could be signalled.
    BOOL poweredOff;
  };
  const Case cases[] = {
      {"reconnect set", TRUE, false, TRUE},
      {"reconnect clear", FALSE, false, FALSE},
      {"reconnect set, no event handle", TRUE, true, TRUE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.WirelessAdapter();
    // Starts with neighbouring bits set to show that only 0x2 is cleared: 0x7 becomes 0x5. Where
    // the signal fails the value must stay 0x7.
    rig.SetWifiState(0x7);
    // The name limits the fault to the power-off event; without it the rule would hit the stop
    // event, which Start creates first through the same call.
    if (c.signalFails) rig.Fail("CreateEventW", 1, 0, u"WLanPowOff");
    std::vector<DWORD> codes;
    StartWatcher(rig, codes, 1, c.reconnect);
    rig.Finish();
    EXPECT_EQ(codes, std::vector<DWORD>{0});
    EXPECT_EQ(rig.state().wlanPoweredOff.load(), c.poweredOff);
    auto power = rig.Events("wlan-power");
    if (c.signalFails) {
      EXPECT_TRUE(power.empty());
      EXPECT_TRUE(rig.Calls("EventModify").empty());
      EXPECT_EQ(rig.WifiState(), 0x7u);
    } else {
      ASSERT_EQ(power.size(), 1u);
      EXPECT_EQ(power[0]->fields["on"], false);
      EXPECT_EQ(power[0]->t, 4000u);
      EXPECT_EQ(rig.WifiState(), 0x5u) << "bit 2 cleared, the others kept";
      // CreateEventW opens an event that already has the name and reports this error. A wrong name
      // would create a new event with nobody waiting on it, and no such error.
      EXPECT_EQ(rig.CallsWith("CreateEventW", "WLanPowOff")[0]->error, ERROR_ALREADY_EXISTS)
          << "the service's own event";
    }
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

// A device whose first binding record is broken in one way; the second is a good wireless one.
class BrokenFirstBinding {
 public:
  explicit BrokenFirstBinding(std::function<void(BYTE*)> breakRecord)
      : breakRecord_(std::move(breakRecord)) {}

  // The handler keeps a pointer to this object, so it must stay in place for as long as the
  // watcher can use the device.
  std::shared_ptr<sim::FileObject> Open() {
    auto device = std::make_shared<sim::FileObject>();
    device->control = [this](const sim::ControlRequest& r) { return Answer(r); };
    return device;
  }
  std::vector<std::u16string> mediumQueries;

 private:
  // Binding 0 is reported as a success despite its broken record, so the watcher can reject it
  // only by its contents. Binding 1 has its name right behind the fixed record, and later indexes
  // end the walk. Any other control code is taken for a medium query.
  sim::ControlAnswer Answer(const sim::ControlRequest& r) {
    auto* buffer = static_cast<BYTE*>(r.out);
    if (r.code == IOCTL_NDISUIO_QUERY_BINDING) {
      ULONG index = 0;
      std::memcpy(&index, r.in, sizeof index);
      if (index == 0) {
        breakRecord_(buffer);
      } else if (index == 1) {
        ULONG offset = sizeof(NDISUIO_QUERY_BINDING);
        std::memcpy(buffer + offsetof(NDISUIO_QUERY_BINDING, DeviceNameOffset), &offset,
                    sizeof offset);
        std::memcpy(buffer + offset, u"WLAN1", sizeof u"WLAN1");
      } else {
        return {ERROR_NO_MORE_ITEMS, 0, nullptr};
      }
      return {ERROR_SUCCESS, r.outSize, nullptr};
    }
    LPWSTR name = nullptr;
    // The name pointer is read from the output buffer, so this works only for a caller that passes
    // the same buffer as input and output.
    std::memcpy(&name, buffer + offsetof(NDISUIO_QUERY_OID, ptcDeviceName), sizeof name);
    // Logged before the name is judged, so a bad name that was handed on shows up in the test's
    // comparison even though its query fails.
    mediumQueries.emplace_back(name);
    if (mediumQueries.back() != u"WLAN1") return {ERROR_FILE_NOT_FOUND, 0, nullptr};
    ULONG wireless = NdisPhysicalMediumWirelessLan;
    std::memcpy(buffer + offsetof(NDISUIO_QUERY_OID, Data), &wireless, sizeof wireless);
    return {ERROR_SUCCESS, r.outSize, nullptr};
  }
  std::function<void(BYTE*)> breakRecord_;
};

void SetNameOffset(BYTE* buffer, ULONG offset) {
  std::memcpy(buffer + offsetof(NDISUIO_QUERY_BINDING, DeviceNameOffset), &offset, sizeof offset);
}

// The binding record comes from outside: a name that does not lie, terminated, inside the
// buffer is never read past the buffer nor handed on; the binding is passed over.
TEST(WlanWatcher, ABrokenBindingRecordIsPassedOverWithoutReadingPastTheBuffer) {
  struct Case {
    const char* name;
    std::function<void(BYTE*)> breakRecord;
  };
  const Case cases[] = {
      {"name offset past the buffer", [](BYTE* b) { SetNameOffset(b, 4096); }},
      {"name offset at the buffer's last byte", [](BYTE* b) { SetNameOffset(b, 1023); }},
      {"name offset inside the record", [](BYTE* b) { SetNameOffset(b, 4); }},
      {"odd name offset",
       [](BYTE* b) {
         // The bytes at 21 form a terminated "W" well inside the buffer, which leaves the odd
         // offset as the only reason to pass the binding over.
         SetNameOffset(b, 21);
         std::memset(b + 21, 0, 8);
         b[21] = 'W';
       }},
      {"no terminator before the buffer's end",
       [](BYTE* b) {
         SetNameOffset(b, 20);
         // Fills from 20 to the very end: the last character takes bytes 1022 and 1023, so a
         // search for the terminator that did not stop at 1024 would run out of the buffer.
         for (std::size_t i = 20; i + 1 < 1024; i += 2) std::memcpy(b + i, u"A", 2);
       }},
      {"empty name",
       [](BYTE* b) {
         SetNameOffset(b, 20);
         // Two zero bytes are one UTF-16 terminator: the name is in bounds and terminated, and is
         // refused only for being empty.
         std::memset(b + 20, 0, 2);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    BrokenFirstBinding device(c.breakRecord);
    rig.hs.Get<sim::Files>().AddDevice(NDISUIO_DEVICE_NAME, [&device] { return device.Open(); });
    std::vector<DWORD> codes;
    StartWatcher(rig, codes);
    rig.Finish();
    // "WLAN1" alone proves two things: nothing from the broken record reached a medium query, and
    // the walk went on to the next binding.
    EXPECT_EQ(device.mediumQueries, std::vector<std::u16string>{u"WLAN1"});
    EXPECT_EQ(rig.AdapterName(), u"WLAN1");
    EXPECT_EQ(rig.hs.DefectCount(), 0);
  }
}

}  // namespace
