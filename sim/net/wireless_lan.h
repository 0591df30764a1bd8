#pragma once
// The wireless LAN: the adapter bindings behind the NDIS user-mode I/O device "UIO1:", their
// IP interfaces, the radio, and the handset's wireless LAN service.
//
// The radio is on while bit 2 of HKLM "System\State\Hardware" "WiFi" is set. The service
// waits on the named events "WLanPowOff" and "WLanPowOn", which exist from the family's
// creation on (so a program's CreateEventW opens them with 183); a set switches the radio,
// with a `wlan-power` event, as the user's `wifi on|off` does. The wireless interfaces' unicast
// counters grow at the `traffic wifi` rate only while the radio is on and the handset awake.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/files/files.h"
#include "sim/handset.h"
#include "sim/net/traffic.h"

namespace sim {

class WirelessLan : public Family {
 public:
  struct Adapter {
    std::u16string name;
    DWORD medium;
    std::optional<DWORD> interfaceIndex;  // the IP interface of the same name, if any
    bool Wireless() const;
  };

  explicit WirelessLan(Handset& handset);
  ~WirelessLan() override;

  // --- Driver --------------------------------------------------------------------------
  // The scenario's `adapter "NAME" medium N [interface INDEX]`, in binding order.
  void AddAdapter(std::u16string name, DWORD medium, std::optional<DWORD> interfaceIndex = {});
  // `wifi on|off`: the user's switch.
  void SetWifi(bool on);
  // False: "UIO1:" fails to open.
  void SetDeviceAvailable(bool available) { deviceAvailable_ = available; }
  void SetTraffic(DWORD sentRate, DWORD receivedRate);
  bool RadioOn() const { return radioOn_; }

  // --- Used by the platform calls ------------------------------------------------------
  const std::vector<Adapter>& adapters() const { return adapters_; }
  const Adapter* FindInterface(DWORD index) const;
  LinkCounters& Counters();  // brought up to now

 private:
  void SwitchRadio(bool on, const char* cause);
  bool StoredRadioBit() const;
  DWORD ServiceLoop();
  std::shared_ptr<FileObject> OpenDevice();
  ControlView Describe(const ControlRequest& request) const;
  ControlAnswer Answer(const ControlRequest& request) const;
  ControlAnswer QueryBinding(const ControlRequest& request) const;
  ControlAnswer QueryOid(const ControlRequest& request) const;

  Handset& handset_;
  std::vector<Adapter> adapters_;
  bool deviceAvailable_ = true;
  bool radioOn_ = false;    // follows the stored bit
  bool switching_ = false;  // SwitchRadio is writing the bit
  LinkCounters counters_;
  std::shared_ptr<Object> powerOffEvent_;
  std::shared_ptr<Object> powerOnEvent_;
};

}  // namespace sim
