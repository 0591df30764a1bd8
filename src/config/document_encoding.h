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
// then the form of the first bytes, then the encoding that the XML declaration names. Both
// readers take the encoding from here and from nowhere else, so that a file reads alike on
// the handset and on the simulator.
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

// kUnknown also when the declaration contradicts the byte-order mark or the form of the first
// bytes (a UTF-8 mark and "US-ASCII", a UTF-16 mark and "UTF-8"): XML makes that a fatal error.
DocumentEncoding FindDocumentEncoding(const std::uint8_t* bytes, std::size_t size);

// The code page of an encoding's name (ASCII case ignored), or 0 for a name not known here.
// The UTF-16 and ASCII names are not code pages and give 0 too.
std::uint32_t CodePageOfEncodingName(std::string_view name);

// The name under which the C library's converter (iconv) knows the characters of a code page
// from the table, for a reader that does not use the platform's; empty for UTF-8, which needs
// none, and for a code page not in the table.
std::string_view ConverterOfCodePage(std::uint32_t codePage);

// True when the bytes are well-formed UTF-8: no overlong form, no surrogate, nothing above
// U+10FFFF, no sequence cut off by the end.
bool IsWholeUtf8(const std::uint8_t* bytes, std::size_t size);

// True when the bytes are whole UTF-16 code units in that byte order with every surrogate
// paired.
bool IsWholeUtf16(const std::uint8_t* bytes, std::size_t size, bool bigEndian);

// Decodes the bytes in a code page of the table other than UTF-8 and tells whether every one of
// them decoded: the reader's converter, which fails on a byte it refuses and on a sequence cut
// off by the end.
using CodePageDecoder = bool (*)(std::uint32_t codePage, const std::uint8_t* bytes,
                                 std::size_t size);

// True when the whole document decodes in its encoding and holds no NUL, which is no XML
// character (a parser takes one after the document element for the end of the text); false also
// when the encoding is not one that can be checked. UTF-16, ASCII and UTF-8 are checked here.
bool DecodesWhole(const std::uint8_t* bytes, std::size_t size, CodePageDecoder decodeCodePage);

}  // namespace morwick::config
