#pragma once
// The power profile: the battery's capacity and the current each component of the handset draws
// in each of its states, read from a JSON file (docs/energy.md describes it).
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace morwick::tool {

// Currents are held in microamperes and charges in microampere-milliseconds, whole numbers, so
// that two runs that do the same things come to the same figure to the last digit.
struct PowerProfile {
  std::string about;
  std::uint64_t batteryUAh = 0;  // capacity, microampere-hours
  // The system: running (whatever the display does) and suspended.
  std::uint64_t systemAwakeUA = 0;
  std::uint64_t systemSuspendedUA = 0;
  // On top of the running system: display with the backlight on, and dimmed.
  std::uint64_t displayBacklightUA = 0;
  std::uint64_t displayDimmedUA = 0;
  // A radio while its link is up: the handset awake, and suspended; and each packet moved.
  std::uint64_t wifiAwakeUA = 0;
  std::uint64_t wifiSuspendedUA = 0;
  std::uint64_t wifiPacketUAms = 0;
  std::uint64_t dialupAwakeUA = 0;
  std::uint64_t dialupSuspendedUA = 0;
  std::uint64_t dialupPacketUAms = 0;
  // The clock application on screen, on top of the display.
  std::uint64_t clockUA = 0;
  // One LED lit; a blinking LED draws half.
  std::uint64_t ledUA = 0;
};

// "FILE:LINE:COLUMN: message".
class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws ProfileError for text that is not JSON, an unknown or missing key, a value of the
// wrong type, a negative or too large current, or a capacity of zero.
PowerProfile ParsePowerProfile(std::string_view text, std::string_view fileName);

// The largest power profile file read: a profile is a few lines.
inline constexpr std::size_t kMaxPowerProfileBytes = std::size_t{1} << 20;

// The profile in the file at `path`, or the built-in one when `path` is empty. Throws
// ProfileError, also for a file that cannot be read.
PowerProfile LoadPowerProfile(const std::string& path);

// The profile built into the tool (tools/morwick-sim/default-power-profile.json): round,
// illustrative values.
std::string_view DefaultPowerProfileText();
const PowerProfile& DefaultPowerProfile();

}  // namespace morwick::tool
