#pragma once
// A handset with its power manager in place, and queries over the trace that power tests share.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "device/phone_software.h"
#include "device/power_manager.h"
#include "platform/registry.h"
#include "sim/handset.h"
#include "sim/power/clock_application.h"
#include "sim/power/power_manager.h"
#include "sim/registry/registry.h"
#include "support/held_line.h"

namespace testing_support {

class PoweredHandset {
 public:
  // The suspend time-outs are put in the registry first (none: the value is missing), since the
  // power manager loads them when it comes up.
  explicit PoweredHandset(std::optional<std::uint32_t> ac = 30,
                          std::optional<std::uint32_t> batt = 45, sim::HandsetOptions options = {})
      : hs(options), pm(Prepare(hs, ac, batt)), clock(hs.Get<sim::ClockApplication>()) {}

  sim::Handset hs;
  sim::PowerManager& pm;
  sim::ClockApplication& clock;

  sim::Registry& registry() { return hs.Get<sim::Registry>(); }
  std::optional<std::uint32_t> Registered(const char16_t* value) {
    return registry().Get(morwick::device::kTimeoutsRoot, morwick::device::kTimeoutsKey, value);
  }
  sim::SuspendTimeouts RegistryTimeouts() {
    return {Registered(morwick::device::kAcSuspendTimeoutValue).value_or(~0u),
            Registered(morwick::device::kBattSuspendTimeoutValue).value_or(~0u)};
  }
  void SetTimeouts(std::uint32_t ac, std::uint32_t batt) { Put(hs, ac, batt); }
  void SetPhoneLocked(bool locked) {
    registry().Set(morwick::device::kPhoneStatusRoot, morwick::device::kPhoneStatusKey,
                   morwick::device::kPhoneStatusValue, locked ? 1 : 0);
  }

  // An event that a program opens by name and the driver sets: a test's cue to its program.
  std::shared_ptr<sim::EventObject> DriverEvent(const std::u16string& name) {
    if (auto existing = hs.kernel().FindNamed(name))
      return std::static_pointer_cast<sim::EventObject>(existing);
    auto event = std::make_shared<sim::EventObject>(false, false);
    hs.kernel().Name(event, name);
    driverEvents_.push_back(event);
    return event;
  }
  void Set(const std::u16string& name) {
    auto event = DriverEvent(name);
    event->signaled = true;
    hs.kernel().Signal(*event);
  }

 private:
  static void Put(sim::Handset& hs, std::optional<std::uint32_t> ac,
                  std::optional<std::uint32_t> batt) {
    auto& registry = hs.Get<sim::Registry>();
    if (ac)
      registry.Set(morwick::device::kTimeoutsRoot, morwick::device::kTimeoutsKey,
                   morwick::device::kAcSuspendTimeoutValue, *ac);
    if (batt)
      registry.Set(morwick::device::kTimeoutsRoot, morwick::device::kTimeoutsKey,
                   morwick::device::kBattSuspendTimeoutValue, *batt);
  }
  static sim::PowerManager& Prepare(sim::Handset& hs, std::optional<std::uint32_t> ac,
                                    std::optional<std::uint32_t> batt) {
    Put(hs, ac, batt);
    return hs.Get<sim::PowerManager>();
  }
  std::vector<std::shared_ptr<sim::EventObject>> driverEvents_;
};

// The program's calls, optionally only those of one name and of one thread.
inline std::vector<HeldLine> Calls(const sim::Handset& hs, std::string_view name = {},
                                   std::optional<std::uint32_t> tid = std::nullopt) {
  std::vector<HeldLine> out;
  for (const auto& line : hs.trace().Lines()) {
    if (!line.isCall || (!name.empty() && line.name != name) || (tid && line.tid != *tid)) continue;
    out.push_back(line);
  }
  return out;
}

inline std::vector<HeldLine> Events(const sim::Handset& hs, std::string_view name) {
  std::vector<HeldLine> out;
  for (const auto& line : hs.trace().Lines()) {
    if (!line.isCall && line.name == name) out.push_back(line);
  }
  return out;
}

// Position of a line in the trace, to compare orders.
inline std::size_t PositionOf(const sim::Handset&, const sim::TraceLine& line) {
  return line.index();
}
inline std::size_t PositionOf(const sim::Handset& hs, const HeldLine& line) {
  return PositionOf(hs, *line);
}

// Threads the program started, in order (thread-start events after the first of each process).
inline std::vector<std::uint32_t> WorkerThreads(const sim::Handset& hs) {
  std::vector<std::uint32_t> out;
  std::vector<std::uint32_t> seenProcesses;
  for (const auto& line : Events(hs, "thread-start")) {
    if (std::find(seenProcesses.begin(), seenProcesses.end(), line->pid) == seenProcesses.end()) {
      seenProcesses.push_back(line->pid);
      continue;
    }
    out.push_back(line->fields["thread"].get<std::uint32_t>());
  }
  return out;
}

}  // namespace testing_support
