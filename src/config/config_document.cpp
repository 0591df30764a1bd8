#include "config/config_document.h"

#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <climits>
#include <memory>
#include <mutex>
#include <string_view>

#include "config/read_attribute_text.h"

namespace {

constexpr std::string_view kDocumentElement = "morwick";
constexpr std::string_view kListElement = "donotsuspend";
constexpr std::string_view kEntryElement = "app";
constexpr std::string_view kClassNameAttribute = "classname";

// Strict parsing, and nothing read beyond the bytes given: no network, no external DTD, no
// substitution of entities into the tree, no attribute defaults (they would load the external
// DTD). Without XML_PARSE_HUGE the parser keeps its limits on entity expansion and depth.
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;

// Marks the parser contexts of this reader; the parser hands it on to the contexts it opens for
// entities.
const char kOurParse = 0;
xmlExternalEntityLoader other_loader = nullptr;

// The options already keep external entities and the external DTD unread. Every fetch the
// parser could make goes through this one loader, so a change of options cannot make a reading
// reach outside the bytes; other users of the parser in the process keep their loader.
xmlParserInputPtr LoadNothingForUs(const char* url, const char* id, xmlParserCtxtPtr context) {
  if (context != nullptr && context->_private == &kOurParse) return nullptr;
  return other_loader(url, id, context);
}

void PrepareParser() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    other_loader = xmlGetExternalEntityLoader();
    xmlSetExternalEntityLoader(LoadNothingForUs);
    // Files written for the handset in "Shift_JIS" are in code page 932, as its own software
    // reads them. The C library's Shift_JIS takes 0x5C for a yen sign, 0x7E for an overline
    // and a few double-byte symbols for other characters, so class names would change.
    if (xmlCharEncodingHandler* cp932 = xmlFindCharEncodingHandler("CP932")) {
      xmlCharEncCloseFunc(cp932);
      for (const char* alias : {"SHIFT_JIS", "SHIFT-JIS", "SJIS", "MS_KANJI", "CSSHIFTJIS"}) {
        xmlAddEncodingAlias("CP932", alias);
      }
    }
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
        generic_context_(xmlGenericErrorContext),
        structured_(xmlStructuredError),
        structured_context_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(nullptr, IgnoreGenericError);
    xmlSetStructuredErrorFunc(this, Take);
  }
  ~ParserMessages() {
    xmlSetGenericErrorFunc(generic_context_, generic_);
    xmlSetStructuredErrorFunc(structured_context_, structured_);
  }
  ParserMessages(const ParserMessages&) = delete;
  ParserMessages& operator=(const ParserMessages&) = delete;

  // The parser only warns about a reference to an entity that may be declared in an external
  // DTD, and drops the reference from attribute values; the names it would give are guesses.
  bool SawUndeclaredEntity() const { return saw_undeclared_entity_; }

 private:
  static void Take(void* self, xmlError* error) {
    if (error != nullptr &&
        (error->code == XML_WAR_UNDECLARED_ENTITY || error->code == XML_ERR_UNDECLARED_ENTITY)) {
      static_cast<ParserMessages*>(self)->saw_undeclared_entity_ = true;
    }
  }

  xmlGenericErrorFunc generic_;
  void* generic_context_;
  xmlStructuredErrorFunc structured_;
  void* structured_context_;
  bool saw_undeclared_entity_ = false;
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

}  // namespace

void AppendDoNotSuspendClasses(const std::uint8_t* bytes, std::size_t size,
                               std::vector<WString>& classes) {
  // The parser takes an int length; no configuration file comes near it.
  if (bytes == nullptr || size == 0 || size > static_cast<std::size_t>(INT_MAX)) return;
  PrepareParser();
  const ParserMessages messages;

  ParserContext context(xmlNewParserCtxt(), xmlFreeParserCtxt);
  if (context == nullptr) return;
  context->_private = const_cast<char*>(&kOurParse);  // only compared, never written
  Document document(xmlCtxtReadMemory(context.get(), reinterpret_cast<const char*>(bytes),
                                      static_cast<int>(size), nullptr, nullptr, kParseOptions),
                    xmlFreeDoc);
  // A document that misuses namespace prefixes is not well-formed either.
  if (document == nullptr || !context->wellFormed || !context->nsWellFormed ||
      messages.SawUndeclaredEntity()) {
    return;
  }

  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (root == nullptr || !IsElementNamedExactly(*root, kDocumentElement)) return;

  const xmlNode* list = root->children;
  while (list != nullptr && !IsElementNamedIgnoringCase(*list, kListElement)) list = list->next;
  if (list == nullptr) return;

  for (const xmlNode* child = list->children; child != nullptr; child = child->next) {
    if (IsElementNamedIgnoringCase(*child, kEntryElement)) {
      classes.push_back(ReadAttributeText(*child, kClassNameAttribute).value_or(u""));
    }
  }
}
