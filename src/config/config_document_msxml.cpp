// The configuration document read by the platform's XML document object, on Windows. The
// simulated handset's build reads it with libxml2 (config_document.cpp); both take the same
// bytes and follow the same rules, and the conformance check holds their lists equal.
#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <cwchar>
#include <vector>

#include "config/config_document.h"
#include "config/document_encoding.h"
#include "platform/xml_document.h"

namespace morwick::config {

namespace {

constexpr WCHAR kProgId[] = TEXT("Msxml2.DOMDocument");
constexpr WCHAR kDocumentElement[] = TEXT("morwick");
constexpr WCHAR kListElement[] = TEXT("donotsuspend");
constexpr WCHAR kEntryElement[] = TEXT("app");
constexpr WCHAR kClassNameAttribute[] = TEXT("classname");

// One reference to a COM object, released once when it goes.
template <class T>
class Held {
 public:
  Held() = default;
  ~Held() { Reset(); }
  Held(const Held&) = delete;
  Held& operator=(const Held&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  // For the call that fills it; whatever was held before is released first.
  T** Put() {
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

// The name of a node, freed when it goes.
class NodeName {
 public:
  explicit NodeName(IXMLDOMNode* node)
      : ok_(node->get_nodeName(&name_) == S_OK && name_ != nullptr) {}
  ~NodeName() { SysFreeString(name_); }
  NodeName(const NodeName&) = delete;
  NodeName& operator=(const NodeName&) = delete;

  bool ok() const { return ok_; }
  bool Is(const WCHAR* wanted) const { return std::wcscmp(name_, wanted) == 0; }
  // ASCII case folding only, as the libxml2 reader folds: `wanted` is lower case.
  bool IsIgnoringCase(const WCHAR* wanted) const {
    const WCHAR* c = name_;
    for (; *c != 0 && *wanted != 0; ++c, ++wanted) {
      WCHAR folded = (*c >= L'A' && *c <= L'Z') ? static_cast<WCHAR>(*c - L'A' + L'a') : *c;
      if (folded != *wanted) return false;
    }
    return *c == 0 && *wanted == 0;
  }

 private:
  BSTR name_ = nullptr;
  bool ok_;
};

// Only elements count: a processing instruction or an entity reference that happens to carry
// one of our names is passed over like a comment.
bool IsElement(IXMLDOMNode* node, bool& element) {
  DOMNodeType type = NODE_INVALID;
  if (node->get_nodeType(&type) != S_OK) return false;
  element = type == NODE_ELEMENT;
  return true;
}

// The next node at the same level, or false when there is none or it cannot be had: either
// ends the reading.
bool Next(Held<IXMLDOMNode>& node) {
  IXMLDOMNode* next = nullptr;
  HRESULT result = node->get_nextSibling(&next);
  *node.Put() = next;
  return result == S_OK && next != nullptr;
}

bool First(IXMLDOMNode* parent, Held<IXMLDOMNode>& child) {
  return parent->get_firstChild(child.Put()) == S_OK && child.get() != nullptr;
}

// The units of an attribute's value that its own text holds, entity references left out; false
// when a child cannot be read or is neither.
bool LiteralUnits(IXMLDOMNode* attribute, std::size_t& units) {
  units = 0;
  Held<IXMLDOMNode> child;
  HRESULT result = attribute->get_firstChild(child.Put());
  while (result == S_OK && child.get() != nullptr) {
    DOMNodeType type = NODE_INVALID;
    if (child->get_nodeType(&type) != S_OK) return false;
    if (type == NODE_TEXT) {
      VARIANT value;
      VariantInit(&value);
      const bool read = child->get_nodeValue(&value) == S_OK && value.vt == VT_BSTR;
      if (read && value.bstrVal != nullptr) units += std::wcslen(value.bstrVal);
      VariantClear(&value);
      if (!read) return false;
    } else if (type != NODE_ENTITY_REFERENCE) {
      return false;
    }
    IXMLDOMNode* next = nullptr;
    result = child->get_nextSibling(&next);
    *child.Put() = next;
  }
  return SUCCEEDED(result);
}

// The attribute's value, looked up by its exact name; an empty text when the element has none,
// its value is no string, or the value takes more than the bound from entities (the document
// object hands the value over with its entities replaced, so their share is what the
// attribute's own text does not hold) or from a default longer than that bound.
WString ReadAttributeText(IXMLDOMNode* element, const WCHAR* name) {
  WString text;
  Held<IXMLDOMNamedNodeMap> attributes;
  if (element->get_attributes(attributes.Put()) != S_OK || attributes.get() == nullptr) return text;
  BSTR wanted = SysAllocString(name);
  if (wanted == nullptr) return text;
  Held<IXMLDOMNode> attribute;
  // An element without the attribute may answer 0 and no node: the node is checked too.
  if (attributes->getNamedItem(wanted, attribute.Put()) == S_OK && attribute.get() != nullptr) {
    VARIANT value;
    VariantInit(&value);
    if (attribute->get_nodeValue(&value) == S_OK && value.vt == VT_BSTR &&
        value.bstrVal != nullptr) {
      // A value no longer than the bound cannot hold more from entities, and only a longer
      // one is looked at further. A default of the DTD (not specified in the element) repeats
      // itself in every element it applies to, and is bounded as entity text is.
      const std::size_t length = std::wcslen(value.bstrVal);
      std::size_t literal = 0;
      VARIANT_BOOL specified = VARIANT_TRUE;
      if (length <= kMaxEntityText ||
          (attribute->get_specified(&specified) == S_OK && specified != VARIANT_FALSE &&
           LiteralUnits(attribute.get(), literal) &&
           (literal >= length || length - literal <= kMaxEntityText))) {
        text.assign(value.bstrVal, length);
      }
    }
    VariantClear(&value);
  }
  SysFreeString(wanted);
  return text;
}

// The document's characters, decoded in the encoding the encoding table gives, a byte-order
// mark left out; false when they cannot be had. The document object is handed these rather
// than the bytes, so that it never looks the declared name up in a table of its own.
bool DecodedText(const std::uint8_t* bytes, std::size_t size, std::vector<WCHAR>& text) {
  using Form = DocumentEncoding::Form;
  const DocumentEncoding encoding = FindDocumentEncoding(bytes, size);
  switch (encoding.form) {
    case Form::kUtf16LittleEndian:
    case Form::kUtf16BigEndian: {
      const bool bigEndian = encoding.form == Form::kUtf16BigEndian;
      for (std::size_t i = 0; i + 1 < size; i += 2) {
        const unsigned first = bytes[i];
        const unsigned second = bytes[i + 1];
        text.push_back(
            static_cast<WCHAR>(bigEndian ? (first << 8) | second : (second << 8) | first));
      }
      break;
    }
    case Form::kAscii:
      text.assign(bytes, bytes + size);
      break;
    case Form::kCodePage: {
      const auto* in = reinterpret_cast<LPCCH>(bytes);
      const int length = MultiByteToWideChar(encoding.codePage, MB_ERR_INVALID_CHARS, in,
                                             static_cast<int>(size), nullptr, 0);
      if (length <= 0) return false;
      text.resize(static_cast<std::size_t>(length));
      if (MultiByteToWideChar(encoding.codePage, MB_ERR_INVALID_CHARS, in, static_cast<int>(size),
                              text.data(), length) != length) {
        return false;
      }
      break;
    }
    case Form::kUnknown:
      return false;
  }
  if (!text.empty() && text.front() == 0xFEFF) text.erase(text.begin());
  return true;
}

bool IsXmlSpace(WCHAR c) {
  return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

// Makes the declaration, if it names an encoding, name UTF-16, which the text handed to the
// document object is in. The declaration is known to be well formed where it names one.
void DeclareUtf16(std::vector<WCHAR>& text) {
  constexpr WCHAR kOpen[] = TEXT("<?xml");
  constexpr WCHAR kEncoding[] = TEXT("encoding");
  constexpr std::size_t kOpenLength = 5;
  if (text.size() <= kOpenLength || !std::equal(kOpen, kOpen + kOpenLength, text.begin()) ||
      !IsXmlSpace(text[kOpenLength])) {
    return;
  }
  std::size_t end = kOpenLength;
  while (end + 1 < text.size() && !(text[end] == L'?' && text[end + 1] == L'>')) ++end;
  const auto found = std::search(text.begin() + kOpenLength, text.begin() + end, kEncoding,
                                 kEncoding + (sizeof(kEncoding) / sizeof(WCHAR) - 1));
  auto at = static_cast<std::size_t>(found - text.begin());
  if (at >= end) return;
  at += sizeof(kEncoding) / sizeof(WCHAR) - 1;
  while (at < end && (IsXmlSpace(text[at]) || text[at] == L'=')) ++at;
  if (at >= end || (text[at] != L'"' && text[at] != L'\'')) return;
  const WCHAR quote = text[at++];
  std::size_t close = at;
  while (close < end && text[close] != quote) ++close;
  if (close >= end) return;
  constexpr WCHAR kUtf16[] = TEXT("UTF-16");
  text.erase(text.begin() + static_cast<std::ptrdiff_t>(at),
             text.begin() + static_cast<std::ptrdiff_t>(close));
  text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), kUtf16,
              kUtf16 + (sizeof(kUtf16) / sizeof(WCHAR) - 1));
}

// The whole document from its characters, as UTF-16 with a byte-order mark: no further file,
// no DTD validation, the load complete before it returns.
bool LoadText(IXMLDOMDocument* document, const std::vector<WCHAR>& text) {
  if (document->put_async(VARIANT_FALSE) != S_OK ||
      document->put_validateOnParse(VARIANT_FALSE) != S_OK ||
      document->put_resolveExternals(VARIANT_FALSE) != S_OK) {
    return false;
  }
  const std::size_t size = 2 * (text.size() + 1);
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
  if (array == nullptr) return false;
  void* data = nullptr;
  if (SafeArrayAccessData(array, &data) != S_OK) {
    SafeArrayDestroy(array);
    return false;
  }
  auto* out = static_cast<std::uint8_t*>(data);
  *out++ = 0xFF;
  *out++ = 0xFE;
  for (WCHAR unit : text) {
    *out++ = static_cast<std::uint8_t>(unit & 0xFF);
    *out++ = static_cast<std::uint8_t>(unit >> 8);
  }
  SafeArrayUnaccessData(array);
  VARIANT source;
  VariantInit(&source);
  source.vt = VT_ARRAY | VT_UI1;
  source.parray = array;
  VARIANT_BOOL loaded = VARIANT_FALSE;
  HRESULT result = document->load(source, &loaded);
  VariantClear(&source);  // destroys the array
  return result == S_OK;
}

// Every byte of the file decodes in the code page: a byte the platform's converter refuses, or
// a sequence cut off by the end, fails the whole conversion, as does a code page the system
// does not have.
bool DecodesInCodePage(std::uint32_t codePage, const std::uint8_t* bytes, std::size_t size) {
  if (size > INT_MAX) return false;
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, reinterpret_cast<LPCCH>(bytes),
                             static_cast<int>(size), nullptr, 0) > 0;
}

// The bytes of a name in UTF-8, prefix and colon included: the unit of the bound on names.
std::size_t NameBytes(const WCHAR* name) {
  std::size_t bytes = 0;
  // A surrogate pair is one character of four bytes, two for each of its units.
  for (const WCHAR* c = name; *c != 0; ++c) {
    bytes += *c < 0x80 ? 1 : *c < 0x800 ? 2 : (*c >= 0xD800 && *c <= 0xDFFF) ? 2 : 3;
  }
  return bytes;
}

bool HasPrefix(const WCHAR* name) {
  for (const WCHAR* c = name; *c != 0; ++c) {
    if (*c == L':') return true;
  }
  return false;
}

bool StartsWith(const WCHAR* text, const WCHAR* start) {
  for (; *start != 0; ++text, ++start) {
    if (*text != *start) return false;
  }
  return true;
}

// What the bounds and the rules of namespaces ask of one element or attribute: a name within
// the bound, and a prefix that is declared. A prefix the document object took without a
// declaration has no namespace; a declaration of a prefix must name one.
bool NodeWithinBounds(IXMLDOMNode* node, bool attribute) {
  BSTR name = nullptr;
  if (node->get_nodeName(&name) != S_OK || name == nullptr) return false;
  bool sound = NameBytes(name) <= kMaxNameBytes;
  const bool prefixed = HasPrefix(name);
  const bool declaration = attribute && StartsWith(name, TEXT("xmlns:"));
  if (sound && prefixed && !StartsWith(name, TEXT("xml:"))) {
    BSTR uri = nullptr;
    if (declaration) {
      VARIANT value;
      VariantInit(&value);
      sound = node->get_nodeValue(&value) == S_OK && value.vt == VT_BSTR &&
              value.bstrVal != nullptr && value.bstrVal[0] != 0;
      VariantClear(&value);
    } else {
      sound = node->get_namespaceURI(&uri) == S_OK && uri != nullptr && uri[0] != 0;
    }
    SysFreeString(uri);
  }
  SysFreeString(name);
  return sound;
}

// True when the document keeps the program's bounds: no element nested deeper than the bound,
// no name of an element or attribute longer (namespace declarations are attributes here), and
// every prefix declared. Every
// element counts, those an entity reference brings in too; a call that fails leaves the bounds
// unproven, which refuses the document. The walk keeps the element depth of each level it
// stands on, since the node objects are not compared: the document object may hand out a new
// one for each call.
bool WithinBounds(IXMLDOMDocument* document) {
  Held<IXMLDOMElement> root;
  if (document->get_documentElement(root.Put()) != S_OK || root.get() == nullptr) return false;
  Held<IXMLDOMNode> node;
  root->AddRef();
  *node.Put() = root.get();
  // The element depth of each level of the walk, the document element's first (0); an entity
  // reference is a level of the tree but no element.
  std::vector<std::size_t> elementDepth{0};
  for (;;) {
    DOMNodeType type = NODE_INVALID;
    if (node->get_nodeType(&type) != S_OK) return false;
    if (type == NODE_ELEMENT) {
      if (elementDepth.back() > kMaxElementDepth || !NodeWithinBounds(node.get(), false)) {
        return false;
      }
      Held<IXMLDOMNamedNodeMap> attributes;
      LONG count = 0;
      if (node->get_attributes(attributes.Put()) != S_OK || attributes.get() == nullptr ||
          attributes->get_length(&count) != S_OK || count < 0) {
        return false;
      }
      // An attribute that the map counts but does not hand out is passed over: Wine's document
      // object counts a default namespace declaration (xmlns="...") and fails to give it,
      // and that name is neither long nor prefixed.
      for (LONG i = 0; i < count; ++i) {
        Held<IXMLDOMNode> attribute;
        if (attributes->get_item(i, attribute.Put()) != S_OK || attribute.get() == nullptr) {
          continue;
        }
        if (!NodeWithinBounds(attribute.get(), true)) return false;
      }
    }
    if (type == NODE_ELEMENT || type == NODE_ENTITY_REFERENCE) {
      IXMLDOMNode* child = nullptr;
      if (FAILED(node->get_firstChild(&child))) return false;
      if (child != nullptr) {
        *node.Put() = child;
        elementDepth.push_back(elementDepth.back() + (type == NODE_ELEMENT ? 1 : 0));
        continue;
      }
    }
    // On to the next node in document order that is not inside this one: its next sibling,
    // or that of the nearest ancestor that has one, within the document element.
    for (;;) {
      if (elementDepth.size() == 1) return true;
      IXMLDOMNode* next = nullptr;
      if (FAILED(node->get_nextSibling(&next))) return false;
      if (next != nullptr) {
        *node.Put() = next;
        break;
      }
      IXMLDOMNode* parent = nullptr;
      if (node->get_parentNode(&parent) != S_OK || parent == nullptr) return false;
      *node.Put() = parent;
      elementDepth.pop_back();
    }
  }
}

void ReadList(IXMLDOMDocument* document, std::vector<WString>& classes) {
  Held<IXMLDOMElement> root;
  if (document->get_documentElement(root.Put()) != S_OK || root.get() == nullptr) return;
  {
    NodeName name(root.get());
    if (!name.ok() || !name.Is(kDocumentElement)) return;
  }
  Held<IXMLDOMNode> list;
  if (!First(root.get(), list)) return;
  for (;;) {
    bool element = false;
    if (!IsElement(list.get(), element)) return;
    if (element) {
      NodeName name(list.get());
      if (!name.ok()) return;
      if (name.IsIgnoringCase(kListElement)) break;
    }
    if (!Next(list)) return;
  }
  Held<IXMLDOMNode> entry;
  if (!First(list.get(), entry)) return;
  do {
    bool element = false;
    if (!IsElement(entry.get(), element)) break;
    if (!element) continue;
    NodeName name(entry.get());
    if (!name.ok()) break;
    if (name.IsIgnoringCase(kEntryElement)) {
      classes.push_back(ReadAttributeText(entry.get(), kClassNameAttribute));
    }
  } while (Next(entry));
}

}  // namespace

void AppendDoNotSuspendClasses(const std::uint8_t* bytes, std::size_t size,
                               std::vector<WString>& classes) {
  static_assert(kMaxConfigBytes <= ULONG_MAX && kMaxConfigBytes <= INT_MAX,
                "the byte array and the converter take the length whole");
  if (bytes == nullptr || size == 0 || size > kMaxConfigBytes) return;
  // The document object, like any parser, stops decoding at the end of the document element.
  if (!DecodesWhole(bytes, size, DecodesInCodePage)) return;
  std::vector<WCHAR> text;
  if (!DecodedText(bytes, size, text)) return;
  DeclareUtf16(text);
  // COM is ended only when this call started it: a failed start leaves the thread's COM alone.
  const HRESULT started = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  {
    CLSID documentClass;
    Held<IXMLDOMDocument> document;
    if (CLSIDFromProgID(kProgId, &documentClass) == S_OK &&
        CoCreateInstance(documentClass, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument,
                         reinterpret_cast<void**>(document.Put())) == S_OK &&
        document.get() != nullptr && LoadText(document.get(), text) &&
        WithinBounds(document.get())) {
      ReadList(document.get(), classes);
    }
  }
  if (SUCCEEDED(started)) CoUninitialize();
}

}  // namespace morwick::config
