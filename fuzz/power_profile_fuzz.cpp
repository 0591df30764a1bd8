// Any text either reads as a power profile within its limits or fails with a positioned
// ProfileError; anything else (another exception, a crash, a sanitizer report) is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "morwick-sim/power_profile.h"

namespace {

constexpr std::string_view kFileName = "fuzz.json";

void Check(bool condition) {
  if (!condition) std::abort();
}

std::size_t LineCount(std::string_view text) {
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    morwick::tool::PowerProfile profile = morwick::tool::ParsePowerProfile(text, kFileName);
    Check(profile.batteryUAh > 0 && profile.batteryUAh <= 1'000'000'000);
    for (std::uint64_t current :
         {profile.systemAwakeUA, profile.systemSuspendedUA, profile.displayBacklightUA,
          profile.displayDimmedUA, profile.wifiAwakeUA, profile.wifiSuspendedUA,
          profile.dialupAwakeUA, profile.dialupSuspendedUA, profile.clockUA, profile.ledUA})
      Check(current <= 10'000'000);
    Check(profile.wifiPacketUAms <= 1'000'000'000 && profile.dialupPacketUAms <= 1'000'000'000);
  } catch (const morwick::tool::ProfileError& error) {
    // "fuzz.json:LINE:COLUMN: message", the line within the text.
    std::string what = error.what();
    Check(what.rfind(std::string(kFileName) + ":", 0) == 0);
    std::size_t at = kFileName.size() + 1;
    std::size_t line = std::stoul(what.substr(at));
    Check(line >= 1 && line <= LineCount(text));
    std::size_t colon = what.find(':', at);
    Check(colon != std::string::npos && std::stoul(what.substr(colon + 1)) >= 1);
    Check(what.find(": ", colon + 1) != std::string::npos);
  }
  return 0;
}
