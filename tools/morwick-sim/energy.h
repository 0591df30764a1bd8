#pragma once
// The energy estimate of a run: one pass over its trace that follows the state of each
// component (power state and backlight, radios and their traffic, the clock on screen, LEDs)
// and charges the battery with the current the power profile gives for that state. The same
// pass can keep the run's lanes and battery curve for the report page.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/power_profile.h"
#include "sim/trace.h"

namespace morwick::tool {

enum class Component : std::size_t {
  System,
  Display,
  WifiRadio,
  WifiTraffic,
  DialupLink,
  DialupTraffic,
  Clock,
  Leds,
};
inline constexpr std::size_t kComponentCount = 8;
// "system", "display and backlight", ... as the estimate prints them.
const char* ComponentName(Component component);

// The `line` of a stretch that began with the run rather than with a trace line.
inline constexpr std::size_t kStartOfRun = static_cast<std::size_t>(-1);

// One stretch of a lane in one state. `line` is the trace line that began it.
struct LaneSegment {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::string state;
  std::size_t line = 0;
  int row = 0;  // lanes whose stretches overlap (threads) stack them in rows
};

struct Lane {
  std::string id;  // "power", "backlight", "keylock", "wifi", "traffic", "dialup", "clock",
                   // "leds", "threads", "boxes"
  std::string title;
  std::vector<LaneSegment> segments;
  int rows = 1;
};

struct EnergyEstimate {
  std::uint64_t durationMs = 0;
  // Microampere-milliseconds per component. Whole numbers, so equal runs give equal figures.
  std::array<std::uint64_t, kComponentCount> charge{};
  std::uint64_t wifiPackets = 0;
  std::uint64_t dialupPackets = 0;
  std::uint64_t Total() const;

  // The moment the charge used reached the battery's capacity, when it did within the run.
  std::optional<std::uint64_t> emptyAtMs;

  // Kept only when asked for: the lanes with `keepLanes`, the curves with either.
  std::vector<Lane> lanes;
  // The charge used so far at each moment the drawn current changed: (time, µA·ms).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> battery;
  // The current drawn from each such moment on, packets aside: (time, µA).
  std::vector<std::pair<std::uint64_t, std::uint64_t>> current;
};

// How long a full battery lasts on the run's day: the moment it ran empty, when it did within
// the run; else the run's length stretched at the run's average current until the capacity is
// used up. No figure for a run that drew nothing.
struct BatteryLife {
  std::optional<std::uint64_t> ms;
  bool emptyWithinRun = false;
  double averageMilliAmps = 0;
  double leftPercent = 0;  // of the battery, at the end of the run (0 when it ran empty)
};
BatteryLife BatteryLifeOf(const EnergyEstimate& estimate, const PowerProfile& profile);

// A length of time as a user reads a battery's life: "12 h 59 min", "45 min", "under 1 min".
std::string Hours(std::uint64_t ms);

// The battery-life lines of `run --energy`, also drawn on the report page.
std::string FormatBatteryLife(const EnergyEstimate& with, const EnergyEstimate& without,
                              const PowerProfile& profile);

// The capacity in µA·ms.
std::uint64_t CapacityOf(const PowerProfile& profile);

// The one place that reads the trace for the estimate. `keepLanes` keeps the report's lanes and
// the curves of charge and current; `keepCurve` the curves alone (the chrome trace's counters).
EnergyEstimate EstimateEnergy(const sim::TraceLines& lines, const PowerProfile& profile,
                              bool keepLanes, bool keepCurve = false);

// The battery life, then both estimates side by side and the saving, as `run --energy` prints
// them.
std::string FormatEnergyComparison(const EnergyEstimate& with, const EnergyEstimate& without,
                                   const PowerProfile& profile);

// The figures of several seeded runs of one scenario, each run with and without the program:
// the mean run's table, then the spread of the totals and battery lives over the runs.
std::string FormatEnergyOverRuns(const std::vector<std::pair<EnergyEstimate, EnergyEstimate>>& runs,
                                 const PowerProfile& profile);

// Adds `more` to `sum` (the figures of several runs).
void AddEstimate(EnergyEstimate& sum, const EnergyEstimate& more);

// µA·ms in mAh.
double MilliAmpHours(std::uint64_t microAmpMs);

}  // namespace morwick::tool
