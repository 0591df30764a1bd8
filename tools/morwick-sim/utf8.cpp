#include "morwick-sim/utf8.h"

#include <cstdio>
#include <stdexcept>

namespace morwick::tool {
namespace {

bool IsContinuation(unsigned char byte) {
  return (byte & 0xC0) == 0x80;
}

// Length of the well-formed sequence at text[at] and its code point; 0 when malformed.
std::size_t DecodeOne(std::string_view text, std::size_t at, char32_t& codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[at + i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    codePoint = lead;
    return 1;
  }
  std::size_t length = 0;
  // The second byte's range excludes overlong forms, surrogates and values past U+10FFFF.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    codePoint = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    codePoint = lead & 0x0F;
    if (lead == 0xE0) {
      low = 0xA0;
    } else if (lead == 0xED) {
      high = 0x9F;
    }
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    codePoint = lead & 0x07;
    if (lead == 0xF0) {
      low = 0x90;
    } else if (lead == 0xF4) {
      high = 0x8F;
    }
  } else {
    return 0;
  }
  if (text.size() - at < length) {
    return 0;
  }
  if (byte(1) < low || byte(1) > high) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (!IsContinuation(byte(i))) {
      return 0;
    }
    codePoint = (codePoint << 6) | (byte(i) & 0x3F);
  }
  return length;
}

// Characters that show nothing themselves but change how a terminal shows the text around them:
// the marks and overrides of bidirectional text (which can make a line read in another order
// than it is written), zero-width spaces, the byte-order mark and the line and paragraph
// separators. Zero-width joiners are left alone: scripts and emoji need them.
bool IsInvisibleFormat(char32_t c) {
  return c == 0x061C || c == 0x200B || c == 0x200E || c == 0x200F || (c >= 0x2028 && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x2064) || (c >= 0x2066 && c <= 0x206F) || c == 0xFEFF;
}

bool IsShownEscaped(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || IsInvisibleFormat(c);
}

}  // namespace

std::size_t FindInvalidUtf8(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(text, at, codePoint);
    if (length == 0) {
      return at;
    }
    at += length;
  }
  return std::string_view::npos;
}

std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(text, at, codePoint);
    if (length == 0) {
      throw std::invalid_argument("malformed UTF-8");
    }
    at += length;
    if (codePoint < 0x10000) {
      out += static_cast<char16_t>(codePoint);
    } else {
      codePoint -= 0x10000;
      out += static_cast<char16_t>(0xD800 | (codePoint >> 10));
      out += static_cast<char16_t>(0xDC00 | (codePoint & 0x3FF));
    }
  }
  return out;
}

bool NeedsEscaping(std::string_view text) {
  std::size_t at = 0;
  while (at < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(text, at, codePoint);
    if (length == 0 || IsShownEscaped(codePoint)) return true;
    at += length;
  }
  return false;
}

std::string EscapeControls(std::string_view text) {
  if (!NeedsEscaping(text)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 8);
  std::size_t at = 0;
  char buffer[16];
  while (at < text.size()) {
    char32_t codePoint = 0;
    const std::size_t length = DecodeOne(text, at, codePoint);
    if (length == 0) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned char>(text[at]));
      out += buffer;
      ++at;
      continue;
    }
    if (codePoint == '\t') {
      out += "\\t";
    } else if (codePoint == '\n') {
      out += "\\n";
    } else if (codePoint == '\r') {
      out += "\\r";
    } else if (codePoint < 0x20 || codePoint == 0x7F) {
      std::snprintf(buffer, sizeof buffer, "\\x%02X", static_cast<unsigned>(codePoint));
      out += buffer;
    } else if ((codePoint >= 0x80 && codePoint <= 0x9F) || IsInvisibleFormat(codePoint)) {
      std::snprintf(buffer, sizeof buffer, "\\u%04X", static_cast<unsigned>(codePoint));
      out += buffer;
    } else {
      out.append(text.substr(at, length));
    }
    at += length;
  }
  return out;
}

}  // namespace morwick::tool
