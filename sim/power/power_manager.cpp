/*
 * Keeps the handset's power state and moves it in answer to program requests, user activity and
 * inactivity timers. A change of state goes through Transition, which records it and broadcasts it
 * to the registered queues; Suspend and Resume wrap that step with stopping and restarting the
 * kernel. The time-outs come from the registry, once at construction and again after the reload
 * event is set, and each load restarts the timers. Registrations and their queues are held weakly,
 * so closing a handle is enough to end its deliveries.
 */
#include "sim/power/power_manager.h"

#include <cstring>
#include <stdexcept>
#include <string>

#include "platform/kernel.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "sim/activity.h"
#include "sim/mishap.h"
#include "sim/power/clock_application.h"
#include "sim/power/msg_queue.h"
#include "sim/registry/registry.h"
#include "sim/trace_names.h"

namespace sim {

namespace {
constexpr char16_t kReloadEventName[] = u"PowerManager/ReloadActivityTimeouts";
constexpr char16_t kTimeoutsKey[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr char16_t kAcTimeoutValue[] = u"ACSuspendTimeout";
constexpr char16_t kBattTimeoutValue[] = u"BattSuspendTimeout";
constexpr char16_t kAcUserIdleValue[] = u"ACUserIdleTimeout";
constexpr char16_t kBattUserIdleValue[] = u"BattUserIdleTimeout";
constexpr char16_t kAcSystemIdleValue[] = u"ACSystemIdleTimeout";
constexpr char16_t kBattSystemIdleValue[] = u"BattSystemIdleTimeout";
// The platform's flag for the user-idle state: on, backlight dimmed. The program never asks
// for it, so it lives here rather than in platform/.
constexpr DWORD kPowerStateUserIdle = 0x01000000;
// The power manager's own thread, which watches the reload event, runs in this process.
constexpr char16_t kPowerManagerPath[] = u"\\Windows\\pm.dll";

// The fixed part of a broadcast record: message, flags and the byte length of the state name that
// follows.
constexpr std::size_t kBroadcastHeaderBytes = 3 * sizeof(DWORD);

// Injected bytes may be of any length, so the first two words are read only when both are there; a
// shorter record is shown as an object without words. The state stays null, since raw bytes are
// not searched for a name.
MsgQueueObject::Shown ShowRecord(const std::vector<std::uint8_t>& bytes) {
  MsgQueueObject::Shown shown{.object = true};
  if (bytes.size() >= 2 * sizeof(DWORD)) {
    DWORD words[2];
    std::memcpy(words, bytes.data(), sizeof(words));
    shown.words = true;
    shown.message = words[0];
    shown.flags = words[1];
  }
  return shown;
}
}  // namespace

std::u16string_view TimeoutsKey() {
  return kTimeoutsKey;
}

// These are the same six values LoadTimeouts reads; a value added to one belongs in the other too.
// The views point at constants, so they stay valid for the whole run.
const std::vector<std::u16string_view>& TimeoutValueNames() {
  static const std::vector<std::u16string_view> names{kAcTimeoutValue,    kBattTimeoutValue,
                                                      kAcUserIdleValue,   kBattUserIdleValue,
                                                      kAcSystemIdleValue, kBattSystemIdleValue};
  return names;
}

// StateNamed compares lower-cased input with these names, so they must stay in lower case to be
// found.
const char* PowerStateName(PowerState state) {
  switch (state) {
    case PowerState::On:
      return "on";
    case PowerState::UserIdle:
      return "useridle";
    case PowerState::Idle:
      return "idle";
    case PowerState::Suspended:
      return "suspend";
  }
  return "on";
}

DWORD PowerStateFlags(PowerState state) {
  switch (state) {
    case PowerState::On:
      return POWER_STATE_ON | POWER_STATE_BACKLIGHTON;
    case PowerState::UserIdle:
      return kPowerStateUserIdle;
    case PowerState::Idle:
      return POWER_STATE_IDLE;
    case PowerState::Suspended:
      return POWER_STATE_SUSPEND;
  }
  return 0;
}

PowerManager::PowerManager(Handset& handset)
    : hs_(handset), resumed_(std::make_shared<EventObject>(true, true)) {
  // The event lives in the kernel's namespace for as long as the power manager does, so that a
  // program's CreateEventW opens it. One made by a program before we came is taken over.
  auto existing = hs_.kernel().FindNamed(kReloadEventName);
  if (existing && existing->kind == ObjectKind::Event) {
    // Sharing the program's own event object means that a set through its existing handle also
    // reaches WatchReloadEvent.
    reloadEvent_ = std::static_pointer_cast<EventObject>(existing);
  } else {
    reloadEvent_ = std::make_shared<EventObject>(false, false);
    hs_.kernel().Name(reloadEvent_, kReloadEventName);
  }
  hs_.Get<ClockApplication>();
  // The first load is made directly, without the reload delay. It and the choice of reloadEvent_
  // come before the watching thread is started, which uses both.
  LoadTimeouts();
  hs_.StartNative(kPowerManagerPath, [this] { return WatchReloadEvent(); });
}

void PowerManager::SetPowerSource(bool ac) {
  // Naming the source already in use must not restart the inactivity count.
  if (ac == onAc_) return;
  onAc_ = ac;
  RestartInactivity();
}

void PowerManager::SetReloadDelay(std::uint32_t ms) {
  if (ms > kMaxReloadDelayMs) {
    throw std::invalid_argument("reload delay " + std::to_string(ms) + " ms: at most " +
                                std::to_string(kMaxReloadDelayMs));
  }
  reloadDelayMs_ = ms;
}

void PowerManager::Wake() {
  NoteUserActivity(true);
}

void PowerManager::NoteUserActivity(bool powerKey) {
  // While suspended, activity other than the power key is dropped whole: no transition and no
  // timer restart. Resume does both itself, hence the early return.
  if (state_ == PowerState::Suspended) {
    if (powerKey) Resume();
    return;
  }
  if (state_ == PowerState::Idle || state_ == PowerState::UserIdle) Transition(PowerState::On);
  RestartInactivity();
}

bool PowerManager::WakeByKey(const std::string& input) {
  if (state_ != PowerState::Suspended) return true;
  if (!keysWake_) return false;
  Resume(input);
  return true;
}

// Goes straight to PostRecord, past the mask and past the mishaps of Deliver, so an injected
// record can overtake broadcasts still held in a queue's late list. A queue registered twice gets
// the record twice and counts twice.
std::size_t PowerManager::InjectRecord(const std::vector<std::uint8_t>& bytes) {
  std::size_t queued = 0;
  for (auto& weak : registrations_) {
    auto registration = weak.lock();
    auto queue = registration ? registration->queue.lock() : nullptr;
    if (queue && PostRecord(hs_, *queue, bytes, ShowRecord(bytes))) ++queued;
  }
  return queued;
}

void PowerManager::RequestState(PowerState target) {
  // Suspending takes more than a change of state, so it goes through Suspend. A repeated request
  // is ignored, which avoids a second suspend event in the trace.
  if (target == PowerState::Suspended) {
    if (state_ != PowerState::Suspended) Suspend();
    return;
  }
  Transition(target);
}

void PowerManager::Register(const std::shared_ptr<PowerNotificationObject>& registration) {
  // Closed registrations leave expired pointers behind; clearing them here keeps the list from
  // growing when a program registers and stops repeatedly without any broadcast between.
  std::erase_if(registrations_, [](const auto& weak) { return weak.expired(); });
  registrations_.push_back(registration);
}

// A request for the state already in force changes nothing and broadcasts nothing.
void PowerManager::Transition(PowerState to) {
  if (to == state_) return;
  state_ = to;
  DWORD flags = PowerStateFlags(to);
  hs_.Event(sim::event::kPower, sim::Fields{{"flags", flags}, {"state", PowerStateName(to)}});
  Broadcast(PBT_TRANSITION, flags, PowerStateName(to));
}

void PowerManager::Suspend() {
  // The transition is broadcast before the kernel is suspended. resumed_ is cleared before control
  // returns to RequestState, because SetSystemPowerState waits on it next. With the state now
  // Suspended, the final RestartInactivity cancels the timers and starts none.
  Transition(PowerState::Suspended);
  hs_.Event(sim::event::kSuspend);
  resumed_->signaled = false;
  hs_.kernel().SetSuspended(true);
  RestartInactivity();
}

void PowerManager::Resume(const std::string& by) {
  // The kernel runs again before waiters are signalled and the on state is broadcast. Both callers
  // check for Suspended first, so the transition to On is a real change and does broadcast.
  hs_.kernel().SetSuspended(false);
  if (by.empty()) {
    hs_.Event(sim::event::kResume);
  } else {
    hs_.Event(sim::event::kResume, Json{{"by", by}});
  }
  resumed_->signaled = true;
  hs_.kernel().Signal(*resumed_);
  Transition(PowerState::On);
  RestartInactivity();
}

void PowerManager::LoadTimeouts() {
  const auto& registry = hs_.Get<Registry>();
  // A missing suspend value falls back to 60 seconds, while a stored 0 is kept and means never.
  // The stage values below have no fallback: a missing one stays empty and its stage does not
  // happen.
  loaded_.ac = registry.Get(HKEY_LOCAL_MACHINE, kTimeoutsKey, kAcTimeoutValue)
                   .value_or(kDefaultSuspendTimeoutS);
  loaded_.batt = registry.Get(HKEY_LOCAL_MACHINE, kTimeoutsKey, kBattTimeoutValue)
                     .value_or(kDefaultSuspendTimeoutS);
  auto stage = [&registry](const char16_t* value) {
    return registry.Get(HKEY_LOCAL_MACHINE, kTimeoutsKey, value);
  };
  stages_.acUserIdle = stage(kAcUserIdleValue);
  stages_.battUserIdle = stage(kBattUserIdleValue);
  stages_.acSystemIdle = stage(kAcSystemIdleValue);
  stages_.battSystemIdle = stage(kBattSystemIdleValue);
  Json fields{{"ac", loaded_.ac}, {"batt", loaded_.batt}};
  // Only the stages the registry holds are named, so that a handset without them records what
  // it always has.
  auto name = [&fields](const char* field, std::optional<std::uint32_t> seconds) {
    if (seconds) fields[field] = *seconds;
  };
  name("acUserIdle", stages_.acUserIdle);
  name("battUserIdle", stages_.battUserIdle);
  name("acSystemIdle", stages_.acSystemIdle);
  name("battSystemIdle", stages_.battSystemIdle);
  hs_.Event(sim::event::kTimeoutsLoaded, fields);
  // The new values count from this moment: with a time-out of 60 s, a reload after 50 idle seconds
  // gives another full 60.
  RestartInactivity();
}

// The count runs in awake time: a suspended handset has no inactivity to count.
void PowerManager::RestartInactivity() {
  // A timer id of 0 stands for no timer, here and for the two stages.
  if (suspendTimer_ != 0) {
    hs_.kernel().CancelTimer(suspendTimer_);
    suspendTimer_ = 0;
  }
  CancelStageTimers();
  if (state_ == PowerState::Suspended) return;
  StartStageTimer(userIdleTimer_, onAc_ ? stages_.acUserIdle : stages_.battUserIdle,
                  PowerState::UserIdle);
  StartStageTimer(systemIdleTimer_, onAc_ ? stages_.acSystemIdle : stages_.battSystemIdle,
                  PowerState::Idle);
  std::uint32_t seconds = appliedTimeout();
  if (seconds == 0) return;
  // The product is widened to 64 bits first, as a stored value from 4294968 seconds up would
  // overflow 32 bits in milliseconds. The callback clears the id before Suspend, whose
  // RestartInactivity would otherwise cancel the timer that is just firing.
  suspendTimer_ =
      hs_.kernel().AddTimer(Kernel::Clock::Awake, std::uint64_t{seconds} * 1000, [this] {
        suspendTimer_ = 0;
        Suspend();
      });
}

void PowerManager::CancelStageTimers() {
  for (std::uint64_t* timer : {&userIdleTimer_, &systemIdleTimer_}) {
    if (*timer != 0) hs_.kernel().CancelTimer(*timer);
    *timer = 0;
  }
}

// A stage due no sooner than the suspend itself is left out: the handset suspends first.
// A stage only ever darkens: it does nothing to a display that is already as dark or darker.
void PowerManager::StartStageTimer(std::uint64_t& timer, std::optional<std::uint32_t> seconds,
                                   PowerState stage) {
  // With a suspend time-out of 60, a stage at 30 gets a timer and one at 60 does not. With a
  // suspend time-out of 0 there is nothing to come first, so any non-zero stage is timed.
  if (!seconds || *seconds == 0) return;
  std::uint32_t suspendS = appliedTimeout();
  if (suspendS != 0 && *seconds >= suspendS) return;
  // The callback keeps a reference to the id, so callers must pass a member that outlives the
  // timer, not a local.
  timer = hs_.kernel().AddTimer(
      Kernel::Clock::Awake, std::uint64_t{*seconds} * 1000, [this, &timer, stage] {
        timer = 0;
        // The state is tested when the timer fires, as it may have changed since. With system idle
        // at 20 s and user idle at 30 s, the second timer finds Idle and leaves the display dark.
        bool darker = stage == PowerState::UserIdle
                          ? state_ == PowerState::On
                          : state_ == PowerState::On || state_ == PowerState::UserIdle;
        if (darker) Transition(stage);
      });
}

DWORD PowerManager::WatchReloadEvent() {
  Thread* self = Handset::Current();
  for (;;) {
    hs_.kernel().Wait(*self, {reloadEvent_}, {}, false, INFINITE);
    // The delay is read after the signal, so SetReloadDelay affects the next reload but not a
    // sleep in progress. The registry is read after the sleep, so values written meanwhile are
    // included.
    if (reloadDelayMs_ > 0) hs_.kernel().SleepFor(*self, reloadDelayMs_);
    LoadTimeouts();
  }
}

void PowerManager::Broadcast(DWORD message, DWORD flags, const char* stateName) {
  std::u16string name = Utf16(stateName);
  // The length is in bytes and counts the terminator: "on" gives (2 + 1) * 2 = 6. The copy below
  // takes that terminator from c_str().
  auto length = static_cast<DWORD>((name.size() + 1) * sizeof(char16_t));
  std::vector<std::uint8_t> bytes(kBroadcastHeaderBytes + length);
  const DWORD header[3] = {message, flags, length};
  std::memcpy(bytes.data(), header, kBroadcastHeaderBytes);
  std::memcpy(bytes.data() + kBroadcastHeaderBytes, name.c_str(), length);
  const MsgQueueObject::Shown shown{
      .object = true, .words = true, .message = message, .flags = flags, .state = stateName};
  std::erase_if(registrations_, [](const auto& weak) { return weak.expired(); });
  for (auto& weak : registrations_) {
    auto registration = weak.lock();
    if (!registration || (registration->mask & message) == 0) continue;
    if (auto queue = registration->queue.lock()) Deliver(queue, bytes, shown);
  }
}

void PowerManager::Deliver(const std::shared_ptr<MsgQueueObject>& queue,
                           const std::vector<std::uint8_t>& bytes,
                           const MsgQueueObject::Shown& shown) {
  Json where{{"queue", "h" + std::to_string(queue->handle)},
             {"state", shown.state ? shown.state : ""}};
  // While earlier records are held back, a new one joins them without a fault draw of its own;
  // posting it now would put it ahead of older transitions.
  if (!queue->late.empty()) {
    queue->late.push_back(MsgQueueObject::Record{bytes, shown});
    return;
  }
  auto& faults = hs_.faults();
  if (faults.Happens(Mishap::kDroppedNotification)) {
    NoteMishap(hs_, Mishap::kDroppedNotification, where);
    return;
  }
  if (faults.Happens(Mishap::kLateNotification)) {
    const auto ms = faults.Amount(Mishap::kLateNotification, 1, 3000);
    where["ms"] = ms;
    NoteMishap(hs_, Mishap::kLateNotification, where);
    // A non-empty late list means a delivery timer is pending. The callback empties the whole
    // list: if one record is late by 2000 ms and another follows after 500, both arrive at 2000,
    // in order. The timer holds the queue weakly, so a queue that is gone by then is skipped.
    queue->late.push_back(MsgQueueObject::Record{bytes, shown});
    std::weak_ptr<MsgQueueObject> weak = queue;
    hs_.kernel().AddTimer(Kernel::Clock::Awake, ms, [this, weak] {
      auto late = weak.lock();
      if (!late) return;
      while (!late->late.empty()) {
        MsgQueueObject::Record record = std::move(late->late.front());
        late->late.pop_front();
        PostRecord(hs_, *late, std::move(record.bytes), record.shown);
      }
    });
    return;
  }
  PostRecord(hs_, *queue, bytes, shown);
}

void NoteUserActivity(Handset& handset, bool powerKey) {
  handset.Get<PowerManager>().NoteUserActivity(powerKey);
}

}  // namespace sim
