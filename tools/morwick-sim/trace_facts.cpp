#include "morwick-sim/trace_facts.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "sim/trace_names.h"

namespace morwick::tool {

bool ClosedStraightAfter(const sim::TraceLines& lines, std::size_t line) {
  const sim::TraceLine& open = lines[line];
  if (open.error != kAlreadyExists || !open.ret.is_string()) return false;
  for (std::size_t j = line + 1; j < lines.size(); ++j) {
    const sim::TraceLine& next = lines[j];
    // Other threads' lines, lines that are not calls and GetLastError are passed over, so the
    // first remaining call of the opening thread decides. An open returning "h65" with error 183,
    // then GetLastError, then CloseHandle("h65") gives true; with any other call before the close
    // it gives false.
    if (next.tid != open.tid || !next.isCall || next.name == sim::call::GetLastError) continue;
    return next.name == sim::call::CloseHandle && !next.args.empty() && next.args[0] == open.ret;
  }
  return false;
}

std::optional<std::uint64_t> Unsigned(const sim::TraceValue& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    if (v >= 0) return static_cast<std::uint64_t>(v);
  }
  // A boolean counts as 1 or 0 here, whereas Signed gives nothing for one.
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  return std::nullopt;
}

std::optional<std::int64_t> Signed(const sim::TraceValue& value) {
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    // A 32-bit argument shown unsigned: -4 arrives as 0xFFFFFFFC.
    if (v >= 0x80000000u && v <= 0xFFFFFFFFu) return static_cast<std::int32_t>(v);
    return static_cast<std::int64_t>(v);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  return std::nullopt;
}

std::string Shown(const sim::TraceValue& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  return value.dump();
}

std::string Shown(const sim::Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "null";
  // The replace handler puts a substitute character for bytes that are not UTF-8, where the
  // default dump would throw.
  return value.dump(-1, ' ', false, sim::Json::error_handler_t::replace);
}

sim::TraceValue Arg(const sim::TraceLine& line, std::size_t index) {
  return line.args[index];  // null past the end
}

bool Truthy(const sim::TraceValue& value) {
  if (value.is_null()) return false;
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_number()) return value != 0;
  if (value.is_string()) return !value.get<std::string_view>().empty();
  return true;
}

sim::TraceValue Field(const sim::TraceLine& line, std::string_view name) {
  return line.fields[name];  // null when absent
}

// The fault table marks the calls it failed with "fault": true beside the call's own fields.
bool InjectedFault(const sim::TraceLine& line) {
  return line.isCall && Field(line, "fault") == true;
}

bool IsEvent(const sim::TraceLine& line, std::string_view name) {
  return !line.isCall && line.name == name;
}
bool IsCall(const sim::TraceLine& line, std::string_view name) {
  return line.isCall && line.name == name;
}

bool SameName(const sim::TraceValue& value, std::string_view name) {
  return value.is_string() && SameName(value.get<std::string_view>(), name);
}

bool SameName(std::string_view text, std::string_view name) {
  return std::equal(text.begin(), text.end(), name.begin(), name.end(), [](char a, char b) {
    // tolower is undefined for negative char values, hence the casts.
    return std::tolower(static_cast<unsigned char>(a)) ==
           std::tolower(static_cast<unsigned char>(b));
  });
}

std::string HandleText(const sim::TraceValue& value) {
  if (!value.is_string()) return {};
  const auto text = value.get<std::string_view>();
  // "h-1" is how INVALID_HANDLE_VALUE appears, so it counts as no handle.
  return text == "h-1" ? std::string() : std::string(text);
}

// Each index is the position of that call's time-out. A missing or unreadable time-out is an empty
// optional, which differs from 0, so the call counts as one that may block.
bool MayBlock(const sim::TraceLine& line) {
  if (!line.isCall) return false;
  if (line.name == sim::call::WaitForSingleObject) return Unsigned(Arg(line, 1)) != 0u;
  if (line.name == sim::call::WaitForMultipleObjects) return Unsigned(Arg(line, 3)) != 0u;
  if (line.name == sim::call::Sleep) return Unsigned(Arg(line, 0)) != 0u;
  if (line.name == sim::call::ReadMsgQueue) return Unsigned(Arg(line, 4)) != 0u;
  return line.name == sim::call::MessageBoxW;
}

}  // namespace morwick::tool
