#pragma once
// Whether every byte of a configuration document decodes in the encoding it is written in. An
// XML parser stops decoding at the end of the document element, so bytes after it that do not
// decode, or a sequence cut off by the end of the file, would pass unread; a reader that holds
// the file to its encoding decodes the whole of it once more.
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace morwick::config {

// The encoding of a document's bytes, found as an XML parser finds it: a byte-order mark first,
// then the form of the first bytes, then the encoding that the XML declaration names.
struct DocumentEncoding {
  enum class Form {
    kUnknown,  // none that can be checked here: the document is refused
    kUtf16LittleEndian,
    kUtf16BigEndian,
    kAscii,
    kCodePage,  // the Windows code page `codePage`; 65001 is UTF-8
  };
  Form form = Form::kUnknown;
  std::uint32_t codePage = 0;

  bool operator==(const DocumentEncoding&) const = default;
};

inline constexpr std::uint32_t kUtf8CodePage = 65001;

DocumentEncoding FindDocumentEncoding(const std::uint8_t* bytes, std::size_t size);

// The code page of an encoding's name (ASCII case ignored), or 0 for a name not known here.
// The UTF-16 names are not code pages and give 0 too.
std::uint32_t CodePageOfEncodingName(std::string_view name);

// True when the bytes are whole UTF-16 code units in that byte order with every surrogate
// paired.
bool IsWholeUtf16(const std::uint8_t* bytes, std::size_t size, bool bigEndian);

// Decodes the bytes in a code page and tells whether every one of them decoded: the platform's
// converter, which fails on a byte it refuses and on a sequence cut off by the end.
using CodePageDecoder = bool (*)(std::uint32_t codePage, const std::uint8_t* bytes,
                                 std::size_t size);

// True when the whole document decodes in its encoding and holds no NUL, which is no XML
// character (a parser takes one after the document element for the end of the text); false also
// when the encoding is not one that can be checked.
bool DecodesWhole(const std::uint8_t* bytes, std::size_t size, CodePageDecoder decodeCodePage);

}  // namespace morwick::config
