#pragma once
// The device-state registry: DWORD values under HKLM and HKCU. Keys and value names compare
// without regard to ASCII case, as on the device.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "sim/handset.h"

namespace sim {

class Registry : public Family {
 public:
  explicit Registry(Handset& /*handset*/) {}
  std::optional<std::uint32_t> Get(std::uintptr_t root, std::u16string_view key,
                                   std::u16string_view value) const;
  void Set(std::uintptr_t root, std::u16string_view key, std::u16string_view value,
           std::uint32_t data);

  // The handset's software may watch a value, whoever writes it: `changed` runs before every
  // write of it, with the value before and after.
  using Watcher =
      std::function<void(std::optional<std::uint32_t> before, std::optional<std::uint32_t> after)>;
  void Watch(std::uintptr_t root, std::u16string_view key, std::u16string_view value,
             Watcher changed);

 private:
  static std::u16string Key(std::uintptr_t root, std::u16string_view key,
                            std::u16string_view value);
  void Notify(const std::u16string& key, std::optional<std::uint32_t> after);
  std::map<std::u16string, std::uint32_t> values_;
  std::multimap<std::u16string, Watcher> watchers_;
};

}  // namespace sim
