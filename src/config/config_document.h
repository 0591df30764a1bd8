#pragma once
// Reading the do-not-suspend list out of the bytes of a configuration document.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"

// Appends, in document order, the window class names that the document lists. A document that
// cannot be parsed, or is not laid out as a configuration document, appends nothing. Entries
// already in `classes` are left as they are.
void AppendDoNotSuspendClasses(const std::uint8_t* bytes, std::size_t size,
                               std::vector<WString>& classes);
