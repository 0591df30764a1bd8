/*
 * Cuts scenario text into lines, and a line into tokens that carry their positions. LineReader
 * checks each line as it reaches it, so a bad byte far down is reported only when reading gets
 * there. TokenizeLine keeps nothing between lines, and gives an empty list for a line that is
 * blank or only a comment.
 */
#include "morwick-sim/scenario_lexer.h"

#include <algorithm>

#include "morwick-sim/utf8.h"

namespace morwick::tool {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

LineReader::LineReader(std::string_view text, std::string_view fileName)
    : text_(text), fileName_(fileName) {
  // Editors on the desktop like to put one in front; it is no part of the first line.
  if (text_.starts_with(kByteOrderMark)) {
    text_.remove_prefix(kByteOrderMark.size());
  }
}

bool LineReader::Next() {
  // next_ ends up past the size when the last line has no newline, hence the >=. "a\n" is one
  // line, with no empty line after it.
  if (next_ >= text_.size()) {
    return false;
  }
  const std::size_t end = std::min(text_.find('\n', next_), text_.size());
  line_ = text_.substr(next_, end - next_);
  next_ = end + 1;
  ++number_;
  if (line_.ends_with('\r')) {
    line_.remove_suffix(1);
  }
  const std::size_t badByte = FindInvalidUtf8(line_);
  const std::size_t nul = line_.find('\0');
  // Whichever of the two comes first in the line is reported.
  if (badByte != std::string_view::npos && (nul == std::string_view::npos || badByte < nul)) {
    throw ScenarioError(fileName_, {number_, ColumnOf(line_, badByte)}, "invalid UTF-8");
  }
  // A NUL would cut a device text short without a word; binary content comes from host files.
  if (nul != std::string_view::npos) {
    throw ScenarioError(fileName_, {number_, ColumnOf(line_, nul)},
                        "NUL character (binary file content belongs in a host file)");
  }
  return true;
}

int ColumnOf(std::string_view line, std::size_t offset) {
  const auto before = line.substr(0, offset);
  // Counts the bytes that start a character, skipping UTF-8 continuation bytes: in "é=", the "="
  // is at offset 2 but in column 2.
  return 1 + static_cast<int>(std::count_if(before.begin(), before.end(), [](char c) {
           return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
         }));
}

std::vector<Token> TokenizeLine(std::string_view line, int lineNumber, std::string_view fileName) {
  // Offsets are asked for in increasing order, so the columns are counted once per line.
  std::size_t counted = 0;
  int column = 1;
  const auto columnAt = [&](std::size_t offset) {
    for (; counted < offset; ++counted) {
      if ((static_cast<unsigned char>(line[counted]) & 0xC0) != 0x80) {
        ++column;
      }
    }
    return column;
  };
  const auto fail = [&](std::size_t at, std::string_view message) {
    throw ScenarioError(fileName, {lineNumber, columnAt(at)}, message);
  };
  std::vector<Token> tokens;
  std::size_t at = 0;
  while (at < line.size()) {
    if (IsBlank(line[at])) {
      ++at;
      continue;
    }
    if (line[at] == '#') {
      break;
    }
    const std::size_t start = at;
    Token token;
    if (line[at] == '"') {
      token.quoted = true;
      ++at;
      bool closed = false;
      while (at < line.size()) {
        // Only \" is an escape. Any other backslash is kept, so device paths in quotes need no
        // doubling.
        if (line[at] == '\\' && at + 1 < line.size() && line[at + 1] == '"') {
          token.text += '"';
          at += 2;
        } else if (line[at] == '"') {
          closed = true;
          ++at;
          break;
        } else {
          token.text += line[at++];
        }
      }
      if (!closed) {
        fail(start, "unterminated quote (inside quotes \\\" stands for a quote)");
      }
      if (at < line.size() && !IsBlank(line[at]) && line[at] != '#') {
        fail(at, "expected a space after the closing quote");
      }
    } else {
      // A "#" ends a word even without a blank before it: a#b gives the token "a" and a comment.
      while (at < line.size() && !IsBlank(line[at]) && line[at] != '#') {
        if (line[at] == '"') {
          fail(at, "quote inside a word (put the whole word in quotes)");
        }
        ++at;
      }
      token.text = line.substr(start, at - start);
    }
    // The start must be asked for before the end, since columnAt cannot count backwards.
    token.pos = {lineNumber, columnAt(start)};
    // Taken from the line and not from the text's length, which leaves out quotes and escapes.
    token.endColumn = columnAt(at);
    tokens.push_back(std::move(token));
  }
  return tokens;
}

}  // namespace morwick::tool
