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

}  // namespace morwick::tool
