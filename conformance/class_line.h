#pragma once
// One class name of a configuration reader's list as one line of UTF-8, the same on both
// readers: characters that would break or hide in a line are written as \uXXXX, and the name
// is bracketed so that spaces at either end show.
#include <cstdio>
#include <string>

namespace conformance {

inline void AppendEscape(std::string& out, char32_t unit) {
  char escape[8];
  std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(unit));
  out += escape;
}

inline std::string ClassLine(const std::u16string& name) {
  std::string out = "[";
  for (std::size_t i = 0; i < name.size(); ++i) {
    char32_t c = name[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < name.size() && name[i + 1] >= 0xDC00 &&
        name[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (name[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      AppendEscape(out, c);  // half a pair is no character
      continue;
    }
    if (c < 0x20 || c == 0x7F || c == u'\\') {
      AppendEscape(out, c);
    } else if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out + "]";
}

// The header of one file's list.
inline std::string FileLine(const std::string& path, std::size_t count) {
  return "file " + path + ": " + std::to_string(count) + (count == 1 ? " class" : " classes");
}

}  // namespace conformance
