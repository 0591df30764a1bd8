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
// Larger than any document: refused before it is parsed, or even read. It also bounds what the
// rest costs: the entries of the list (about 11,000 at most), and the attributes of an element.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{64} * 1024;
// UTF-16 units that one attribute value may take from entity replacement text; beyond it the
// value counts as unreadable and gives an empty class name. Far longer than any window class
// name, it stops a short entity declaration from costing its whole expansion once per entry.
inline constexpr std::size_t kMaxEntityText = 256;
// Levels of elements inside the document element, and the bytes of a name in UTF-8, prefix
// included. XML parsers stop somewhere, and a file that one reader takes must not be refused
// by the other: these are the limits of libxml2 and of the document object, held by both.
inline constexpr std::size_t kMaxElementDepth = 256;
inline constexpr std::size_t kMaxNameBytes = 50000;

// Appends, in document order, the window class names that the document lists. A document that
// cannot be parsed, is not laid out as a configuration document, or is beyond the bounds above
// appends nothing. Entries already in `classes` are left as they are.
void AppendDoNotSuspendClasses(const std::uint8_t* bytes, std::size_t size,
                               std::vector<WString>& classes);

}  // namespace morwick::config
