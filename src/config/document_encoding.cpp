#include "config/document_encoding.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <string>
#include <utility>

namespace morwick::config {

namespace {

struct NamedCodePage {
  std::string_view name;  // lower case
  std::uint32_t codePage;
};

// The encodings a configuration file may name in its declaration, each with the Windows code
// page that decodes it. A name outside the table cannot be checked, and the file is refused.
constexpr std::array kCodePages{
    NamedCodePage{"utf-8", kUtf8CodePage},
    NamedCodePage{"utf8", kUtf8CodePage},
    // As the handset's own software reads files written in "Shift_JIS".
    NamedCodePage{"shift_jis", 932},
    NamedCodePage{"shift-jis", 932},
    NamedCodePage{"sjis", 932},
    NamedCodePage{"x-sjis", 932},
    NamedCodePage{"ms_kanji", 932},
    NamedCodePage{"csshiftjis", 932},
    NamedCodePage{"windows-31j", 932},
    NamedCodePage{"cp932", 932},
    NamedCodePage{"euc-jp", 20932},
    NamedCodePage{"iso-8859-1", 28591},
    NamedCodePage{"iso_8859-1", 28591},
    NamedCodePage{"iso8859-1", 28591},
    NamedCodePage{"latin1", 28591},
    NamedCodePage{"l1", 28591},
    NamedCodePage{"iso-latin-1", 28591},
    NamedCodePage{"iso-8859-2", 28592},
    NamedCodePage{"iso-8859-3", 28593},
    NamedCodePage{"iso-8859-4", 28594},
    NamedCodePage{"iso-8859-5", 28595},
    NamedCodePage{"iso-8859-6", 28596},
    NamedCodePage{"iso-8859-7", 28597},
    NamedCodePage{"iso-8859-8", 28598},
    NamedCodePage{"iso-8859-9", 28599},
    NamedCodePage{"iso-8859-13", 28603},
    NamedCodePage{"iso-8859-15", 28605},
    NamedCodePage{"windows-1250", 1250},
    NamedCodePage{"windows-1251", 1251},
    NamedCodePage{"windows-1252", 1252},
    NamedCodePage{"windows-1253", 1253},
    NamedCodePage{"windows-1254", 1254},
    NamedCodePage{"windows-1255", 1255},
    NamedCodePage{"windows-1256", 1256},
    NamedCodePage{"windows-1257", 1257},
    NamedCodePage{"windows-1258", 1258},
    NamedCodePage{"gb2312", 936},
    NamedCodePage{"gbk", 936},
    NamedCodePage{"big5", 950},
    NamedCodePage{"euc-kr", 949},
    NamedCodePage{"koi8-r", 20866},
    NamedCodePage{"koi8-u", 21866},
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

// The characters of an 8-bit document, for its declaration: 0 past the end and for a byte
// above ASCII, which no declaration holds.
class DeclarationText {
 public:
  DeclarationText(const std::uint8_t* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  char At(std::size_t index) const {
    return index < size_ && bytes_[index] < 0x80 ? static_cast<char>(bytes_[index]) : '\0';
  }

 private:
  const std::uint8_t* bytes_;
  std::size_t size_;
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

}  // namespace

std::uint32_t CodePageOfEncodingName(std::string_view name) {
  for (const NamedCodePage& known : kCodePages) {
    if (EqualsIgnoringAsciiCase(name, known.name)) return known.codePage;
  }
  return 0;
}

DocumentEncoding FindDocumentEncoding(const std::uint8_t* bytes, std::size_t size) {
  using Form = DocumentEncoding::Form;
  constexpr DocumentEncoding kUtf8{Form::kCodePage, kUtf8CodePage};
  // A byte-order mark decides, whatever the declaration says. Four bytes of UCS-4 are no
  // encoding a configuration file is written in.
  if (Begins(bytes, size, {0xFF, 0xFE, 0x00, 0x00}) ||
      Begins(bytes, size, {0x00, 0x00, 0xFE, 0xFF}) ||
      Begins(bytes, size, {0x3C, 0x00, 0x00, 0x00}) ||
      Begins(bytes, size, {0x00, 0x00, 0x00, 0x3C})) {
    return {};
  }
  if (Begins(bytes, size, {0xEF, 0xBB, 0xBF})) return kUtf8;
  if (Begins(bytes, size, {0xFF, 0xFE})) return Utf16(false);
  if (Begins(bytes, size, {0xFE, 0xFF})) return Utf16(true);
  // No document in an 8-bit encoding starts with a zero byte or has one after its "<": these
  // are UTF-16 without a mark, whatever the declaration names.
  if (Begins(bytes, size, {0x3C, 0x00})) return Utf16(false);
  if (Begins(bytes, size, {0x00, 0x3C})) return Utf16(true);

  std::string name;
  switch (ReadDeclaredEncoding(DeclarationText(bytes, size), name)) {
    case Declared::kNothing:
      return kUtf8;
    case Declared::kMalformed:
      return {};
    case Declared::kName:
      break;
  }
  if (EqualsIgnoringAsciiCase(name, "us-ascii") || EqualsIgnoringAsciiCase(name, "ascii")) {
    return {Form::kAscii, 0};
  }
  // A document in 8-bit characters that names UTF-16 names a form it does not have; parsers
  // refuse it too.
  const std::uint32_t codePage = CodePageOfEncodingName(name);
  if (codePage == 0) return {};
  return {Form::kCodePage, codePage};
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
      // byte (trail bytes are 0x40 and above): a zero byte is a NUL and the only one.
      return std::memchr(bytes, 0, size) == nullptr &&
             decodeCodePage(encoding.codePage, bytes, size);
    case DocumentEncoding::Form::kUnknown:
      break;
  }
  return false;
}

}  // namespace morwick::config
