#include "config/document_encoding.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace morwick::config {

namespace {

// How a reader decodes the characters of an encoding.
enum class Kind { kUtf16, kAscii, kCodePage };

struct KnownEncoding {
  Kind kind;
  std::uint32_t codePage;      // the Windows code page, for kCodePage
  std::string_view converter;  // iconv's name for the same characters; none for UTF-8
  std::string_view names;      // every name a declaration may give, lower case, space-separated
};

// The encodings a configuration file may be written in: the one table both readers take. A
// declaration that names anything else is refused, since the file cannot be shown to decode
// alike on the handset and on the simulator. Each converter decodes its code page's bytes to
// the same characters as the platform's.
constexpr std::array kEncodings{
    KnownEncoding{Kind::kCodePage, kUtf8CodePage, "", "utf-8 utf8"},
    KnownEncoding{Kind::kUtf16, 0, "", "utf-16"},
    KnownEncoding{Kind::kAscii, 0, "", "us-ascii ascii"},
    // As the handset's own software reads files written in "Shift_JIS": code page 932, where
    // 0x5C is a backslash and 0x7E a tilde, not a yen sign and an overline.
    KnownEncoding{Kind::kCodePage, 932, "CP932",
                  "shift_jis shift-jis sjis x-sjis ms_kanji csshiftjis windows-31j cp932"},
    KnownEncoding{Kind::kCodePage, 20932, "EUC-JP", "euc-jp"},
    KnownEncoding{Kind::kCodePage, 28591, "ISO-8859-1",
                  "iso-8859-1 iso_8859-1 iso8859-1 latin1 l1 iso-latin-1"},
    KnownEncoding{Kind::kCodePage, 28592, "ISO-8859-2", "iso-8859-2"},
    KnownEncoding{Kind::kCodePage, 28593, "ISO-8859-3", "iso-8859-3"},
    KnownEncoding{Kind::kCodePage, 28594, "ISO-8859-4", "iso-8859-4"},
    KnownEncoding{Kind::kCodePage, 28595, "ISO-8859-5", "iso-8859-5"},
    KnownEncoding{Kind::kCodePage, 28596, "ISO-8859-6", "iso-8859-6"},
    KnownEncoding{Kind::kCodePage, 28597, "ISO-8859-7", "iso-8859-7"},
    KnownEncoding{Kind::kCodePage, 28598, "ISO-8859-8", "iso-8859-8"},
    KnownEncoding{Kind::kCodePage, 28599, "ISO-8859-9", "iso-8859-9"},
    KnownEncoding{Kind::kCodePage, 28603, "ISO-8859-13", "iso-8859-13"},
    KnownEncoding{Kind::kCodePage, 28605, "ISO-8859-15", "iso-8859-15"},
    KnownEncoding{Kind::kCodePage, 1250, "CP1250", "windows-1250"},
    KnownEncoding{Kind::kCodePage, 1251, "CP1251", "windows-1251"},
    KnownEncoding{Kind::kCodePage, 1252, "CP1252", "windows-1252"},
    KnownEncoding{Kind::kCodePage, 1253, "CP1253", "windows-1253"},
    KnownEncoding{Kind::kCodePage, 1254, "CP1254", "windows-1254"},
    KnownEncoding{Kind::kCodePage, 1255, "CP1255", "windows-1255"},
    KnownEncoding{Kind::kCodePage, 1256, "CP1256", "windows-1256"},
    KnownEncoding{Kind::kCodePage, 1257, "CP1257", "windows-1257"},
    KnownEncoding{Kind::kCodePage, 1258, "CP1258", "windows-1258"},
    KnownEncoding{Kind::kCodePage, 936, "CP936", "gb2312 gbk"},
    KnownEncoding{Kind::kCodePage, 950, "CP950", "big5"},
    KnownEncoding{Kind::kCodePage, 949, "CP949", "euc-kr"},
    KnownEncoding{Kind::kCodePage, 20866, "KOI8-R", "koi8-r"},
    KnownEncoding{Kind::kCodePage, 21866, "KOI8-U", "koi8-u"},
};

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EqualsIgnoringAsciiCase(std::string_view name, std::string_view lower) {
  if (name.size() != lower.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (LowerAscii(name[i]) != lower[i]) return false;
  }
  return true;
}

bool IsXmlSpace(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The characters of a document from `start` on, for its declaration: in 8-bit units or in
// UTF-16 units of either order; 0 past the end and for a character above ASCII, which no
// declaration holds.
class DeclarationText {
 public:
  enum class Units { kBytes, kUtf16LittleEndian, kUtf16BigEndian };

  DeclarationText(const std::uint8_t* bytes, std::size_t size, std::size_t start, Units units)
      : bytes_(bytes), size_(size), start_(start), units_(units) {}

  char At(std::size_t index) const {
    const std::size_t width = units_ == Units::kBytes ? 1 : 2;
    const std::size_t at = start_ + index * width;
    if (at >= size_ || size_ - at < width) return '\0';
    unsigned unit = bytes_[at];
    if (units_ == Units::kUtf16LittleEndian) unit |= unsigned{bytes_[at + 1]} << 8;
    if (units_ == Units::kUtf16BigEndian) unit = (unit << 8) | bytes_[at + 1];
    return unit < 0x80 ? static_cast<char>(unit) : '\0';
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
  std::size_t start_;
  Units units_;
};

// What the declaration says of the encoding.
enum class Declared { kNothing, kName, kMalformed };

// Reads the encoding's name out of the declaration `<?xml version="1.0" encoding="NAME" ...?>`
// that opens the document, if it has one. A name too long for any in the table is malformed.
Declared ReadDeclaredEncoding(const DeclarationText& text, std::string& name) {
  constexpr std::string_view kOpen = "<?xml";
  for (std::size_t i = 0; i < kOpen.size(); ++i) {
    if (text.At(i) != kOpen[i]) return Declared::kNothing;
  }
  std::size_t at = kOpen.size();
  // "<?xml-stylesheet ...?>" and the like are other processing instructions.
  if (!IsXmlSpace(text.At(at))) return Declared::kNothing;
  constexpr std::size_t kMostNameChars = 40;
  for (;;) {
    while (IsXmlSpace(text.At(at))) ++at;
    if (text.At(at) == '?' && text.At(at + 1) == '>') return Declared::kNothing;
    std::string pseudoAttribute;
    while (IsAsciiLetter(text.At(at)) && pseudoAttribute.size() < kMostNameChars) {
      pseudoAttribute += text.At(at++);
    }
    if (pseudoAttribute.empty()) return Declared::kMalformed;
    while (IsXmlSpace(text.At(at))) ++at;
    if (text.At(at++) != '=') return Declared::kMalformed;
    while (IsXmlSpace(text.At(at))) ++at;
    const char quote = text.At(at++);
    if (quote != '"' && quote != '\'') return Declared::kMalformed;
    std::string value;
    for (char c = text.At(at); c != quote; c = text.At(++at)) {
      if (c == 0 || value.size() == kMostNameChars) return Declared::kMalformed;
      value += c;
    }
    ++at;
    if (pseudoAttribute == "encoding") {
      name = std::move(value);
      return Declared::kName;
    }
  }
}

const KnownEncoding* FindByName(std::string_view name) {
  for (const KnownEncoding& known : kEncodings) {
    std::string_view names = known.names;
    while (!names.empty()) {
      const std::size_t space = names.find(' ');
      if (EqualsIgnoringAsciiCase(name, names.substr(0, space))) return &known;
      names = space == std::string_view::npos ? std::string_view() : names.substr(space + 1);
    }
  }
  return nullptr;
}

DocumentEncoding Utf16(bool bigEndian) {
  return {bigEndian ? DocumentEncoding::Form::kUtf16BigEndian
                    : DocumentEncoding::Form::kUtf16LittleEndian,
          0};
}

bool Begins(const std::uint8_t* bytes, std::size_t size, std::initializer_list<std::uint8_t> with) {
  if (size < with.size()) return false;
  std::size_t i = 0;
  for (std::uint8_t b : with) {
    if (bytes[i++] != b) return false;
  }
  return true;
}

// The encoding of a UTF-16 document (with a mark or without), which its declaration may name
// as "UTF-16" or leave out; without a mark, the name of its own byte order is right too. Any
// other name contradicts the bytes.
DocumentEncoding Utf16Declared(const std::uint8_t* bytes, std::size_t size, bool bigEndian,
                               bool marked) {
  const auto units = bigEndian ? DeclarationText::Units::kUtf16BigEndian
                               : DeclarationText::Units::kUtf16LittleEndian;
  std::string name;
  switch (ReadDeclaredEncoding(DeclarationText(bytes, size, marked ? 2 : 0, units), name)) {
    case Declared::kNothing:
      return Utf16(bigEndian);
    case Declared::kMalformed:
      return {};
    case Declared::kName:
      break;
  }
  const KnownEncoding* known = FindByName(name);
  if (known != nullptr && known->kind == Kind::kUtf16) return Utf16(bigEndian);
  if (!marked && EqualsIgnoringAsciiCase(name, bigEndian ? "utf-16be" : "utf-16le")) {
    return Utf16(bigEndian);
  }
  return {};
}

}  // namespace

std::uint32_t CodePageOfEncodingName(std::string_view name) {
  const KnownEncoding* known = FindByName(name);
  return known != nullptr && known->kind == Kind::kCodePage ? known->codePage : 0;
}

std::string_view ConverterOfCodePage(std::uint32_t codePage) {
  for (const KnownEncoding& known : kEncodings) {
    if (known.kind == Kind::kCodePage && known.codePage == codePage) return known.converter;
  }
  return {};
}

DocumentEncoding FindDocumentEncoding(const std::uint8_t* bytes, std::size_t size) {
  using Form = DocumentEncoding::Form;
  constexpr DocumentEncoding kUtf8{Form::kCodePage, kUtf8CodePage};
  // Four bytes of UCS-4 are no encoding a configuration file is written in.
  if (Begins(bytes, size, {0xFF, 0xFE, 0x00, 0x00}) ||
      Begins(bytes, size, {0x00, 0x00, 0xFE, 0xFF}) ||
      Begins(bytes, size, {0x3C, 0x00, 0x00, 0x00}) ||
      Begins(bytes, size, {0x00, 0x00, 0x00, 0x3C})) {
    return {};
  }
  // A byte-order mark decides the encoding; a declaration may only agree with it.
  if (Begins(bytes, size, {0xFF, 0xFE})) return Utf16Declared(bytes, size, false, true);
  if (Begins(bytes, size, {0xFE, 0xFF})) return Utf16Declared(bytes, size, true, true);
  // No document in an 8-bit encoding starts with a zero byte or has one after its "<": these
  // are UTF-16 without a mark.
  if (Begins(bytes, size, {0x3C, 0x00})) return Utf16Declared(bytes, size, false, false);
  if (Begins(bytes, size, {0x00, 0x3C})) return Utf16Declared(bytes, size, true, false);

  const bool utf8Mark = Begins(bytes, size, {0xEF, 0xBB, 0xBF});
  std::string name;
  switch (ReadDeclaredEncoding(
      DeclarationText(bytes, size, utf8Mark ? 3 : 0, DeclarationText::Units::kBytes), name)) {
    case Declared::kNothing:
      return kUtf8;
    case Declared::kMalformed:
      return {};
    case Declared::kName:
      break;
  }
  const KnownEncoding* known = FindByName(name);
  if (known == nullptr) return {};
  if (utf8Mark) return known->codePage == kUtf8CodePage ? kUtf8 : DocumentEncoding{};
  switch (known->kind) {
    case Kind::kAscii:
      return {Form::kAscii, 0};
    case Kind::kCodePage:
      return {Form::kCodePage, known->codePage};
    case Kind::kUtf16:
      // 8-bit characters that name UTF-16 name a form they do not have; parsers refuse it too.
      break;
  }
  return {};
}

bool IsWholeUtf16(const std::uint8_t* bytes, std::size_t size, bool bigEndian) {
  if (size % 2 != 0) return false;
  bool highPending = false;
  for (std::size_t i = 0; i < size; i += 2) {
    const unsigned unit = bigEndian ? (unsigned{bytes[i]} << 8) | bytes[i + 1]
                                    : (unsigned{bytes[i + 1]} << 8) | bytes[i];
    const bool high = unit >= 0xD800 && unit <= 0xDBFF;
    const bool low = unit >= 0xDC00 && unit <= 0xDFFF;
    if (highPending != low) return false;  // a high surrogate unpaired, or a low one alone
    highPending = high;
  }
  return !highPending;
}

bool IsWholeUtf8(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size;) {
    const unsigned lead = bytes[i++];
    if (lead < 0x80) continue;
    std::size_t trail = 0;
    // The second byte's range rules out overlong forms, surrogates and code points above
    // U+10FFFF, as the Unicode standard's table of well-formed sequences does.
    unsigned low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      trail = 1;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      trail = 2;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      trail = 3;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (size - i < trail) return false;
    if (bytes[i] < low || bytes[i] > high) return false;
    for (std::size_t k = 1; k < trail; ++k) {
      if ((bytes[i + k] & 0xC0) != 0x80) return false;
    }
    i += trail;
  }
  return true;
}

namespace {

// Whether a UTF-16 document holds the unit 0: a NUL.
bool HoldsNulUnit(const std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i + 1 < size; i += 2) {
    if (bytes[i] == 0 && bytes[i + 1] == 0) return true;
  }
  return false;
}

}  // namespace

bool DecodesWhole(const std::uint8_t* bytes, std::size_t size, CodePageDecoder decodeCodePage) {
  if (bytes == nullptr || size == 0) return false;
  const DocumentEncoding encoding = FindDocumentEncoding(bytes, size);
  switch (encoding.form) {
    case DocumentEncoding::Form::kUtf16LittleEndian:
      return IsWholeUtf16(bytes, size, false) && !HoldsNulUnit(bytes, size);
    case DocumentEncoding::Form::kUtf16BigEndian:
      return IsWholeUtf16(bytes, size, true) && !HoldsNulUnit(bytes, size);
    case DocumentEncoding::Form::kAscii:
      for (std::size_t i = 0; i < size; ++i) {
        if (bytes[i] == 0 || bytes[i] >= 0x80) return false;
      }
      return true;
    case DocumentEncoding::Form::kCodePage:
      // Every code page of the table keeps ASCII as it is, and no sequence of one holds a zero
      // byte (trail bytes are 0x40 and above): a zero byte is a NUL and the only one. UTF-8 is
      // checked here, so that both readers hold it to one rule.
      if (std::memchr(bytes, 0, size) != nullptr) return false;
      if (encoding.codePage == kUtf8CodePage) return IsWholeUtf8(bytes, size);
      return decodeCodePage(encoding.codePage, bytes, size);
    case DocumentEncoding::Form::kUnknown:
      break;
  }
  return false;
}

}  // namespace morwick::config
