#pragma once
// What a trace line means, said once for every reader of a trace (the promises, the quiet-point
// watch, the energy estimate, the timeline, the Perfetto writer): which calls open and close a
// handle, what a time-out value is, where a key lock starts and ends, which process is the
// program, the override's writes, a wake pass, the stages of a removal, and the names of each
// event's fields. Every rule here is the handset's and the system's own, written out here: none
// is taken from the program's sources, since the program is what the checker judges.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morwick-sim/scenario.h"
#include "morwick-sim/trace_facts.h"
#include "sim/trace.h"

namespace morwick::tool::meaning {

// --- The fields of the handset's events, by name --------------------------------------------
namespace field {
inline constexpr std::string_view kMsg = "msg";  // phone-post, phone-message, phone-dispatch
inline constexpr std::string_view kWParam = "wParam";
inline constexpr std::string_view kLParam = "lParam";
inline constexpr std::string_view kWindow = "window";
inline constexpr std::string_view kVia = "via";  // phone-dispatch: whose procedure took it
inline constexpr std::string_view kOwnCalls = "ownCalls";
inline constexpr std::string_view kResult = "result";
inline constexpr std::string_view kOwnResult = "ownResult";
inline constexpr std::string_view kInDelivery = "inDelivery";
inline constexpr std::string_view kHandles = "handles";  // handles-closed
inline constexpr std::string_view kBy = "by";
inline constexpr std::string_view kLine = "line";  // step
inline constexpr std::string_view kText = "text";
inline constexpr std::string_view kWhat = "what";  // defect
inline constexpr std::string_view kCall = "call";
inline constexpr std::string_view kFault = "fault";  // a call the fault table failed
inline constexpr std::string_view kAc = "ac";        // timeouts-loaded
inline constexpr std::string_view kBatt = "batt";
inline constexpr std::string_view kOn = "on";      // wlan-power, wlan-radio
inline constexpr std::string_view kPath = "path";  // process-start
inline constexpr std::string_view kCmdline = "cmdline";
inline constexpr std::string_view kCode = "code";  // process-exit, thread-exit
inline constexpr std::string_view kOpenHandles = "openHandles";
inline constexpr std::string_view kThread = "thread";  // thread-start, thread-exit
inline constexpr std::string_view kState = "state";    // power, led
inline constexpr std::string_view kShown = "shown";    // clock
}  // namespace field

// --- The program and its objects ------------------------------------------------------------
// Where the handset keeps the program: the path its process starts from.
inline constexpr std::string_view kProgramPath = "\\Windows\\Morwick.exe";
// A process-start path that is the program's (paths on the handset compare without case).
bool IsProgramPath(std::string_view path);
bool IsProgramPath(const sim::TraceValue& path);
// The start of a process that is the program: its process-start record, from the program's path.
bool IsProgramStart(const sim::TraceLine& line);

// --- Messages of the phone window -----------------------------------------------------------
// The keypad family: message 0x502 with wParam (n << 16) | 1 for n = 1 to 12, the whole 32-bit
// wParam compared exactly.
inline constexpr std::uint64_t kKeypadMessage = 0x502;
inline constexpr std::uint64_t kKeypadKeys = 12;
bool IsKeypadMessage(std::uint64_t message, std::uint64_t wParam);
// The phone application's key-lock notification, the same at a lock and at an unlock.
inline constexpr std::uint64_t kKeyLockNotification = 0x632;
inline constexpr std::uint64_t kKeyLockNotificationWParam = 0x1C5;
// Its delivery to the phone window (phone-dispatch): a lock's or an unlock's handling ends just
// before it, when the notification goes on to the phone application.
bool IsKeyLockDelivery(const sim::TraceLine& line);
inline constexpr std::uint64_t kWmDestroy = 0x0002;
inline constexpr std::uint64_t kWmNcDestroy = 0x0082;

// --- Handles --------------------------------------------------------------------------------
// The handles a call that returned opened (none for a failed one), and the one it closes.
std::vector<std::string> OpenedHandles(const sim::TraceLine& line);
std::optional<std::string> ClosedHandle(const sim::TraceLine& line);
// The program opens the stop event by its name (or makes it).
bool OpensStopEvent(const sim::TraceLine& line);
// A set of an event (EventModify 3).
bool SetsEvent(const sim::TraceLine& line);

// --- Waits and time-outs --------------------------------------------------------------------
inline constexpr std::uint64_t kWaitObject0 = 0;
inline constexpr std::uint64_t kWaitTimeoutResult = 258;
inline constexpr std::uint64_t kWaitFailed = 0xFFFFFFFF;
// The time-out a wait or sleep was given, or none for another call.
std::optional<std::uint64_t> TimeoutOf(const sim::TraceLine& line);
// A wait without a time-out that failed.
bool FailedEndlessWait(const sim::TraceLine& line);
// The network watchers poll their links once a second.
inline constexpr std::uint64_t kWatcherPollMs = 1000;
// A wake pass waits for the clock in steps of 120 ms, looking at the key lock between steps.
inline constexpr std::uint64_t kClockStepMs = 120;
// After a hang-up the dial-up watcher lets the link settle this long.
inline constexpr std::uint64_t kHangUpSettleMs = 3000;
// The lock path's looks before its stop event: a 20 ms pause each, a second at most for the
// wake watcher of the lock before to end and a second at most for an event of its own.
inline constexpr std::uint64_t kLockLookMs = 20;
inline constexpr std::size_t kMostLockLooks = 100;

// --- The suspend time-outs and their override -----------------------------------------------
// A registry call (RegistryGetDWORD, RegistrySetDWORD) on one of the two suspend time-outs.
bool IsTimeoutsValue(const sim::TraceLine& line);
bool IsTimeoutsCall(const sim::TraceLine& line);
// A `registry` step (or setup line) that sets one of them.
bool IsTimeoutsValue(const RegistryValue& value);
bool IsAc(const sim::TraceLine& line);  // of such a call: the mains value, not the battery's
// A registry helper reports success as 0.
bool RegistrySucceeded(const sim::TraceLine& line);
// The override writes its short values, pauses this long, then writes the user's back.
inline constexpr std::uint32_t kOverridePauseMs = 3000;
// What the power manager works with when the registry has no value.
inline constexpr std::uint32_t kPowerManagerDefaultTimeout = 60;
// The power manager reads the time-outs within this long of a reload signal.
inline constexpr std::uint64_t kReloadWithinMs = 3000;
inline constexpr std::string_view kPhoneStatusValue = "Status0";
// A successful read of the phone status value, and what it read.
std::optional<std::uint64_t> PhoneStatusRead(const sim::TraceLine& line);

// --- Start-up and removal -------------------------------------------------------------------
// The message box flags: a failure (OK, stop icon), the removal notice (OK, information icon)
// and the search-again question (OK and Cancel, question icon).
inline constexpr std::uint64_t kFailureFlags = 0x10;
inline constexpr std::uint64_t kRemovedNoticeFlags = 0x40;
inline constexpr std::uint64_t kQuestionFlags = 0x21;
// What start-up shows when it gives up the search: "電話アプリが見つかりませんでした。"
inline constexpr std::string_view kPhoneNotFoundText =
    "\xE9\x9B\xBB\xE8\xA9\xB1\xE3\x82\xA2\xE3\x83\x97\xE3\x83\xAA\xE3\x81\x8C\xE8\xA6\x8B\xE3\x81"
    "\xA4"
    "\xE3\x81\x8B\xE3\x82\x8A\xE3\x81\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97\xE3\x81"
    "\x9F"
    "\xE3\x80\x82";
// The platform's error for a window that is gone.
inline constexpr std::uint32_t kWindowGoneError = 1400;
// How long a removed instance may take to finish what was in flight: the override's pause or
// a hang-up's, a watcher's poll, the wake pass's clock step and removal's own looks.
inline constexpr std::uint32_t kRemovalEndsWithinMs = 10000;

// --- A wake pass ----------------------------------------------------------------------------
// The wake watcher's pass begins by taking the pass mutex; one that finds it held (183 after
// the create) skips the pass.
bool SkipsAWakePass(const sim::TraceLine& line);

}  // namespace morwick::tool::meaning
