// Any file either reads as a power profile within its limits or fails with a positioned
// ProfileError; anything else (another exception, a crash, a sanitizer report) is a finding.
// The input is read from a file as the tool reads the profile, so that one past the size limit
// (reached by libFuzzer itself, or grown as fuzz_input.h says) is refused unread.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "morwick-sim/power_profile.h"

namespace {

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
  const std::string text = fuzz_input::Bytes(data, size, morwick::tool::kMaxPowerProfileBytes);
  const std::string path =
      fuzz_input::WriteFile("profile.json", text, morwick::tool::kMaxPowerProfileBytes);
  try {
    morwick::tool::PowerProfile profile = morwick::tool::LoadPowerProfile(path);
    Check(text.size() <= morwick::tool::kMaxPowerProfileBytes);
    Check(profile.batteryUAh > 0 && profile.batteryUAh <= 1'000'000'000);
    for (std::uint64_t current :
         {profile.systemAwakeUA, profile.systemSuspendedUA, profile.displayBacklightUA,
          profile.displayDimmedUA, profile.wifiAwakeUA, profile.wifiSuspendedUA,
          profile.dialupAwakeUA, profile.dialupSuspendedUA, profile.clockUA, profile.ledUA})
      Check(current <= 10'000'000);
    Check(profile.wifiPacketUAms <= 1'000'000'000 && profile.dialupPacketUAms <= 1'000'000'000);
  } catch (const morwick::tool::ProfileError& error) {
    // "PATH:LINE:COLUMN: message", the line within the text.
    std::string what = error.what();
    Check(what.rfind(path + ":", 0) == 0);
    if (text.size() > morwick::tool::kMaxPowerProfileBytes) {
      Check(what.find("larger than 1 MiB") != std::string::npos);
    }
    std::size_t at = path.size() + 1;
    std::size_t line = std::stoul(what.substr(at));
    Check(line >= 1 && line <= LineCount(text));
    std::size_t colon = what.find(':', at);
    Check(colon != std::string::npos && std::stoul(what.substr(colon + 1)) >= 1);
    Check(what.find(": ", colon + 1) != std::string::npos);
  }
  return 0;
}
