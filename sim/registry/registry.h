#pragma once
// The device-state registry: DWORD values under HKLM and HKCU. Keys and value names compare
// without regard to ASCII case, as on the device.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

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
  // A value's place: looked up as views, kept as the first spelling it was written with.
  struct NameView {
    std::uintptr_t root;
    std::u16string_view key;
    std::u16string_view value;
  };
  struct Name {
    std::uintptr_t root;
    std::u16string key;
    std::u16string value;
    NameView view() const { return {root, key, value}; }
  };
  // Hashes and compares names without regard to ASCII case, without building a string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(const Name& name) const { return Of(name.view()); }
    std::size_t operator()(const NameView& name) const { return Of(name); }
    static std::size_t Of(const NameView& name);
  };
  struct Equal {
    using is_transparent = void;
    static NameView View(const Name& name) { return name.view(); }
    static NameView View(const NameView& name) { return name; }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return Same(View(a), View(b));
    }
    static bool Same(const NameView& a, const NameView& b);
  };
  void Notify(const NameView& name, std::optional<std::uint32_t> after);
  std::unordered_map<Name, std::uint32_t, Hash, Equal> values_;
  std::unordered_multimap<Name, Watcher, Hash, Equal> watchers_;
};

}  // namespace sim
