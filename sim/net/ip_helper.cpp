// IP helper: the interface list and each interface's counters. The interfaces are those of
// the scenario's adapters that have one, in binding order, each named as its adapter.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "platform/iphlpapi.h"
#include "sim/kernel/call.h"
#include "sim/net/wireless_lan.h"
#include "sim/trace_names.h"

using sim::Call;
using sim::Json;
using sim::WirelessLan;

namespace {

constexpr DWORD kIfTypeEthernet = 6;
constexpr DWORD kIfTypeWireless = 71;
constexpr DWORD kOperStatusDisconnected = 2;
constexpr DWORD kOperStatusOperational = 5;
constexpr DWORD kMtu = 1500;

// The entries are placed from the offset of Adapter and not from the size of the struct, which may
// already include room for an entry.
constexpr std::size_t kEntriesOffset = offsetof(IP_INTERFACE_INFO, Adapter);

// The pointers lead into the WirelessLan's own adapter list, so they hold only while that list is
// unchanged. Callers use them within a single call and do not keep them.
std::vector<const WirelessLan::Adapter*> Interfaces(const WirelessLan& wlan) {
  std::vector<const WirelessLan::Adapter*> list;
  for (const auto& adapter : wlan.adapters()) {
    if (adapter.interfaceIndex) list.push_back(&adapter);
  }
  return list;
}

}  // namespace

DWORD GetInterfaceInfo(IP_INTERFACE_INFO* table, ULONG* size) {
  Call c(sim::call::GetInterfaceInfo,
         sim::Args{table ? sim::TraceArg("buffer") : sim::TraceArg(nullptr),
                   size ? sim::TraceArg(*size) : sim::TraceArg(nullptr)});
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  if (!size) {
    return c.Fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  auto interfaces = Interfaces(c.handset().Get<WirelessLan>());
  if (interfaces.empty()) return c.Fail<DWORD>(ERROR_NO_DATA, ERROR_NO_DATA, ERROR_NO_DATA);
  auto needed =
      static_cast<ULONG>(kEntriesOffset + interfaces.size() * sizeof(IP_ADAPTER_INDEX_MAP));
  if (!table || *size < needed) {
    *size = needed;
    c.AddArgObject({{"size", needed}});
    return c.Fail<DWORD>(ERROR_INSUFFICIENT_BUFFER, ERROR_INSUFFICIENT_BUFFER,
                         ERROR_INSUFFICIENT_BUFFER);
  }
  table->NumAdapters = static_cast<LONG>(interfaces.size());
  auto* entries = reinterpret_cast<BYTE*>(table) + kEntriesOffset;
  for (std::size_t i = 0; i < interfaces.size(); ++i) {
    IP_ADAPTER_INDEX_MAP entry{};
    entry.Index = *interfaces[i]->interfaceIndex;
    // A fixed field: a name of 128 characters or more fills it with no terminator.
    const std::u16string& name = interfaces[i]->name;
    std::memcpy(entry.Name, name.data(),
                std::min<std::size_t>(name.size(), MAX_ADAPTER_NAME) * sizeof(WCHAR));
    std::memcpy(entries + i * sizeof entry, &entry, sizeof entry);
  }
  c.AddArgObject({{"NumAdapters", table->NumAdapters}});
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}

DWORD GetIfEntry(MIB_IFROW* row) {
  Call c(sim::call::GetIfEntry, sim::Args{row ? sim::TraceArg::Object({{"dwIndex", row->dwIndex}})
                                              : sim::TraceArg(nullptr)});
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  if (!row) {
    return c.Fail<DWORD>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  auto& wlan = c.handset().Get<WirelessLan>();
  const WirelessLan::Adapter* adapter = wlan.FindInterface(row->dwIndex);
  if (!adapter) return c.Fail<DWORD>(ERROR_INVALID_DATA, ERROR_INVALID_DATA, ERROR_INVALID_DATA);
  std::size_t n = std::min<std::size_t>(adapter->name.size(), MAX_INTERFACE_NAME_LEN - 1);
  std::memcpy(row->wszName, adapter->name.data(), n * sizeof(WCHAR));
  row->wszName[n] = 0;
  row->dwType = adapter->Wireless() ? kIfTypeWireless : kIfTypeEthernet;
  row->dwMtu = kMtu;
  row->dwAdminStatus = 1;
  bool up = !adapter->Wireless() || wlan.RadioOn();
  row->dwOperStatus = up ? kOperStatusOperational : kOperStatusDisconnected;
  if (adapter->Wireless()) {
    auto& counters = wlan.Counters();
    row->dwInUcastPkts = counters.received.Value();
    row->dwOutUcastPkts = counters.sent.Value();
  } else {
    row->dwInUcastPkts = 0;
    row->dwOutUcastPkts = 0;
  }
  c.AddArgObject({{"dwInUcastPkts", row->dwInUcastPkts}, {"dwOutUcastPkts", row->dwOutUcastPkts}});
  return c.Return<DWORD>(ERROR_SUCCESS, 0);
}
