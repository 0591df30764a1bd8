#include "config/read_attribute_text.h"

#include <libxml/entities.h>

#include <cstddef>
#include <cstdint>
#include <limits>

#include "config/config_document.h"

namespace morwick::config {

namespace {

// Bounds the walk through nested references, which costs time even where they add no text.
constexpr std::size_t kMaxEntityReferences = 256;
constexpr int kMaxEntityDepth = 40;

constexpr std::size_t kUnbounded = std::numeric_limits<std::size_t>::max();

// Appends NUL-terminated UTF-8 as UTF-16, at most `maxUnits` of it. False when the text is not
// well-formed UTF-8 or does not fit; the parser hands over well-formed text, so the check only
// keeps a surprise from becoming a broken class name.
bool AppendUtf16(const xmlChar* utf8, std::u16string& out, std::size_t maxUnits) {
  std::size_t added = 0;
  for (const xmlChar* p = utf8; *p != 0;) {
    const unsigned lead = *p++;
    char32_t code = 0;
    int trail = 0;
    if (lead < 0x80) {
      code = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      code = lead & 0x1F;
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      code = lead & 0x0F;
      trail = 2;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      code = lead & 0x07;
      trail = 3;
    } else {
      return false;
    }
    for (int i = 0; i < trail; ++i, ++p) {
      if ((*p & 0xC0) != 0x80) return false;  // also stops at the terminating zero
      code = (code << 6) | (*p & 0x3F);
    }
    const bool overlong = (trail == 2 && code < 0x800) || (trail == 3 && code < 0x10000);
    if (overlong || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;

    const std::size_t units = code >= 0x10000 ? 2 : 1;
    if (maxUnits - added < units) return false;
    added += units;
    if (units == 1) {
      out.push_back(static_cast<char16_t>(code));
    } else {
      code -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (code >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (code & 0x3FF)));
    }
  }
  return true;
}

// Without entity substitution the parser leaves a reference to a declared entity in an
// attribute value as a reference node. The value is what XML makes of it: the entity's
// replacement text, parsed, in its place. The parser has already refused references to
// external or undeclared entities in attribute values and entity loops.
class ValueReader {
 public:
  explicit ValueReader(const xmlDoc* doc) : doc_(doc) {}

  bool Append(const xmlNode* nodes, int depth) {
    for (const xmlNode* node = nodes; node != nullptr; node = node->next) {
      if (node->type == XML_TEXT_NODE) {
        if (!AppendText(node->content, depth)) return false;
      } else if (node->type == XML_ENTITY_REF_NODE) {
        if (!AppendEntity(node->name, depth)) return false;
      } else {
        return false;
      }
    }
    return true;
  }

  std::u16string Take() { return std::move(text_); }

 private:
  bool AppendText(const xmlChar* content, int depth) {
    if (content == nullptr) return true;
    if (depth == 0) return AppendUtf16(content, text_, kUnbounded);
    const std::size_t before = text_.size();
    if (!AppendUtf16(content, text_, kMaxEntityText - entityText_)) return false;
    entityText_ += text_.size() - before;
    return true;
  }

  bool AppendEntity(const xmlChar* name, int depth) {
    if (depth >= kMaxEntityDepth || ++references_ > kMaxEntityReferences) return false;
    const xmlEntity* entity = xmlGetDocEntity(doc_, name);
    if (entity == nullptr) return false;
    // "&amp;" and the like are one character each, as the file's own text: the document object
    // hands them over as text.
    if (entity->etype == XML_INTERNAL_PREDEFINED_ENTITY) return AppendText(entity->content, depth);
    if (entity->etype != XML_INTERNAL_GENERAL_ENTITY) return false;
    // The parser builds the replacement's nodes when it meets the first reference; text
    // without nodes is never dropped silently.
    if (entity->children == nullptr) return entity->content == nullptr || *entity->content == 0;
    return Append(entity->children, depth + 1);
  }

  const xmlDoc* doc_;
  std::u16string text_;
  std::size_t entityText_ = 0;
  std::size_t references_ = 0;
};

}  // namespace

std::optional<std::u16string> ReadAttributeText(const xmlNode& element, std::string_view name) {
  for (const xmlAttr* attribute = element.properties; attribute != nullptr;
       attribute = attribute->next) {
    if (attribute->ns != nullptr || reinterpret_cast<const char*>(attribute->name) != name) {
      continue;
    }
    ValueReader reader(element.doc);
    if (!reader.Append(attribute->children, 0)) return std::nullopt;
    return reader.Take();
  }
  return std::nullopt;
}

}  // namespace morwick::config
