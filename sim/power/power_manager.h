#pragma once
// The platform power manager: the system power state (on with backlight, user idle with the
// backlight dimmed, idle with the display off, suspended), the time-outs it loads from the
// registry when told to, suspend after that much time without user activity, and the transition
// notifications it broadcasts to the message queues that asked for them.
//
// The staged time-outs (user idle: the backlight dims; system idle: the display goes off) are
// modelled only for the values the registry holds; without them the display stays lit until
// suspend, as it always has here.
//
// It is created on first use (`hs.Get<sim::PowerManager>()`); whoever drives a handset creates
// it before the first program starts, so that the reload event and the clock application are
// in place. The registry's time-outs are read at that moment.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sim/handset.h"
#include "sim/power/msg_queue.h"

namespace sim {

// Where the power manager reads its time-outs (under HKEY_LOCAL_MACHINE), and the names of the
// values it reads there.
std::u16string_view TimeoutsKey();
const std::vector<std::u16string_view>& TimeoutValueNames();

enum class PowerState { On, UserIdle, Idle, Suspended };
// The name used in `power` events and broadcast records: "on", "useridle", "idle",
// "suspend".
const char* PowerStateName(PowerState state);
// The flags broadcast for a state: on 0x02010000, user idle 0x01000000, idle 0x00100000,
// suspend 0x00200000.
DWORD PowerStateFlags(PowerState state);

// Seconds; 0 means never.
struct SuspendTimeouts {
  std::uint32_t ac = 0;
  std::uint32_t batt = 0;
  bool operator==(const SuspendTimeouts&) const = default;
};

// The stages before suspend, each counted from the last user activity like the suspend
// time-out; a stage the registry does not hold never happens. Seconds; 0 means never.
struct StagedTimeouts {
  std::optional<std::uint32_t> acUserIdle, battUserIdle;
  std::optional<std::uint32_t> acSystemIdle, battSystemIdle;
  bool operator==(const StagedTimeouts&) const = default;
};

// One RequestPowerNotifications registration: records of the types in `mask` go to `queue`.
struct PowerNotificationObject : Object {
  PowerNotificationObject(std::weak_ptr<MsgQueueObject> target, DWORD types)
      : Object(ObjectKind::Notification), queue(std::move(target)), mask(types) {}
  std::weak_ptr<MsgQueueObject> queue;
  DWORD mask;
};

class PowerManager : public Family {
 public:
  static constexpr std::uint32_t kDefaultSuspendTimeoutS = 60;
  static constexpr std::uint32_t kDefaultReloadDelayMs = 500;
  // The reload must land before the program writes the user's values back, 3000 ms after its
  // signal.
  static constexpr std::uint32_t kMaxReloadDelayMs = 2999;

  explicit PowerManager(Handset& handset);

  // --- Driver -----------------------------------------------------------------------------
  // Which suspend time-out applies; battery at start. Restarts the inactivity count.
  void SetPowerSource(bool ac);
  // How long after the reload event is set the time-outs are read (0 to kMaxReloadDelayMs);
  // throws std::invalid_argument beyond.
  void SetReloadDelay(std::uint32_t ms);
  // The power key: a suspended handset resumes, a dark display lights; user activity.
  void Wake();
  // The user did something. A dark display lights; a suspended handset resumes only for the
  // power key.
  void NoteUserActivity(bool powerKey);
  // Whether the keypad wakes a suspended handset, as a handset's keys do unless it is set up
  // otherwise.
  void SetKeysWake(bool wake) { keysWake_ = wake; }
  bool keysWake() const { return keysWake_; }
  // The user pressed a key (`input` says which, for the trace): a suspended handset whose keys
  // wake it resumes, the resume naming the input. Returns false when the handset stays
  // suspended. An awake handset is left alone: the key's activity is noted where it lands.
  bool WakeByKey(const std::string& input);
  // Puts a raw record into every registered queue whatever its mask: a stand-in for records
  // of other writers. Returns how many queues took it.
  std::size_t InjectRecord(const std::vector<std::uint8_t>& bytes);

  PowerState state() const { return state_; }
  SuspendTimeouts loaded() const { return loaded_; }
  StagedTimeouts loadedStages() const { return stages_; }
  bool onAc() const { return onAc_; }
  std::uint32_t reloadDelayMs() const { return reloadDelayMs_; }
  // The time-out that applies now, in seconds (0: never).
  std::uint32_t appliedTimeout() const { return onAc_ ? loaded_.ac : loaded_.batt; }

  // --- Used by the platform calls ---------------------------------------------------------
  // Moves to `target`; for a suspend, returns once the handset has suspended.
  void RequestState(PowerState target);
  // Set while the handset runs; a caller that asked for suspend waits on it.
  std::shared_ptr<EventObject> resumed() const { return resumed_; }
  void Register(const std::shared_ptr<PowerNotificationObject>& registration);

 private:
  void Transition(PowerState to);
  void Suspend();
  void Resume(const std::string& by = {});
  void LoadTimeouts();
  void RestartInactivity();
  void CancelStageTimers();
  void StartStageTimer(std::uint64_t& timer, std::optional<std::uint32_t> seconds,
                       PowerState stage);
  DWORD WatchReloadEvent();
  void Broadcast(DWORD message, DWORD flags, const char* stateName);
  // One broadcast record to one queue, as the handset may deliver it: on time, late (with
  // every later record to that queue behind it), or lost as to a full queue.
  void Deliver(const std::shared_ptr<MsgQueueObject>& queue, const std::vector<std::uint8_t>& bytes,
               const MsgQueueObject::Shown& shown);

  Handset& hs_;
  PowerState state_ = PowerState::On;
  SuspendTimeouts loaded_;
  bool onAc_ = false;
  bool keysWake_ = true;
  std::uint32_t reloadDelayMs_ = kDefaultReloadDelayMs;
  std::uint64_t suspendTimer_ = 0;
  StagedTimeouts stages_;
  std::uint64_t userIdleTimer_ = 0;
  std::uint64_t systemIdleTimer_ = 0;
  std::shared_ptr<EventObject> reloadEvent_;
  std::shared_ptr<EventObject> resumed_;
  std::vector<std::weak_ptr<PowerNotificationObject>> registrations_;
};

}  // namespace sim
