#include "sim/net/wireless_lan.h"

#include "platform/kernel.h"
#include "platform/ndisuio.h"
#include "platform/registry.h"
#include "sim/registry/registry.h"
#include "sim/trace_names.h"

namespace {
constexpr HKEY kHardwareStateRoot = HKEY_LOCAL_MACHINE;
constexpr char16_t kHardwareStateKey[] = u"System\\State\\Hardware";
constexpr char16_t kWifiValue[] = u"WiFi";
constexpr DWORD kWifiActiveBit = 2;

constexpr char16_t kServicePath[] = u"\\Windows\\WLanService.exe";
constexpr char16_t kPowerOffEventName[] = u"WLanPowOff";
constexpr char16_t kPowerOnEventName[] = u"WLanPowOn";
}  // namespace

namespace sim {

bool WirelessLan::Adapter::Wireless() const {
  return medium == NdisPhysicalMediumWirelessLan;
}

namespace {
// The service's events, or the program's if it made them first.
std::shared_ptr<Object> ServiceEvent(Handset& handset, const char16_t* name) {
  auto existing = handset.kernel().FindNamed(name);
  if (existing && existing->kind == ObjectKind::Event) return existing;
  std::shared_ptr<Object> event = std::make_shared<EventObject>(false, false);
  handset.kernel().Name(event, name);
  return event;
}
}  // namespace

WirelessLan::WirelessLan(Handset& handset) : handset_(handset) {
  radioOn_ = StoredRadioBit();
  if (radioOn_) handset_.Event(sim::event::kWlanRadio, Fields{{"on", true}, {"cause", "registry"}});
  // Whoever changes the state bit (the service, the user's switch, a scenario's registry
  // step, the program) switches the radio as far as the counters are concerned. A change that
  // is not the service's or the user's switch (those record `wlan-power`) is recorded as
  // `wlan-radio`, so that the trace tells when the radio draws power.
  handset_.Get<Registry>().Watch(
      kHardwareStateRoot, kHardwareStateKey, kWifiValue,
      [this](std::optional<DWORD>, std::optional<DWORD> after) {
        counters_.Update(handset_.AwakeMs(), radioOn_);
        bool on = after && (*after & kWifiActiveBit) != 0;
        bool changed = on != radioOn_;
        radioOn_ = on;
        if (changed && !switching_) {
          handset_.Event(sim::event::kWlanRadio, Fields{{"on", on}, {"cause", "registry"}});
        }
      });
  handset_.Get<Files>().AddDevice(NDISUIO_DEVICE_NAME, [this] { return OpenDevice(); });
  powerOffEvent_ = ServiceEvent(handset_, kPowerOffEventName);
  powerOnEvent_ = ServiceEvent(handset_, kPowerOnEventName);
  handset_.StartNative(kServicePath, [this] { return ServiceLoop(); });
}

WirelessLan::~WirelessLan() = default;

void WirelessLan::AddAdapter(std::u16string name, DWORD medium,
                             std::optional<DWORD> interfaceIndex) {
  adapters_.push_back(Adapter{std::move(name), medium, interfaceIndex});
}

const WirelessLan::Adapter* WirelessLan::FindInterface(DWORD index) const {
  for (const auto& adapter : adapters_) {
    if (adapter.interfaceIndex == index) return &adapter;
  }
  return nullptr;
}

bool WirelessLan::StoredRadioBit() const {
  auto value = handset_.Get<Registry>().Get(kHardwareStateRoot, kHardwareStateKey, kWifiValue);
  return value && (*value & kWifiActiveBit) != 0;
}

LinkCounters& WirelessLan::Counters() {
  counters_.Update(handset_.AwakeMs(), radioOn_);
  return counters_;
}

void WirelessLan::SetTraffic(DWORD sentRate, DWORD receivedRate) {
  Counters();
  counters_.SetRates(sentRate, receivedRate);
}

void WirelessLan::SetWifi(bool on) {
  SwitchRadio(on, "switch");
}

void WirelessLan::SwitchRadio(bool on, const char* cause) {
  if (radioOn_ == on) return;
  auto& registry = handset_.Get<Registry>();
  DWORD value = registry.Get(kHardwareStateRoot, kHardwareStateKey, kWifiValue).value_or(0);
  value = on ? value | kWifiActiveBit : value & ~kWifiActiveBit;
  switching_ = true;
  registry.Set(kHardwareStateRoot, kHardwareStateKey, kWifiValue, value);
  switching_ = false;
  handset_.Event(sim::event::kWlanPower, Fields{{"on", on}, {"cause", cause}});
}

// The service's one thread: every set of either event switches the radio.
DWORD WirelessLan::ServiceLoop() {
  Thread& self = *Handset::Current();
  for (;;) {
    DWORD which =
        handset_.kernel().Wait(self, {powerOffEvent_, powerOnEvent_}, {}, false, INFINITE);
    if (which == WAIT_OBJECT_0) SwitchRadio(false, "WLanPowOff");
    if (which == WAIT_OBJECT_0 + 1) SwitchRadio(true, "WLanPowOn");
  }
}

}  // namespace sim
