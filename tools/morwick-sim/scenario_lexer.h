#pragma once
// The scenario's lines and the tokens on them.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "morwick-sim/scenario.h"

namespace morwick::tool {

struct Token {
  std::string text;  // quotes removed, \" turned into "
  bool quoted = false;
  SourcePos pos;
  int endColumn = 0;  // the column just past the token
};

// Hands out the lines one at a time, each checked as UTF-8 text when it is reached, so that
// errors come in the order of the file.
class LineReader {
 public:
  LineReader(std::string_view text, std::string_view fileName);
  // False at the end of the text.
  bool Next();
  int number() const { return number_; }
  // Without its line break (LF or CR LF).
  std::string_view text() const { return line_; }

 private:
  std::string_view text_;
  std::string_view fileName_;
  std::size_t next_ = 0;
  int number_ = 0;
  std::string_view line_;
};

// 1-based column of a byte offset in a well-formed UTF-8 line.
int ColumnOf(std::string_view line, std::size_t offset);

// The tokens of a line up to its comment; throws ScenarioError on a malformed quote.
std::vector<Token> TokenizeLine(std::string_view line, int lineNumber, std::string_view fileName);

}  // namespace morwick::tool
