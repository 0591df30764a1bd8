#pragma once
// The text of one attribute of a parsed element.
#include <libxml/tree.h>

#include <optional>
#include <string>
#include <string_view>

namespace morwick::config {

// Looks the attribute up by its exact name (unprefixed: "p:name" is another attribute) and
// returns its value in UTF-16, or nothing when the element has no such attribute or its value
// cannot be read.
std::optional<std::u16string> ReadAttributeText(const xmlNode& element, std::string_view name);

}  // namespace morwick::config
