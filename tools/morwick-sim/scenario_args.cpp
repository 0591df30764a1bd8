/*
 * Gives verbs checked access to the arguments of their line and to what lies beyond it. Args walks
 * the tokens from left to right and converts them to numbers, times and text; each failed check
 * goes out as a ScenarioError placed at a token. VerbLine adds the state shared by the lines of
 * one scenario: which verbs and device files were given before, the reader that supplies file
 * texts, and the host file reader. A verb takes its arguments with Next, and Finish then rejects
 * what is left.
 */
#include "morwick-sim/scenario_args.h"

#include <algorithm>
#include <filesystem>
#include <limits>

#include "morwick-sim/numbers.h"
#include "morwick-sim/utf8.h"

namespace morwick::tool {
namespace {

constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint32_t>::max();
// Comes to 4294967295999 ms, which FormatSeconds writes as 4294967295.999.
constexpr std::uint64_t kMaxTimeMs = kMaxSeconds * 1000 + 999;
constexpr std::uint64_t kMaxDword = std::numeric_limits<DWORD>::max();

}  // namespace

std::string Quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

std::u16string AsciiLowerCase(std::u16string_view text) {
  std::u16string out(text);
  for (char16_t& c : out) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return out;
}

std::uint64_t MaxTimeMs() {
  return kMaxTimeMs;
}

std::string FormatSeconds(std::uint64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    // Adding 1000 keeps the leading zeros: for 2050 ms, 1050 gives "050", the trailing zero goes,
    // and the result is "2.05". The remainder is not 0 here, so a digit is left after the
    // trimming.
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text;
}

// The reference points into the caller's token vector. At the end of the line the error is placed
// just past the last token, so the line must have at least one.
const Token& Args::Next(std::string_view what) {
  if (AtEnd()) {
    const Token& last = tokens_.back();
    throw ScenarioError(fileName_, {last.pos.line, last.endColumn}, "missing " + std::string(what));
  }
  return tokens_[next_++];
}

void Args::Finish() {
  if (!AtEnd()) {
    Error(tokens_[next_], "extra argument " + Quote(tokens_[next_].text));
  }
}

void Args::Error(const Token& token, std::string_view message) const {
  throw ScenarioError(fileName_, token.pos, message);
}

// The result follows the order of `words`, so callers depend on that order. The list for the
// message grows as words fail to match: three words read "a, b or c".
std::size_t Args::OneOf(const Token& token, std::initializer_list<std::string_view> words) const {
  std::size_t index = 0;
  std::string expected;
  for (const std::string_view word : words) {
    if (token.text == word) {
      return index;
    }
    if (index > 0) {
      expected += index + 1 == words.size() ? " or " : ", ";
    }
    expected += word;
    ++index;
  }
  Error(token, "expected " + expected + ", found " + Quote(token.text));
}

DWORD Args::Dword(const Token& token, std::string_view what) const {
  return static_cast<DWORD>(Unsigned(token, what, kMaxDword));
}

std::uint64_t Args::Unsigned(const Token& token, std::string_view what, std::uint64_t max) const {
  std::uint64_t value = 0;
  switch (ParseUnsigned(token.text, max, value)) {
    case NumberResult::kOk:
      return value;
    case NumberResult::kMalformed:
      Error(token, "bad " + std::string(what) + " " + Quote(token.text) +
                       ": expected a number, decimal or 0x hexadecimal");
    case NumberResult::kTooLarge:
      break;
  }
  Error(token, std::string(what) + " " + Quote(token.text) + " is out of range (0 to " +
                   std::to_string(max) + ")");
}

LPARAM Args::SignedOrUnsigned(const Token& token, std::string_view what) const {
  std::uint64_t value = 0;
  const bool negative = token.text.starts_with('-');
  // A minus sign allows a magnitude up to 2147483648; without one the limit is 4294967295.
  const std::uint64_t max = negative ? std::uint64_t{1} << 31 : kMaxDword;
  const std::string_view digits = std::string_view(token.text).substr(negative ? 1 : 0);
  switch (ParseUnsigned(digits, max, value)) {
    case NumberResult::kOk:
      // Negated in 64 bits, where 2147483648 still fits as a positive number.
      return negative ? static_cast<LPARAM>(-static_cast<std::int64_t>(value))
                      : static_cast<LPARAM>(static_cast<DWORD>(value));
    case NumberResult::kMalformed:
      Error(token, "bad " + std::string(what) + " " + Quote(token.text) +
                       ": expected a number, decimal or 0x hexadecimal");
    case NumberResult::kTooLarge:
      break;
  }
  Error(token, std::string(what) + " " + Quote(token.text) +
                   " is out of range (-2147483648 to 4294967295)");
}

// `text` is what gets parsed and `token` is what errors show; they differ for a relative time,
// whose '+' has been removed.
std::uint64_t Args::Seconds(const Token& token, std::string_view text, std::string_view what,
                            std::string_view forms) const {
  const std::string bad = "bad " + std::string(what) + " " + Quote(token.text) + ": ";
  const std::size_t point = text.find('.');
  const std::string_view whole = text.substr(0, point);
  const std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
  const auto allDigits = [](std::string_view part) {
    return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  // ParseUnsigned also takes hexadecimal, so this test is what keeps 0x10 from being a time. It
  // also refuses "2." and ".5".
  if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
      (point != std::string_view::npos && fraction.empty())) {
    Error(token, bad + "expected " + std::string(forms));
  }
  if (fraction.size() > 3) {
    Error(token, bad + "at most 3 digits after the point (times have millisecond resolution)");
  }
  std::uint64_t seconds = 0;
  // Only digits are left by now, so a failure is reported as out of range.
  if (ParseUnsigned(whole, kMaxSeconds, seconds) != NumberResult::kOk) {
    Error(token, std::string(what) + " " + Quote(token.text) + " is out of range (at most " +
                     FormatSeconds(kMaxTimeMs) + " seconds)");
  }
  std::uint64_t ms = 0;
  // Missing digits count as 0: the fraction "5" goes 5, 50, 500, so 2.5 gives 2500.
  for (std::size_t i = 0; i < 3; ++i) {
    ms = ms * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
  }
  return seconds * 1000 + ms;
}

std::u16string Args::Text(const Token& token) const {
  return Utf8ToUtf16(token.text);
}

std::u16string Args::NonEmptyText(const Token& token, std::string_view what) const {
  if (token.text.empty()) {
    Error(token, "empty " + std::string(what));
  }
  return Text(token);
}

void VerbLine::Once() {
  // `first` is true when the verb was not there yet; otherwise the entry keeps the earlier line,
  // which the error names.
  const auto [given, first] = context_.givenOn.try_emplace(verb_.text, verb_.pos.line);
  if (!first) {
    Error(verb_, Quote(verb_.text) + " already given on line " + std::to_string(given->second));
  }
}

std::optional<int> VerbLine::DeviceFileGivenOn(std::u16string_view path) {
  const auto [given, first] = context_.deviceFileLines.try_emplace(AsciiLowerCase(path), pos_.line);
  if (first) return std::nullopt;
  return given->second;
}

std::string VerbLine::ReadLinesUntil(const Token& source, std::string_view tag) {
  // Extra arguments are reported before any line of the file text is taken.
  Finish();
  std::string text;
  while (context_.lines.Next()) {
    // The whole line must equal the tag, so a tag with a space after it is still file text. The
    // reader is left on the tag line, and the parser goes on with the next one.
    if (context_.lines.text() == tag) {
      return text;
    }
    text += context_.lines.text();
    text += '\n';
  }
  Error(source, "no line holding only " + Quote(tag) + " ends this file text");
}

std::string VerbLine::ReadHostFile(const Token& source) {
  try {
    // Going through u8string makes the path read the bytes as UTF-8, whatever the platform's
    // narrow encoding is.
    return context_.readHostFile(
        std::filesystem::path(std::u8string(source.text.begin(), source.text.end())));
  } catch (const std::exception& error) {
    Error(source, "cannot read host file " + Quote(source.text) + ": " + error.what());
  }
}

}  // namespace morwick::tool
