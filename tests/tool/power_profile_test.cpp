// The power profile: the built-in one, a user's file, and every bad input pointed at.
#include "morwick-sim/power_profile.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

using morwick::tool::ParsePowerProfile;
using morwick::tool::PowerProfile;
using morwick::tool::ProfileError;

// A valid profile with one spot to change: "@" stands for the value of clock_mA.
std::string Profile(const std::string& clock = "20", const std::string& extra = "") {
  return "{\n"
         "  \"battery_mAh\": 1500,\n"
         "  \"system\": {\"awake_mA\": 40, \"suspended_mA\": 2.5},\n"
         "  \"display\": {\"backlight_mA\": 120, \"dimmed_mA\": 40},\n"
         "  \"wifi\": {\"awake_mA\": 60, \"suspended_mA\": 5, \"packet_mAs\": 0.5},\n"
         "  \"dialup\": {\"awake_mA\": 80, \"suspended_mA\": 10, \"packet_mAs\": 1e0},\n"
         "  \"clock_mA\": " +
         clock + extra +
         ",\n"
         "  \"led_mA\": 5\n"
         "}\n";
}

TEST(PowerProfile, ReadsEveryCurrentInWholeMicroamperes) {
  // 20.0004 mA is 20,000.4 microamperes, which the clock check below expects as 20,000.
  PowerProfile p = ParsePowerProfile(Profile("20.0004"), "p.json");
  EXPECT_EQ(p.batteryUAh, 1'500'000u);
  EXPECT_EQ(p.systemAwakeUA, 40'000u);
  EXPECT_EQ(p.systemSuspendedUA, 2'500u);
  EXPECT_EQ(p.displayBacklightUA, 120'000u);
  EXPECT_EQ(p.displayDimmedUA, 40'000u);
  EXPECT_EQ(p.wifiAwakeUA, 60'000u);
  EXPECT_EQ(p.wifiSuspendedUA, 5'000u);
  // Charge per packet is kept in microampere-milliseconds: 0.5 mAs is 500 microamperes times 1000
  // ms, or 500,000.
  EXPECT_EQ(p.wifiPacketUAms, 500'000u) << "0.5 mAs";
  // Written as 1e0 in the text, so this also covers a number with an exponent.
  EXPECT_EQ(p.dialupPacketUAms, 1'000'000u);
  EXPECT_EQ(p.clockUA, 20'000u) << "rounded to the nearest microampere";
  EXPECT_EQ(p.ledUA, 5'000u);
  // The text has no "about" key, and leaving it out is no error.
  EXPECT_TRUE(p.about.empty());
}

TEST(PowerProfile, TheBuiltInProfileSaysItIsIllustrative) {
  const PowerProfile& p = morwick::tool::DefaultPowerProfile();
  EXPECT_NE(p.about.find("Illustrative"), std::string::npos);
  EXPECT_GT(p.batteryUAh, 0u);
  // Only the order of the figures is held, so they can be retuned without touching this test.
  EXPECT_GT(p.displayBacklightUA, p.displayDimmedUA);
  EXPECT_GT(p.systemAwakeUA, p.systemSuspendedUA);
}

TEST(PowerProfile, BadInputIsAnErrorAtItsLineAndColumn) {
  struct Case {
    std::string text;
    std::string expected;  // the start of what()
  };
  // Lines and columns count from 1, and a column is a character, not a byte: the two-byte é moves
  // the bad \xFF to column 18, not 19. Unclosed text is reported at its opening quote, a missing
  // key at the opening brace of the object that lacks it, and a repeated key at its second
  // appearance.
  const Case cases[] = {
      {"", "p.json:1:1: the profile ends where a value should be"},
      {"[1]", "p.json:1:1: the profile must be an object, not an array"},
      {"{\"battery_mAh\": 1500,}", "p.json:1:22: expected a key in double quotes"},
      {"{\"battery_mAh\" 1500}", "p.json:1:16: expected ':' after the key"},
      {"{\"battery_mAh\": 15 00}", "p.json:1:20: expected ',' or '}'"},
      {"{\"about\": \"open}", "p.json:1:11: text not closed by a double quote"},
      {"{}\n  x", "p.json:2:3: text after the profile's closing brace"},
      {"{\"battery_mAh\": 01}", "p.json:1:17: a number has no leading zero"},
      {"{\"battery_mAh\": 1.}", "p.json:1:17: digits must follow the decimal point"},
      {"{\"battery_mAh\": tru}", "p.json:1:17: expected a value"},
      {Profile("20", ", \"clock_mA\": 1"), "p.json:7:19: key \"clock_mA\" given twice"},
      {Profile("\"20\""), "p.json:7:15: clock_mA must be a number, not a text"},
      {Profile("-1"), "p.json:7:15: clock_mA must not be negative"},
      {Profile("20000"), "p.json:7:15: clock_mA must be at most 10000 mA"},
      {Profile("20", ", \"clock_ma\": 1"), "p.json:7:19: unknown key \"clock_ma\""},
      {"{\n \"system\": {\"awake_mA\": 1, \"asleep_mA\": 2}}",
       "p.json:2:28: unknown key \"system.asleep_mA\""},
      {"{\n \"system\": {\"awake_mA\": 1}}", "p.json:2:12: missing key \"system.suspended_mA\""},
      {"{\n \"system\": 3}", "p.json:2:12: system must be an object, not a number"},
      {"{\"battery_mAh\": 1500}", "p.json:1:1: missing key \"clock_mA\""},
      {"{\n  \"about\": \"caf\xC3\xA9 \xFF\"}", "p.json:2:18: not UTF-8 text"},
      {"{\"battery_mAh\": 0, \"clock_mA\": 1, \"led_mA\": 1}",
       "p.json:1:17: battery_mAh must be more than 0"},
      // Above 0 but no whole microampere-hour: every share of it would be a division by 0.
      {"{\"battery_mAh\": 0.0004, \"clock_mA\": 1}",
       "p.json:1:17: battery_mAh must be at least 0.001 mAh"},
      {"{\"battery_mAh\": 1e-300}", "p.json:1:17: battery_mAh must be at least 0.001 mAh"},
      // A byte-order mark is passed over, and columns count from after it.
      {"\xEF\xBB\xBF[1]", "p.json:1:1: the profile must be an object, not an array"},
  };
  for (const auto& c : cases) {
    try {
      ParsePowerProfile(c.text, "p.json");
      // Does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ProfileError& error) {
      // Compares only as many characters as expected has, so a message may go on after them; a
      // shorter one fails.
      EXPECT_EQ(std::string(error.what()).substr(0, c.expected.size()), c.expected)
          << "got: " << error.what() << "\nfor: " << c.text;
    }
  }
}

TEST(PowerProfile, AFileIsReadFromDiskAndAMissingOneIsAnError) {
  auto path = std::filesystem::temp_directory_path() / "morwick-power-profile-test.json";
  {
    // The inner block closes the stream, so the text is on disk before the load reads it.
    std::ofstream out(path);
    out << Profile("7");
  }
  EXPECT_EQ(morwick::tool::LoadPowerProfile(path.string()).clockUA, 7'000u);
  std::filesystem::remove(path);
  EXPECT_THROW(
      {
        try {
          morwick::tool::LoadPowerProfile(path.string());
        } catch (const ProfileError& error) {
          EXPECT_EQ(std::string(error.what()),
                    path.string() + ":1:1: cannot read the power profile: no such file");
          // Thrown again so that EXPECT_THROW sees the ProfileError after its message has been
          // checked.
          throw;
        }
      },
      ProfileError);
  // A profile saved by an editor that writes a byte-order mark.
  {
    // Binary mode writes the bytes exactly as given, with no newline translation on any platform.
    std::ofstream out(path, std::ios::binary);
    out << "\xEF\xBB\xBF" << Profile("8");
  }
  EXPECT_EQ(morwick::tool::LoadPowerProfile(path.string()).clockUA, 8'000u);
  std::filesystem::remove(path);
  EXPECT_EQ(morwick::tool::LoadPowerProfile("").batteryUAh,
            morwick::tool::DefaultPowerProfile().batteryUAh);
}

}  // namespace
