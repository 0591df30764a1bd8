#pragma once
// Numbers as the tool reads them, in a scenario and on its command line: whole numbers in
// decimal or after 0x in hexadecimal, each checked against its range, and rates from 0 to 1.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace CLI {
class App;
class Option;
}  // namespace CLI

namespace morwick::tool {

enum class NumberResult { kOk, kMalformed, kTooLarge };

// Decimal, or hexadecimal after 0x; no sign. kTooLarge when the value is above max.
NumberResult ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value);

// A whole number from min to max; an error message (without the option's name) when it is
// not one.
std::optional<std::string> ParseWholeNumber(std::string_view text, std::uint64_t min,
                                            std::uint64_t max, std::uint64_t& value);

// A finite decimal number from 0 to 1 (no NaN, no infinity); an error message when not.
std::optional<std::string> ParseRate(std::string_view text, double& value);

// Command-line options read by the two functions above: a value out of range or not a number
// is a usage error naming the option (exit 2), checked before anything runs.
CLI::Option* AddWholeNumberOption(CLI::App& app, const std::string& name, std::uint64_t& target,
                                  std::uint64_t min, std::uint64_t max,
                                  const std::string& description);
CLI::Option* AddWholeNumberOption(CLI::App& app, const std::string& name,
                                  std::optional<std::uint64_t>& target, std::uint64_t min,
                                  std::uint64_t max, const std::string& description);
CLI::Option* AddRateOption(CLI::App& app, const std::string& name, double& target,
                           const std::string& description);

}  // namespace morwick::tool
