#pragma once
// One line of a scenario as its verb reads it: the arguments from left to right, each read
// checked and any error positioned at its token, and what the line may reach besides (the
// setup it fills, the lines of a file text after it, the host's files).
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morwick-sim/scenario.h"
#include "morwick-sim/scenario_lexer.h"

namespace morwick::tool {

std::string Quote(std::string_view text);
// Device paths compare without regard to ASCII case, as on the device: this is one key for
// every spelling of a path.
std::u16string AsciiLowerCase(std::u16string_view text);

// The latest time a step may have, in milliseconds, and as the error messages write it.
std::uint64_t MaxTimeMs();
std::string FormatSeconds(std::uint64_t ms);

// The arguments of one line, taken from left to right.
class Args {
 public:
  Args(const std::vector<Token>& tokens, std::size_t first, std::string_view fileName)
      : tokens_(tokens), next_(first), fileName_(fileName) {}

  bool AtEnd() const { return next_ == tokens_.size(); }
  // The next argument; `what` names it in the error when the line has ended.
  const Token& Next(std::string_view what);
  // An error at the first argument not read.
  void Finish();
  [[noreturn]] void Error(const Token& token, std::string_view message) const;

  // The index of the word the token is; an error when it is none of them.
  std::size_t OneOf(const Token& token, std::initializer_list<std::string_view> words) const;
  DWORD Dword(const Token& token, std::string_view what) const;
  std::uint64_t Unsigned(const Token& token, std::string_view what, std::uint64_t max) const;
  // Negative values are allowed too, since a message's lParam is signed.
  LPARAM SignedOrUnsigned(const Token& token, std::string_view what) const;
  // Seconds with at most three decimals, as milliseconds.
  std::uint64_t Seconds(const Token& token, std::string_view text, std::string_view what,
                        std::string_view forms) const;
  std::u16string Text(const Token& token) const;
  std::u16string NonEmptyText(const Token& token, std::string_view what) const;

 private:
  const std::vector<Token>& tokens_;
  std::size_t next_;
  std::string_view fileName_;
};

// What a verb's line reaches beyond its own tokens; the parser holds one for the whole file.
struct ScenarioContext {
  std::string_view fileName;
  LineReader& lines;
  const HostFileReader& readHostFile;
  ScenarioSetup& setup;
  std::map<std::string, int, std::less<>> givenOn;          // verbs given once: where
  std::unordered_map<std::u16string, int> deviceFileLines;  // AsciiLowerCase(path): its line
};

class VerbLine : public Args {
 public:
  // `pos` is the line's first token: the time of a step, the verb of a setup line.
  VerbLine(const std::vector<Token>& tokens, std::size_t firstArg, const Token& verb, SourcePos pos,
           ScenarioContext& context)
      : Args(tokens, firstArg, context.fileName), verb_(verb), pos_(pos), context_(context) {}

  const Token& verb() const { return verb_; }
  SourcePos pos() const { return pos_; }
  ScenarioSetup& setup() { return context_.setup; }
  // The line that gave the device file `path` (in any case) before, if one did; else records
  // this line as the one that gives it.
  std::optional<int> DeviceFileGivenOn(std::u16string_view path);
  // For a setup line that sets one thing: an error if its verb was given before.
  void Once();
  // The lines after this one up to the line holding only `tag`, each followed by "\n"; an
  // error at `source` if no such line comes. The line must have no arguments left.
  std::string ReadLinesUntil(const Token& source, std::string_view tag);
  // The bytes of the host file `source` names; an error at it if they cannot be read.
  std::string ReadHostFile(const Token& source);

 private:
  const Token& verb_;
  SourcePos pos_;
  ScenarioContext& context_;
};

}  // namespace morwick::tool
