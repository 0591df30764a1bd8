#pragma once
// Reading the do-not-suspend list out of the bytes of a configuration document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

namespace morwick::config {

// The file is a short list of window classes. A document beyond any of these bounds is refused
// whole, as a malformed one is, so that no file can stall start-up or take the handset's memory.
// Larger than any document: refused before it is parsed, or even read.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{64} * 1024;
// Attributes of any one element, namespace declarations included.
inline constexpr std::size_t kMaxAttributesPerElement = 64;
// Entries of the list; each costs a window search at every key lock.
inline constexpr std::size_t kMaxListEntries = 256;
// Levels of elements inside the document element, and the bytes of each part of a name
// ("prefix:local") in UTF-8. XML parsers stop somewhere, and a file that one reader takes must
// not be refused by the other: these are libxml2's own limits, which the other reader holds
// too.
inline constexpr std::size_t kMaxElementDepth = 256;
inline constexpr std::size_t kMaxNameBytes = 50000;

// Appends, in document order, the window class names that the document lists. A document that
// cannot be parsed, is not laid out as a configuration document, or is beyond the bounds above
// appends nothing. Entries already in `classes` are left as they are.
void AppendDoNotSuspendClasses(const std::uint8_t* bytes, std::size_t size,
                               std::vector<WString>& classes);

}  // namespace morwick::config
