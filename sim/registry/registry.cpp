/*
 * Stores the simulated registry's DWORD values by root, key and value name, and gives programs
 * calls to read and write them. Names match without regard to ASCII case, which the hash and the
 * equality must agree on. The platform calls trace their arguments and refuse bad ones before they
 * reach the store, while simulator code such as the power manager uses the store directly. A write
 * tells the watchers of that name before it changes the value.
 */
#include "sim/registry/registry.h"

#include <algorithm>
#include <cstring>

#include "platform/registry.h"
#include "sim/kernel/call.h"
#include "sim/trace_names.h"

namespace sim {

namespace {

// Folds the ASCII letters and no others, so names that differ in the case of an accented letter
// remain different.
char16_t Lower(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + (u'a' - u'A')) : c;
}

bool SameIgnoringCase(std::u16string_view a, std::u16string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char16_t x, char16_t y) { return Lower(x) == Lower(y); });
}

// The traits' comparison of UTF-16 goes a character at a time; the bytes compare at once.
bool SameBytes(std::u16string_view a, std::u16string_view b) {
  // An empty view may have a null data pointer, which memcmp must not be given even for a length
  // of 0.
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(char16_t)) == 0);
}

}  // namespace

std::size_t Registry::Hash::Of(const NameView& name) {
  // FNV-1a over the lengths and the last few lower-cased characters of both names: keys differ
  // near their end (a value of a key, a key of one parent), and equal names must hash alike in
  // any case.
  constexpr std::size_t kEnd = 8;
  std::uint64_t h = 14695981039346656037ULL ^ name.root;
  auto mix = [&h](std::u16string_view text) {
    // The length separates names with the same ending: "ACSuspendTimeout" and "BattSuspendTimeout"
    // both end in "dTimeout" but are 16 and 18 characters long. Names that still collide are told
    // apart by Equal.
    h = (h ^ text.size()) * 1099511628211ULL;
    for (char16_t c : text.substr(text.size() > kEnd ? text.size() - kEnd : 0)) {
      h = (h ^ Lower(c)) * 1099511628211ULL;
    }
  };
  mix(name.key);
  mix(name.value);
  return static_cast<std::size_t>(h);
}

bool Registry::Equal::Same(const NameView& a, const NameView& b) {
  if (a.root != b.root) return false;
  // The same spelling is the common case, and a plain comparison of it is cheap.
  if (SameBytes(a.key, b.key) && SameBytes(a.value, b.value)) return true;
  return SameIgnoringCase(a.key, b.key) && SameIgnoringCase(a.value, b.value);
}

std::optional<std::uint32_t> Registry::Get(std::uintptr_t root, std::u16string_view key,
                                           std::u16string_view value) const {
  // The look-up uses views, so a program that polls a value does not cause its names to be copied.
  // Set and Watch copy them, as what they store must outlive the call.
  auto it = values_.find(NameView{root, key, value});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void Registry::Set(std::uintptr_t root, std::u16string_view key, std::u16string_view value,
                   std::uint32_t data) {
  const NameView name{root, key, value};
  // Notify takes the old value from values_, so it must run before the store; a watcher that reads
  // the registry still sees the old value. The look-up comes after it, so no iterator is held
  // across the watchers' code.
  Notify(name, data);
  auto it = values_.find(name);
  if (it != values_.end()) {
    // An existing entry keeps the spelling it was first written with, even when this call spells
    // the name in another case.
    it->second = data;
  } else {
    values_.emplace(Name{root, std::u16string(key), std::u16string(value)}, data);
  }
}

void Registry::Watch(std::uintptr_t root, std::u16string_view key, std::u16string_view value,
                     Watcher changed) {
  watchers_.emplace(Name{root, std::u16string(key), std::u16string(value)}, std::move(changed));
}

// Watchers are told of every write to their name, even one that stores the same number again. An
// empty `before` means that the value did not exist. The loop walks watchers_ itself, so a watcher
// must not add another from inside its callback.
void Registry::Notify(const NameView& name, std::optional<std::uint32_t> after) {
  auto [first, last] = watchers_.equal_range(name);
  if (first == last) return;
  auto it = values_.find(name);
  std::optional<std::uint32_t> before;
  if (it != values_.end()) before = it->second;
  for (auto watcher = first; watcher != last; ++watcher) watcher->second(before, after);
}

}  // namespace sim

using sim::Call;
using sim::Json;
using sim::TextArg;

namespace {
bool KnownRoot(HKEY root) {
  return root == HKEY_CURRENT_USER || root == HKEY_LOCAL_MACHINE;
}
}  // namespace

LONG RegistryGetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD* data) {
  // The program polls this call: each name is measured once, for the trace, the fault rules and
  // the look-up alike.
  const std::u16string_view keyView = key ? std::u16string_view(key) : std::u16string_view();
  const std::u16string_view valueView =
      valueName ? std::u16string_view(valueName) : std::u16string_view();
  sim::CallTexts strings;
  if (key) strings.Add(keyView);
  if (valueName) strings.Add(valueView);
  // A null name has an empty view, so the pointer decides what is shown: the trace can then tell
  // null from an empty string.
  auto shown = [](LPCWSTR text, std::u16string_view view) {
    return text ? sim::TraceArg::Text16(view) : sim::TraceArg(nullptr);
  };
  Call c(
      sim::call::RegistryGetDWORD,
      sim::Args{root, shown(key, keyView), shown(valueName, valueView), sim::PtrArg(data, "out")},
      strings);
  if (c.Failing()) return c.Fail<LONG>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  // The pointers are tested rather than the views, so an empty key name is still looked up while a
  // null one is refused.
  if (!KnownRoot(root) || !key || !valueName || !data) {
    return c.Fail<LONG>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  auto value = c.handset().Get<sim::Registry>().Get(root, keyView, valueView);
  // On this and the earlier failures *data is left as the caller had it.
  if (!value) return c.Fail<LONG>(ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND);
  *data = *value;
  c.AddArgObject({{"value", *value}});
  return c.Return<LONG>(ERROR_SUCCESS, 0);
}

LONG RegistrySetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD data) {
  const sim::CallTexts strings{key, valueName};
  Call c(sim::call::RegistrySetDWORD, sim::Args{root, TextArg(key), TextArg(valueName), data},
         strings);
  if (c.Failing()) return c.Fail<LONG>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  // This must come before Set, whose string views cannot be built from null pointers. Set has no
  // check of its own and creates a value that is not there yet.
  if (!KnownRoot(root) || !key || !valueName) {
    return c.Fail<LONG>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  c.handset().Get<sim::Registry>().Set(root, key, valueName, data);
  return c.Return<LONG>(ERROR_SUCCESS, 0);
}
