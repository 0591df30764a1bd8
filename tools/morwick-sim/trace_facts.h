#pragma once
// Reading one trace line: its arguments, fields and numbers as the readers of a trace need them.
// What a whole run means is the run model's (run_model.h).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/trace.h"

namespace morwick::tool {

// What the program names and uses on the handset, as the readers of its trace spell it: written
// here on their own, not taken from the program's headers, since the program is what is checked.
inline constexpr std::string_view kRemoveEventName = "MorwickRemoveEvent";
inline constexpr std::string_view kStopEventName = "MorwickRemovePowerNofityEvent";
inline constexpr std::string_view kFinderEventName = "MorwickWaitingForDenwaApp";
inline constexpr std::string_view kReloadEventName = "PowerManager/ReloadActivityTimeouts";
inline constexpr std::string_view kWakePassMutexName = "MorwickPowerNotifyMutex";
inline constexpr std::uint64_t kTimeoutsRoot = 0x80000002;
inline constexpr std::string_view kTimeoutsKey =
    "System\\CurrentControlSet\\Control\\Power\\Timeouts";
inline constexpr std::string_view kAcValue = "ACSuspendTimeout";
inline constexpr std::string_view kBattValue = "BattSuspendTimeout";
inline constexpr std::uint64_t kWakeFlags = 0x02010000;
inline constexpr std::uint64_t kInfinite = 0xFFFFFFFF;
inline constexpr std::uint32_t kAlreadyExists = 183;
inline constexpr std::int64_t kWindowProcIndex = -4;
// Writes of one override: the two short values, then the user's two back.
inline constexpr int kOverrideWrites = 4;

// The call at `line` opened an event that existed already and its thread closed it straight
// after (a lock looking for a stop event of its own that found another instance's): no lock.
bool ClosedStraightAfter(const sim::TraceLines& lines, std::size_t line);

// Numbers as the trace holds them: signed or unsigned JSON numbers.
std::optional<std::uint64_t> Unsigned(const sim::TraceValue& value);
std::optional<std::int64_t> Signed(const sim::TraceValue& value);
// A JSON value shown in a sentence: texts as they stand, numbers in decimal.
std::string Shown(const sim::TraceValue& value);
std::string Shown(const sim::Json& value);  // data kept beside the trace
// A call's argument, or null when the call had fewer.
sim::TraceValue Arg(const sim::TraceLine& line, std::size_t index);
// Not null, zero, false or empty: what a handle, pointer or BOOL result means by success.
bool Truthy(const sim::TraceValue& value);
// A field of an event line, or null.
sim::TraceValue Field(const sim::TraceLine& line, std::string_view name);
bool InjectedFault(const sim::TraceLine& line);
bool IsEvent(const sim::TraceLine& line, std::string_view name);
bool IsCall(const sim::TraceLine& line, std::string_view name);

// Texts as the trace holds them, compared without regard to ASCII case (registry names).
bool SameName(const sim::TraceValue& value, std::string_view name);
bool SameName(std::string_view text, std::string_view name);
// A handle as the trace shows it ("h65"), or "" for none.
std::string HandleText(const sim::TraceValue& value);
// A call that may block its thread: a wait with a time-out other than 0, a sleep, a box.
bool MayBlock(const sim::TraceLine& line);

}  // namespace morwick::tool
