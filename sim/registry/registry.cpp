/*
 * Keeps DWORD values in one map under flattened, lower-cased names and serves them to programs
 * through two platform calls. Key() builds the name for values and watchers alike, so a watch
 * matches a write in whatever ASCII case it is spelled. RegistrySetDWORD() ends in Set(), which
 * runs the watchers before it stores; RegistryGetDWORD() fills the caller's output only when the
 * value exists.
 */
#include "sim/registry/registry.h"

#include "platform/registry.h"
#include "sim/kernel/call.h"
#include "sim/trace_names.h"

namespace sim {

// HKLM with key "System\Power" and value "Limit" becomes "HKLM\system\power|limit". The bar keeps
// key "ab" with value "c" apart from key "a" with value "bc". Letters beyond ASCII are compared
// exactly.
std::u16string Registry::Key(std::uintptr_t root, std::u16string_view key,
                             std::u16string_view value) {
  std::u16string out = root == HKEY_LOCAL_MACHINE  ? u"HKLM\\"
                       : root == HKEY_CURRENT_USER ? u"HKCU\\"
                                                   : u"?\\";
  for (char16_t c : key) out += c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  out += u'|';
  for (char16_t c : value) out += c >= u'A' && c <= u'Z' ? char16_t(c + 32) : c;
  return out;
}

std::optional<std::uint32_t> Registry::Get(std::uintptr_t root, std::u16string_view key,
                                           std::u16string_view value) const {
  auto it = values_.find(Key(root, key, value));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void Registry::Set(std::uintptr_t root, std::u16string_view key, std::u16string_view value,
                   std::uint32_t data) {
  auto name = Key(root, key, value);
  // Watchers run first because Notify() reads the old value from the map; storing first would show
  // them the new one twice.
  Notify(name, data);
  values_[name] = data;
}

void Registry::Watch(std::uintptr_t root, std::u16string_view key, std::u16string_view value,
                     Watcher changed) {
  watchers_.emplace(Key(root, key, value), std::move(changed));
}

// A write of the same value is reported too, and `before` is empty on the first write.
void Registry::Notify(const std::u16string& key, std::optional<std::uint32_t> after) {
  auto [first, last] = watchers_.equal_range(key);
  if (first == last) return;
  auto it = values_.find(key);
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
  std::vector<std::u16string> strings;
  if (key) strings.emplace_back(key);
  if (valueName) strings.emplace_back(valueName);
  Call c(sim::call::RegistryGetDWORD,
         sim::Args{root, TextArg(key), TextArg(valueName), sim::PtrArg(data, "out")}, strings);
  if (c.Failing()) return c.Fail<LONG>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  // Null pointers are turned away before the names are made into views and `data` is written.
  if (!KnownRoot(root) || !key || !valueName || !data) {
    return c.Fail<LONG>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  auto value = c.handset().Get<sim::Registry>().Get(root, key, valueName);
  if (!value) return c.Fail<LONG>(ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND);
  *data = *value;
  // Adds the value read to the traced arguments, since the pointer itself does not show it.
  c.AddArgObject({{"value", *value}});
  return c.Return<LONG>(ERROR_SUCCESS, 0);
}

LONG RegistrySetDWORD(HKEY root, LPCWSTR key, LPCWSTR valueName, DWORD data) {
  std::vector<std::u16string> strings;
  if (key) strings.emplace_back(key);
  if (valueName) strings.emplace_back(valueName);
  Call c(sim::call::RegistrySetDWORD, sim::Args{root, TextArg(key), TextArg(valueName), data},
         strings);
  if (c.Failing()) return c.Fail<LONG>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  if (!KnownRoot(root) || !key || !valueName) {
    return c.Fail<LONG>(ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER, ERROR_INVALID_PARAMETER);
  }
  c.handset().Get<sim::Registry>().Set(root, key, valueName, data);
  return c.Return<LONG>(ERROR_SUCCESS, 0);
}
