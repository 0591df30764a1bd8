// Power-state requests and transition notifications: SetSystemPowerState,
// RequestPowerNotifications, StopPowerNotifications.
#include <optional>

#include "platform/kernel.h"
#include "platform/power.h"
#include "sim/kernel/call.h"
#include "sim/power/power_manager.h"
#include "sim/trace_names.h"

using sim::Call;
using sim::HandleArg;
using sim::Json;
using sim::PowerState;
using sim::TextArg;

namespace {

// State names compare without regard to ASCII case.
std::optional<PowerState> StateNamed(std::u16string_view name) {
  // A character beyond ASCII ends the match at once: the state names hold none, and narrowing it
  // to char could turn it into a different letter. Capitals move up by 32, so "Suspend" becomes
  // "suspend", the spelling PowerStateName gives.
  std::string lower;
  for (char16_t c : name) {
    if (c > 0x7F) return std::nullopt;
    lower += static_cast<char>(c >= u'A' && c <= u'Z' ? c + 32 : c);
  }
  for (PowerState state :
       {PowerState::On, PowerState::UserIdle, PowerState::Idle, PowerState::Suspended}) {
    if (lower == sim::PowerStateName(state)) return state;
  }
  return std::nullopt;
}

// The order of the tests settles flags that name several states: the darkest wins, so idle and
// suspend together give Suspended. The user-idle flag is not looked for here, so that state can be
// asked for by name but not by flags alone.
std::optional<PowerState> StateOfFlags(DWORD flags) {
  if (flags & POWER_STATE_SUSPEND) return PowerState::Suspended;
  if (flags & POWER_STATE_IDLE) return PowerState::Idle;
  if (flags & (POWER_STATE_ON | POWER_STATE_BACKLIGHTON)) return PowerState::On;
  return std::nullopt;
}

}  // namespace

DWORD SetSystemPowerState(LPCWSTR stateName, DWORD stateFlags, DWORD options) {
  const sim::CallTexts strings{stateName};
  Call c(sim::call::SetSystemPowerState, sim::Args{TextArg(stateName), stateFlags, options},
         strings);
  if (c.Failing()) return c.Fail<DWORD>(ERROR_GEN_FAILURE, ERROR_GEN_FAILURE, ERROR_GEN_FAILURE);
  // A name, when given, wins over the flags, as on the device.
  std::optional<PowerState> target = stateName ? StateNamed(stateName) : StateOfFlags(stateFlags);
  // The error tells the two ways of asking apart: an unknown name is ERROR_FILE_NOT_FOUND, flags
  // that name no state are ERROR_INVALID_PARAMETER.
  if (!target) {
    DWORD error = stateName ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER;
    return c.Fail<DWORD>(error, error, error);
  }
  auto& pm = c.handset().Get<sim::PowerManager>();
  pm.RequestState(*target);
  // Asking for suspend returns only after the handset has resumed.
  if (*target == PowerState::Suspended) {
    // RequestState has cleared this event by the time it returns, so the wait holds until Resume
    // sets it. A handset that was suspended already leaves the event clear, and the caller waits
    // just the same.
    c.kernel().Wait(c.thread(), {pm.resumed()}, {}, false, INFINITE);
  }
  return c.Return<DWORD>(ERROR_SUCCESS, ERROR_SUCCESS);
}

HANDLE RequestPowerNotifications(HANDLE queue, DWORD flags) {
  Call c(sim::call::RequestPowerNotifications, sim::Args{HandleArg(queue), flags});
  if (c.Failing()) return c.Fail<HANDLE>(nullptr, ERROR_NOT_ENOUGH_MEMORY, nullptr);
  auto& hs = c.handset();
  auto q = sim::ResolveQueue(hs, queue, c.name());
  // Broadcast skips a registration whose mask shares no bit with the message, so one with flags 0
  // could receive nothing and is refused.
  if (!q || flags == 0) return c.Fail<HANDLE>(nullptr, ERROR_INVALID_PARAMETER, nullptr);
  auto registration = std::make_shared<sim::PowerNotificationObject>(q, flags);
  // The power manager keeps a weak pointer, so the handle added next is what holds the
  // registration once this function returns.
  hs.Get<sim::PowerManager>().Register(registration);
  auto value = hs.kernel().AddHandle(c.owner(), registration);
  return c.Return(sim::MakeHandle(value), HandleArg(sim::MakeHandle(value)));
}

DWORD StopPowerNotifications(HANDLE notifications) {
  Call c(sim::call::StopPowerNotifications, sim::Args{HandleArg(notifications)});
  auto& hs = c.handset();
  if (notifications != nullptr) {
    auto object = hs.kernel().Resolve(notifications, c.name(), false);
    // The kind is checked before the close, so a handle of another kind is reported and stays
    // open. A handle that resolves to nothing passes through, and the close below decides the
    // result.
    if (object && object->kind != sim::ObjectKind::Notification) {
      hs.Defect("handle h" + std::to_string(sim::HandleValue(notifications)) + " is a " +
                    sim::KindName(object->kind) + ", not a power notification",
                c.name());
      return c.Fail<DWORD>(FALSE, ERROR_INVALID_HANDLE, FALSE);
    }
  }
  // The registration lives only through its handle: closing it ends the deliveries.
  if (!hs.kernel().CloseHandleValue(notifications, c.name())) {
    return c.Fail<DWORD>(FALSE, ERROR_INVALID_HANDLE, FALSE);
  }
  return c.Return<DWORD>(TRUE, TRUE);
}
