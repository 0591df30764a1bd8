/*
 * Turns command-line text into numbers strictly: the whole text must be a number and lie in range,
 * or the caller gets a message quoting it. ParseUnsigned does the digit work and only classifies
 * the outcome; ParseWholeNumber adds the lower bound and the wording, and ParseRate does the same
 * for fractions. The option helpers at the end wrap these parsers in CLI11 callbacks and raise
 * their messages as validation errors.
 */
#include "morwick-sim/numbers.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

#include "morwick-sim/utf8.h"

namespace morwick::tool {

// On any result but kOk, value may hold a partial number, so callers should pass a scratch
// variable.
NumberResult ParseUnsigned(std::string_view text, std::uint64_t max, std::uint64_t& value) {
  unsigned base = 10;
  // At least one digit must follow the prefix: a bare "0x" stays decimal and is malformed at its
  // x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return NumberResult::kMalformed;
  }
  value = 0;
  bool tooLarge = false;
  for (const char c : text) {
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return NumberResult::kMalformed;
    }
    // Tests before multiplying, so nothing can overflow even with max at UINT64_MAX. With max 255
    // and value 25, digit 5 passes as (255 - 5) / 10 is 25, while digit 6 gives 24 and is too
    // large. Testing digit > max first keeps the subtraction from wrapping.
    if (!tooLarge && (digit > max || value > (max - digit) / base)) {
      // Scanning goes on, so that "999x" is reported as malformed and not as too large.
      tooLarge = true;
    }
    if (!tooLarge) {
      value = value * base + digit;
    }
  }
  return tooLarge ? NumberResult::kTooLarge : NumberResult::kOk;
}

std::optional<std::string> ParseWholeNumber(std::string_view text, std::uint64_t min,
                                            std::uint64_t max, std::uint64_t& value) {
  const std::string shown = "\"" + EscapeControls(text) + "\"";
  const std::string range = " (" + std::to_string(min) + " to " + std::to_string(max) + ")";
  std::uint64_t parsed = 0;
  // A well-formed negative such as "-5" is told it is out of range; "-x" falls through and is
  // called no whole number.
  if (text.starts_with('-') &&
      ParseUnsigned(text.substr(1), UINT64_MAX, parsed) != NumberResult::kMalformed) {
    return shown + " is out of range" + range;
  }
  switch (ParseUnsigned(text, max, parsed)) {
    case NumberResult::kMalformed:
      return shown + " is not a whole number (decimal, or hexadecimal after 0x)";
    case NumberResult::kTooLarge:
      return shown + " is out of range" + range;
    case NumberResult::kOk:
      break;
  }
  if (parsed < min) return shown + " is out of range" + range;
  // The caller's variable is written only here, so a refused text leaves it as it was.
  value = parsed;
  return std::nullopt;
}

std::optional<std::string> ParseRate(std::string_view text, double& value) {
  const std::string shown = "\"" + EscapeControls(text) + "\"";
  double parsed = 0;
  const char* end = text.data() + text.size();
  // from_chars ignores the locale and stops at the first character it can't use; comparing ptr
  // with end then refuses trailing text such as "0.5x".
  const auto [ptr, error] = std::from_chars(text.data(), end, parsed, std::chars_format::general);
  if (text.empty() || ptr != end ||
      (error != std::errc() && error != std::errc::result_out_of_range)) {
    return shown + " is not a number (a rate from 0 to 1, such as 0.05)";
  }
  // from_chars accepts "nan", and NaN would slip through the comparisons with 0 and 1 below.
  if (std::isnan(parsed)) return shown + " is not a number (a rate from 0 to 1, such as 0.05)";
  // Out of a double's range on the small side (1e-400): no rate above 1, but none that can be
  // told from 0 either.
  if (error == std::errc::result_out_of_range && !text.starts_with('-') &&
      std::strtod(std::string(text).c_str(), nullptr) < 1) {
    return shown + " is too small to be told from 0 (a rate from 0 to 1, such as 0.05)";
  }
  // The error itself has to be tested: after a range error parsed is still 0, which would pass as
  // a valid rate for 1e400.
  if (error == std::errc::result_out_of_range || !std::isfinite(parsed) || parsed < 0 ||
      parsed > 1) {
    return shown + " is out of range (0 to 1)";
  }
  value = parsed;
  return std::nullopt;
}

namespace {

// "--seed" from "--seed,-s".
std::string LongName(const std::string& name) {
  // Without a comma find gives npos, and substr then returns the whole name.
  return name.substr(0, name.find(','));
}

}  // namespace

CLI::Option* AddWholeNumberOption(CLI::App& app, const std::string& name, std::uint64_t& target,
                                  std::uint64_t min, std::uint64_t max,
                                  const std::string& description) {
  // The callback keeps a reference to target and runs during parsing, so target must outlive the
  // app's parse.
  return app
      .add_option_function<std::string>(
          name,
          [&target, min, max, name](const std::string& text) {
            if (auto error = ParseWholeNumber(text, min, max, target)) {
              throw CLI::ValidationError(LongName(name), *error);
            }
          },
          description)
      ->type_name("N");
}

CLI::Option* AddWholeNumberOption(CLI::App& app, const std::string& name,
                                  std::optional<std::uint64_t>& target, std::uint64_t min,
                                  std::uint64_t max, const std::string& description) {
  return app
      .add_option_function<std::string>(
          name,
          [&target, min, max, name](const std::string& text) {
            // Parsed into a local first: target stays empty unless a valid value was given, which
            // lets the caller tell an absent option from any number.
            std::uint64_t value = 0;
            if (auto error = ParseWholeNumber(text, min, max, value)) {
              throw CLI::ValidationError(LongName(name), *error);
            }
            target = value;
          },
          description)
      ->type_name("N");
}

CLI::Option* AddRateOption(CLI::App& app, const std::string& name, double& target,
                           const std::string& description) {
  return app
      .add_option_function<std::string>(
          name,
          [&target, name](const std::string& text) {
            if (auto error = ParseRate(text, target)) {
              throw CLI::ValidationError(LongName(name), *error);
            }
          },
          description)
      ->type_name("RATE");
}

}  // namespace morwick::tool
