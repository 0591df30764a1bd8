/*
 * Classifies single trace lines by event or call name first, then by the fields, arguments or
 * result that settle the meaning. Nothing is remembered between calls, so pairing an opened handle
 * with its close, or a lock with its unlock, is left to the caller. Predicates answer false and
 * the optional readers answer nothing when a line is of another kind. Argument positions are those
 * of the recorded call's own parameter list.
 */
#include "morwick-sim/judge/trace_meaning.h"

#include "sim/trace_names.h"

namespace morwick::tool::meaning {

namespace call = sim::call;

bool IsProgramPath(std::string_view path) {
  return SameName(path, kProgramPath);
}

bool IsProgramPath(const sim::TraceValue& path) {
  return path.is_string() && IsProgramPath(path.get<std::string_view>());
}

bool IsProgramStart(const sim::TraceLine& line) {
  return IsEvent(line, sim::event::kProcessStart) && IsProgramPath(Field(line, field::kPath));
}

bool IsKeypadMessage(std::uint64_t message, std::uint64_t wParam) {
  // The upper bound comes before the shift so that stray high bits can't pass. For example 0x50001
  // gives key 5 and passes, while 0xD0001 gives key 13 and fails.
  if (message != kKeypadMessage || wParam > 0xFFFFFFFFu) return false;
  const std::uint64_t key = wParam >> 16;
  return (wParam & 0xFFFFu) == 1u && key >= 1u && key <= kKeypadKeys;
}

bool IsKeyLockDelivery(const sim::TraceLine& line) {
  return IsEvent(line, sim::event::kPhoneDispatch) &&
         Field(line, field::kMsg) == kKeyLockNotification &&
         Field(line, field::kWParam) == kKeyLockNotificationWParam;
}

std::vector<std::string> OpenedHandles(const sim::TraceLine& line) {
  std::vector<std::string> opened;
  // A call still in progress has no result yet, so it contributes no handles.
  if (!line.isCall || !line.returned) return opened;
  auto add = [&](const sim::TraceValue& handle) {
    std::string h = HandleText(handle);
    if (!h.empty()) opened.push_back(std::move(h));
  };
  const std::string_view name = line.name;
  if (name == call::CreateEventW || name == call::CreateMutexW || name == call::CreateThread ||
      name == call::CreateFileW || name == call::CreateMsgQueue ||
      name == call::RequestPowerNotifications) {
    add(line.ret);
  } else if (name == call::CreateProcessW && Truthy(line.ret)) {
    // CreateProcessW returns only a success flag; its two handles come back in a structure, found
    // here by its hProcess member instead of by position.
    for (const auto& arg : line.args) {
      if (arg.is_object() && arg.contains("hProcess")) {
        add(arg["hProcess"]);
        add(arg["hThread"]);
      }
    }
  }
  return opened;
}

std::optional<std::string> ClosedHandle(const sim::TraceLine& line) {
  // Unlike OpenedHandles, this doesn't look at whether the call returned or succeeded: the line
  // names the handle passed in.
  if (!line.isCall) return std::nullopt;
  const std::string_view name = line.name;
  if (name == call::CloseHandle || name == call::CloseMsgQueue ||
      name == call::StopPowerNotifications) {
    return HandleText(Arg(line, 0));
  }
  return std::nullopt;
}

bool OpensStopEvent(const sim::TraceLine& line) {
  return IsCall(line, call::CreateEventW) && Arg(line, 3) == kStopEventName;
}

bool SetsEvent(const sim::TraceLine& line) {
  return IsCall(line, call::EventModify) && Unsigned(Arg(line, 1)) == 3u;
}

std::optional<std::uint64_t> TimeoutOf(const sim::TraceLine& line) {
  // The time-out sits at a different index in each call, so a new wait call needs its own line
  // here.
  if (!line.isCall) return std::nullopt;
  if (line.name == call::WaitForSingleObject) return Unsigned(Arg(line, 1));
  if (line.name == call::WaitForMultipleObjects) return Unsigned(Arg(line, 3));
  if (line.name == call::Sleep) return Unsigned(Arg(line, 0));
  if (line.name == call::ReadMsgQueue) return Unsigned(Arg(line, 4));
  return std::nullopt;
}

bool FailedEndlessWait(const sim::TraceLine& line) {
  return IsCall(line, call::WaitForSingleObject) && Unsigned(line.ret) == kWaitFailed &&
         Unsigned(Arg(line, 1)) == kInfinite;
}

bool IsTimeoutsValue(const sim::TraceLine& line) {
  // The call name isn't checked here; IsTimeoutsCall does that before relying on these positions.
  return Unsigned(Arg(line, 0)) == kTimeoutsRoot && SameName(Arg(line, 1), kTimeoutsKey) &&
         (SameName(Arg(line, 2), kAcValue) || SameName(Arg(line, 2), kBattValue));
}

bool IsTimeoutsCall(const sim::TraceLine& line) {
  return (IsCall(line, call::RegistryGetDWORD) || IsCall(line, call::RegistrySetDWORD)) &&
         IsTimeoutsValue(line);
}

bool IsTimeoutsValue(const RegistryValue& value) {
  return value.root == kTimeoutsRoot && SameName(sim::Utf8(value.key), kTimeoutsKey) &&
         (SameName(sim::Utf8(value.valueName), kAcValue) ||
          SameName(sim::Utf8(value.valueName), kBattValue));
}

bool IsAc(const sim::TraceLine& line) {
  // False means the battery value only once IsTimeoutsCall has accepted the line.
  return SameName(Arg(line, 2), kAcValue);
}

bool RegistrySucceeded(const sim::TraceLine& line) {
  return line.returned && Unsigned(line.ret) == 0u;
}

std::optional<std::uint64_t> PhoneStatusRead(const sim::TraceLine& line) {
  if (!IsCall(line, call::RegistryGetDWORD) || !RegistrySucceeded(line) ||
      !SameName(Arg(line, 2), kPhoneStatusValue)) {
    return std::nullopt;
  }
  // The helper's own result is just a status, so the number read is taken from the output
  // argument.
  const sim::TraceValue& out = Arg(line, 4);
  if (!out.is_object() || !out.contains("value")) return std::nullopt;
  return Unsigned(out["value"]);
}

bool SkipsAWakePass(const sim::TraceLine& line) {
  // Creating a mutex that already exists still yields a valid handle, so only the error tells the
  // two cases apart. OpenedHandles counts that handle as opened too.
  return IsCall(line, call::CreateMutexW) && Arg(line, 2) == kWakePassMutexName &&
         !HandleText(line.ret).empty() && line.error == kAlreadyExists;
}

}  // namespace morwick::tool::meaning
