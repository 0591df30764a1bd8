#include "config/config_document.h"

#include <libxml/SAX2.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "config/document_encoding.h"
#include "config/read_attribute_text.h"

namespace morwick::config {

namespace {

constexpr std::string_view kDocumentElement = "morwick";
constexpr std::string_view kListElement = "donotsuspend";
constexpr std::string_view kEntryElement = "app";
constexpr std::string_view kClassNameAttribute = "classname";

// Strict parsing, and nothing read beyond the bytes given: no network, no external DTD, no
// substitution of entities into the tree. The encoding is the one the encoding table gives,
// handed to the parser, so the declaration's name is not looked up again. Without
// XML_PARSE_HUGE the parser keeps its limits on entity expansion, and on depth and names,
// which are the program's own bounds (kMaxElementDepth, kMaxNameBytes).
constexpr int kParseOptions =
    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_IGNORE_ENC;

// Marks the parser contexts of this reader; the parser hands it on to the contexts it opens for
// entities.
const char kOurParse = 0;
xmlExternalEntityLoader otherLoader = nullptr;

// The options already keep external entities and the external DTD unread. Every fetch the
// parser could make goes through this one loader, so a change of options cannot make a reading
// reach outside the bytes; other users of the parser in the process keep their loader.
xmlParserInputPtr LoadNothingForUs(const char* url, const char* id, xmlParserCtxtPtr context) {
  if (context != nullptr && context->_private == &kOurParse) return nullptr;
  return otherLoader(url, id, context);
}

void PrepareParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    otherLoader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(LoadNothingForUs);
  });
}

void IgnoreGenericError(void*, const char*, ...) {}

// Takes the parser's messages for the calling thread while a document is read, restoring the
// thread's own handlers on the way out. Encoding errors bypass the context's options and would
// be printed; the program writes no log.
class ParserMessages {
 public:
  ParserMessages()
      : generic_(xmlGenericError),
        genericContext_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structuredContext_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(this, Take);
  }
  ~ParserMessages() {
    xmlSetGenericErrorFunc(genericContext_, generic_);
    xmlSetStructuredErrorFunc(structuredContext_, structured_);
  }
  ParserMessages(const ParserMessages&) = delete;
  ParserMessages& operator=(const ParserMessages&) = delete;

  // The parser only warns about a reference to an entity that may be declared in an external
  // DTD, and drops the reference from attribute values; the names it would give are guesses.
  bool SawUndeclaredEntity() const { return sawUndeclaredEntity_; }

 private:
  static void Take(void* self, xmlError* error) {
    if (error != nullptr &&
        (error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY)) {
      static_cast<ParserMessages*>(self)->sawUndeclaredEntity_ = true;
    }
  }

  xmlGenericErrorFunc generic_;
  void* genericContext_;
  xmlStructuredErrorFunc structured_;
  void* structuredContext_;
  bool sawUndeclaredEntity_ = false;
};

// Names are compared as written, prefix included, so a prefixed element is never one of ours;
// a default namespace declaration leaves the name as it is.
bool HasUnprefixedName(const xmlNode& node) {
  return node.type == XML_ELEMENT_NODE && (node.ns == nullptr || node.ns->prefix == nullptr);
}

bool IsElementNamedExactly(const xmlNode& node, std::string_view wanted) {
  return HasUnprefixedName(node) && reinterpret_cast<const char*>(node.name) == wanted;
}

// ASCII case folding only. The names sought are ASCII, so every spelling a user means
// ("DoNotSuspend", "APP") matches, independent of locale; full Unicode folding would also take
// names no one wrote as ours, such as "donotſuspend" with a long s. Other characters compare
// exactly and never equal an ASCII letter.
bool IsElementNamedIgnoringCase(const xmlNode& node, std::string_view wanted) {
  if (!HasUnprefixedName(node)) return false;
  const std::string_view name = reinterpret_cast<const char*>(node.name);
  if (name.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != wanted[i]) return false;  // `wanted` is lower case
  }
  return true;
}

using ParserContext = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;
using Document = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using Buffer = std::unique_ptr<xmlBuffer, decltype(&xmlBufferFree)>;

// What the parser's callbacks learn about one reading. The handler table is the context's own
// copy, and the contexts the parser opens for entities share it.
struct Reading {
  bool nameTooLong = false;
};

// The bytes of a qualified name, "prefix:local".
std::size_t NameBytes(const xmlChar* prefix, const xmlChar* local) {
  const auto length = [](const xmlChar* text) {
    return text == nullptr ? std::size_t{0} : static_cast<std::size_t>(xmlStrlen(text));
  };
  return prefix == nullptr ? length(local) : length(prefix) + 1 + length(local);
}

// The UTF-16 units of UTF-8 text from `begin` to `end`.
std::size_t Utf16Units(const xmlChar* begin, const xmlChar* end) {
  std::size_t units = 0;
  for (const xmlChar* c = begin; c < end; ++c) {
    if ((*c & 0xC0) != 0x80) ++units;
    if (*c >= 0xF0) ++units;  // four bytes: a surrogate pair
  }
  return units;
}

// Every element passes here once its start tag is read. The parser bounds each part of a name
// alone; the document object bounds the whole of it, so that bound is kept here. Attribute
// defaults that the internal subset declares are kept, as XML has every parser supply them:
// the parser hands them over among the written ones, and the tree builder would drop them
// unless told to load the external DTD as well.
void StartElement(void* user, const xmlChar* name, const xmlChar* prefix, const xmlChar* uri,
                  int namespaces, const xmlChar** declarations, int attributes, int defaulted,
                  const xmlChar** values) {
  auto* context = static_cast<xmlParserCtxtPtr>(user);
  bool within = NameBytes(prefix, name) <= kMaxNameBytes;
  for (std::size_t i = 0; within && i < static_cast<std::size_t>(namespaces); ++i) {
    within =
        NameBytes(reinterpret_cast<const xmlChar*>("xmlns"), declarations[2 * i]) <= kMaxNameBytes;
  }
  for (std::size_t i = 0; within && i < static_cast<std::size_t>(attributes); ++i) {
    within = NameBytes(values[5 * i + 1], values[5 * i]) <= kMaxNameBytes;
  }
  if (!within) {
    static_cast<Reading*>(context->sax->_private)->nameTooLong = true;
    xmlStopParser(context);
    return;
  }
  // Only an unprefixed "classname" is ever read, and an element holds it once at most; the
  // tree builder's work on the others would grow with the square of their number. The
  // defaulted attributes come last. A default repeats itself in every element it applies to,
  // so a long one could make a small file into a list far beyond its size: beyond the bound
  // on entity text it counts as unreadable, as if the element had no such attribute.
  const xmlChar* kept[5] = {};
  int keptCount = 0;
  for (int i = 0; i < attributes && keptCount == 0; ++i) {
    const xmlChar* const* attribute = values + 5 * static_cast<std::size_t>(i);
    if (attribute[1] != nullptr ||
        !xmlStrEqual(attribute[0], reinterpret_cast<const xmlChar*>(kClassNameAttribute.data()))) {
      continue;
    }
    if (i >= attributes - defaulted && Utf16Units(attribute[3], attribute[4]) > kMaxEntityText) {
      break;
    }
    for (int k = 0; k < 5; ++k) kept[k] = attribute[k];
    keptCount = 1;
  }
  xmlSAX2StartElementNs(user, name, prefix, uri, namespaces, declarations, keptCount, 0, kept);
}

// Whether every byte decodes in a code page of the table, through the converter the table
// names for it. A converter stops at a byte it refuses and at an unfinished sequence, and takes
// no further input there; it also stops when its output is full, which is emptied each time.
bool DecodesWithConverter(std::uint32_t codePage, const std::uint8_t* bytes, std::size_t size) {
  const std::string name(ConverterOfCodePage(codePage));
  if (name.empty()) return false;
  xmlCharEncodingHandler* converter = xmlFindCharEncodingHandler(name.c_str());
  if (converter == nullptr) return false;
  Buffer in(xmlBufferCreateSize(size), xmlBufferFree);
  Buffer out(xmlBufferCreateSize(4 * size + 16), xmlBufferFree);
  bool whole =
      in != nullptr && out != nullptr && xmlBufferAdd(in.get(), bytes, static_cast<int>(size)) == 0;
  while (whole && xmlBufferLength(in.get()) > 0) {
    const int before = xmlBufferLength(in.get());
    const int written = xmlCharEncInFunc(converter, out.get(), in.get());
    whole = written >= 0 && xmlBufferLength(in.get()) < before;
    xmlBufferEmpty(out.get());
  }
  xmlCharEncCloseFunc(converter);
  return whole;
}

// The converter the parser reads the document through; none for UTF-8 and ASCII (every byte
// of which is already known to be below 0x80), which the parser reads itself.
std::string ParserEncoding(const DocumentEncoding& encoding) {
  switch (encoding.form) {
    case DocumentEncoding::Form::kUtf16LittleEndian:
      return "UTF-16LE";
    case DocumentEncoding::Form::kUtf16BigEndian:
      return "UTF-16BE";
    case DocumentEncoding::Form::kCodePage:
      return std::string(ConverterOfCodePage(encoding.codePage));
    case DocumentEncoding::Form::kAscii:
    case DocumentEncoding::Form::kUnknown:
      break;
  }
  return {};
}

}  // namespace

void AppendDoNotSuspendClasses(const std::uint8_t* bytes, std::size_t size,
                               std::vector<WString>& classes) {
  static_assert(kMaxConfigBytes <= INT_MAX, "the parser takes an int length");
  if (bytes == nullptr || size == 0 || size > kMaxConfigBytes) return;
  PrepareParser();
  const ParserMessages messages;
  // The parser stops decoding at the end of the document element; the whole file must decode.
  if (!DecodesWhole(bytes, size, DecodesWithConverter)) return;
  const std::string encoding = ParserEncoding(FindDocumentEncoding(bytes, size));

  ParserContext context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (context == nullptr || context->sax == nullptr) return;
  context->_private = const_cast<char*>(&kOurParse);  // only compared, never written
  Reading reading;
  context->sax->_private = &reading;
  context->sax->startElementNs = StartElement;
  Document document(
      xmlCtxtReadMemory(context.get(), reinterpret_cast<const char*>(bytes), static_cast<int>(size),
                        nullptr, encoding.empty() ? nullptr : encoding.c_str(), kParseOptions),
      xmlFreeDoc);
  // A document that misuses namespace prefixes is not well-formed either.
  if (document == nullptr || !context->wellFormed || !context->nsWellFormed ||
      reading.nameTooLong || messages.SawUndeclaredEntity()) {
    return;
  }

  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || !IsElementNamedExactly(*root, kDocumentElement)) return;

  const xmlNode* list = root->children;
  while (list != nullptr && !IsElementNamedIgnoringCase(*list, kListElement)) list = list->next;
  if (list == nullptr) return;

  for (const xmlNode* child = list->children; child != nullptr; child = child->next) {
    if (!IsElementNamedIgnoringCase(*child, kEntryElement)) continue;
    classes.push_back(ReadAttributeText(*child, kClassNameAttribute).value_or(u""));
  }
}

}  // namespace morwick::config
