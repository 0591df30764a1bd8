#pragma once
// Text crossing between the host (UTF-8) and the handset (UTF-16).
#include <cstddef>
#include <string>
#include <string_view>

namespace morwick::tool {

// Byte offset of the first byte that does not begin a well-formed UTF-8 sequence
// (overlong forms, surrogates and values past U+10FFFF included), or npos.
std::size_t FindInvalidUtf8(std::string_view text);

// Throws std::invalid_argument on malformed input.
std::u16string Utf8ToUtf16(std::string_view text);

// True when the text holds a control character (C0, DEL or C1), an invisible formatting
// character (bidirectional marks and overrides, zero-width spaces, U+FEFF, U+2028 and U+2029)
// or a byte that is not UTF-8.
bool NeedsEscaping(std::string_view text);

// The text with every control character written as an escape (\t, \n, \r, \x1B for the rest
// of C0 and DEL, \u009B for C1, \u202E for the invisible formatting characters) and every byte
// that is not UTF-8 as \xHH, so that a terminal shows it as it is written and does not act on
// it. Escaping twice gives the same text as escaping once.
std::string EscapeControls(std::string_view text);

}  // namespace morwick::tool
