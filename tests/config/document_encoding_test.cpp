/*
 * Checks how a document's encoding is worked out from its mark, declaration and zero bytes, and
 * how the whole text is then held to that encoding. A parameterised table drives
 * FindDocumentEncoding; separate tests cover the name table, the surrogate check and DecodesWhole.
 * DecodesWhole is given Decoder::Decode, a fake converter that records its call in static members.
 * The tests share those members, so each DecodesWhole test calls Decoder::Reset first, with an
 * answer that shows whether a result came from the converter or from the code's own checks.
 */
#include "config/document_encoding.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace {

using morwick::config::DocumentEncoding;
using Form = DocumentEncoding::Form;

// The result points into the view and carries no length, so callers pass the size separately and
// keep the text alive meanwhile.
const std::uint8_t* Bytes(std::string_view text) {
  return reinterpret_cast<const std::uint8_t*>(text.data());
}

DocumentEncoding Find(std::string_view text) {
  return morwick::config::FindDocumentEncoding(Bytes(text), text.size());
}

constexpr DocumentEncoding kUtf8{Form::kCodePage, morwick::config::kUtf8CodePage};
constexpr DocumentEncoding kUtf16Le{Form::kUtf16LittleEndian, 0};
constexpr DocumentEncoding kUtf16Be{Form::kUtf16BigEndian, 0};
constexpr DocumentEncoding kUnknown{};

struct EncodingCase {
  const char* name;
  std::string bytes;
  DocumentEncoding expected;
};

// googletest finds this by argument-dependent lookup, so it must stay in the namespace of
// EncodingCase. Without it a failure would dump the struct's raw bytes.
void PrintTo(const EncodingCase& c, std::ostream* os) {
  *os << c.name;
}

class FoundEncoding : public testing::TestWithParam<EncodingCase> {};

TEST_P(FoundEncoding, IsTheOneTheParserReadsIn) {
  const DocumentEncoding found = Find(GetParam().bytes);
  EXPECT_EQ(found.form, GetParam().expected.form);
  EXPECT_EQ(found.codePage, GetParam().expected.codePage);
}

const std::string kBody = "<morwick/>";
std::string Declared(std::string_view declaration);

// ASCII text as UTF-16 units in either byte order, with kBody after it.
std::string Wide(std::string_view ascii, bool bigEndian) {
  std::string bytes;
  for (char c : std::string(ascii) + kBody) {
    // The braces matter: they pick the initializer-list constructor and give two characters. With
    // parentheses the big-endian form would mean zero copies of c, and the unit would vanish. For
    // '<' (0x3C) the result is 00 3C big-endian and 3C 00 little-endian.
    bytes += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
  }
  return bytes;
}
std::string Declared(std::string_view declaration) {
  return std::string(declaration) + kBody;
}

// Rows with embedded zero bytes pass an explicit length, since std::string would otherwise stop at
// the first one; change the count together with the literal. In the rows without a mark, the zero
// beside '<' tells the byte order: 3C 00 is little-endian, 00 3C big-endian. The UCS-4 rows
// overlap with this: 3C 00 00 00 and FF FE 00 00 both start like little-endian UTF-16, yet must
// come out unknown. The case names become part of the test names, so they must be unique and hold
// only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Documents, FoundEncoding,
    testing::Values(
        EncodingCase{"NoDeclaration", kBody, kUtf8},
        EncodingCase{"DeclarationWithoutEncoding", Declared("<?xml version=\"1.0\"?>"), kUtf8},
        EncodingCase{"ShiftJis",
                     Declared("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"),
                     {Form::kCodePage, 932}},
        EncodingCase{
            "NameCaseAndQuotesAndSpaces",
            Declared("<?xml  version='1.0'\r\n encoding = 'sHiFt-JiS' standalone='yes' ?>"),
            {Form::kCodePage, 932}},
        EncodingCase{"Latin3",
                     Declared("<?xml version=\"1.0\" encoding=\"ISO-8859-3\"?>"),
                     {Form::kCodePage, 28593}},
        EncodingCase{"Windows1252",
                     Declared("<?xml version=\"1.0\" encoding=\"windows-1252\"?>"),
                     {Form::kCodePage, 1252}},
        EncodingCase{
            "Ascii", Declared("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"), {Form::kAscii, 0}},
        // An 8-bit document that names UTF-16 names a form it does not have.
        EncodingCase{"Utf16NameOnEightBitBytes",
                     Declared("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"), kUnknown},
        EncodingCase{"UnknownName", Declared("<?xml version=\"1.0\" encoding=\"x-no-such\"?>"),
                     kUnknown},
        EncodingCase{"NameLongerThanAnyKnown",
                     Declared("<?xml version=\"1.0\" encoding=\"" + std::string(100, 'a') + "\"?>"),
                     kUnknown},
        EncodingCase{"UnterminatedDeclaration", "<?xml version=\"1.0\" encoding=\"Shift_JIS",
                     kUnknown},
        EncodingCase{"DeclarationWithoutEquals",
                     Declared("<?xml version=\"1.0\" encoding \"Shift_JIS\"?>"), kUnknown},
        EncodingCase{"OtherProcessingInstruction",
                     Declared("<?xml-stylesheet encoding=\"Shift_JIS\"?>"), kUtf8},
        EncodingCase{"DeclarationNotFirst",
                     Declared(" <?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"), kUtf8},
        // A byte-order mark decides; a declaration that names another encoding contradicts it.
        EncodingCase{"Utf8MarkAlone", "\xEF\xBB\xBF" + kBody, kUtf8},
        EncodingCase{"Utf8MarkAndUtf8",
                     "\xEF\xBB\xBF" + Declared("<?xml version=\"1.0\" encoding=\"utf8\"?>"), kUtf8},
        EncodingCase{"Utf8MarkAndAscii",
                     "\xEF\xBB\xBF" + Declared("<?xml version=\"1.0\" encoding=\"US-ASCII\"?>"),
                     kUnknown},
        EncodingCase{"Utf8MarkAndShiftJis",
                     "\xEF\xBB\xBF" + Declared("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>"),
                     kUnknown},
        EncodingCase{"Utf8MarkAndUtf16",
                     "\xEF\xBB\xBF" + Declared("<?xml version=\"1.0\" encoding=\"UTF-16\"?>"),
                     kUnknown},
        EncodingCase{"Utf16LittleEndianMark", std::string("\xFF\xFE<\0m\0", 6), kUtf16Le},
        EncodingCase{"Utf16BigEndianMark", std::string("\xFE\xFF\0<\0m", 6), kUtf16Be},
        EncodingCase{"Utf16MarkAndUtf16", "\xFF\xFE" + Wide("<?xml encoding='utf-16'?>", false),
                     kUtf16Le},
        EncodingCase{"Utf16MarkAndUtf8", "\xFE\xFF" + Wide("<?xml encoding='UTF-8'?>", true),
                     kUnknown},
        EncodingCase{"Utf16MarkAndLatin1",
                     "\xFF\xFE" + Wide("<?xml encoding='ISO-8859-1'?>", false), kUnknown},
        // With a mark the stream is UTF-16; "UTF-16LE" would make the mark a character.
        EncodingCase{"Utf16MarkAndItsByteOrder",
                     "\xFF\xFE" + Wide("<?xml encoding='UTF-16LE'?>", false), kUnknown},
        EncodingCase{"Utf16MarkAndMalformedDeclaration",
                     "\xFF\xFE" + Wide("<?xml encoding=UTF-16?>", false), kUnknown},
        EncodingCase{"Utf16LittleEndianWithoutMark", Wide("<?xml encoding='UTF-16'?>", false),
                     kUtf16Le},
        EncodingCase{"Utf16WithoutMarkAndItsByteOrder", Wide("<?xml encoding='utf-16be'?>", true),
                     kUtf16Be},
        EncodingCase{"Utf16WithoutMarkAndTheOtherOrder", Wide("<?xml encoding='UTF-16BE'?>", false),
                     kUnknown},
        EncodingCase{"Utf16WithoutMarkAndShiftJis", Wide("<?xml encoding='SJIS'?>", false),
                     kUnknown},
        EncodingCase{"Utf16BigEndianWithoutMark", std::string("\0<\0m", 4), kUtf16Be},
        EncodingCase{"Ucs4LittleEndian", std::string("<\0\0\0m\0\0\0", 8), kUnknown},
        EncodingCase{"Ucs4Mark", std::string("\xFF\xFE\0\0<\0\0\0", 8), kUnknown}),
    [](const testing::TestParamInfo<EncodingCase>& info) { return std::string(info.param.name); });

TEST(CodePageOfEncodingName, KnowsTheTableOnlyAndFoldsAsciiCaseOnly) {
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("UTF-8"), 65001u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("Windows-31J"), 932u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("ISO-8859-15"), 28605u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("EUC-JP"), 20932u);
  // Zero does not always mean an unknown name: UTF-16 and US-ASCII have forms of their own instead
  // of a code page, and FindDocumentEncoding accepts both where the bytes agree.
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("utf-16"), 0u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("us-ascii"), 0u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("windows-874"), 0u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("utf-8 "), 0u);
  EXPECT_EQ(morwick::config::CodePageOfEncodingName(""), 0u);
  // U+017F (long s) folds to "s" under Unicode case folding.
  EXPECT_EQ(morwick::config::CodePageOfEncodingName("\xC5\xBFjis"), 0u);
}

TEST(IsWholeUtf16, PairsEverySurrogateAndTakesWholeUnits) {
  struct Units {
    std::string bytes;  // little-endian
    bool whole;
  };
  // Each unit is written low byte first: 3D D8 00 DE reads as D83D DE00, a high and a low
  // surrogate that together make U+1F600. Some literals are split in two because a hex escape
  // takes in every hex digit that follows, so an A right after D8 would become part of it.
  const Units cases[] = {
      {std::string("A\0B\0", 4), true},
      {std::string("=\xD8\0\xDE", 4), true},  // U+1F600
      {std::string("A\0B", 3), false},        // an odd byte at the end
      {std::string("A\0\0\xD8", 4), false},   // a high surrogate at the end
      {std::string("\0\xD8"
                   "A\0",
                   4),
       false},                                        // a high surrogate before a character
      {std::string("\0\xD8\0\xD8\0\xDC", 6), false},  // two high surrogates
      {std::string("A\0\0\xDC", 4), false},           // a low surrogate alone
      {std::string("\0\xDC\0\xD8", 4), false},        // the pair in the wrong order
      {std::string("\xFF\xFE"
                   "A\0",
                   4),
       true},  // the mark is a character
  };
  for (const Units& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(morwick::config::IsWholeUtf16(Bytes(c.bytes), c.bytes.size(), false), c.whole);
    std::string swapped = c.bytes;
    // Swapping each pair runs the same cases big-endian. The bound i + 1 < size leaves an odd last
    // byte where it is, so A 00 B becomes 00 A B and still ends in half a unit.
    for (std::size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    EXPECT_EQ(morwick::config::IsWholeUtf16(Bytes(swapped), swapped.size(), true), c.whole);
  }
  // The byte order matters: 0x00D8 is a letter, 0xD800 a surrogate.
  const std::string letter("\xD8\0", 2);
  // Read big-endian, D8 00 is the unit D800, a high surrogate with nothing after it. A check that
  // ignored the flag would fail one of these two lines.
  EXPECT_FALSE(morwick::config::IsWholeUtf16(Bytes(letter), 2, true));
  EXPECT_TRUE(morwick::config::IsWholeUtf16(Bytes(letter), 2, false));
}

// What the platform's converter was asked, and what it answers.
struct Decoder {
  // Static members let Decode be handed over as a plain function, with no object to carry its
  // state. They outlive each test, so without Reset a test would start from an earlier test's call
  // count.
  static inline std::uint32_t codePage = 0;
  static inline std::string bytes;
  static inline bool answer = true;
  static inline int calls = 0;

  static bool Decode(std::uint32_t page, const std::uint8_t* data, std::size_t size) {
    ++calls;
    codePage = page;
    bytes.assign(reinterpret_cast<const char*>(data), size);
    return answer;
  }
  static void Reset(bool next) {
    codePage = 0;
    bytes.clear();
    answer = next;
    calls = 0;
  }
};

bool DecodesWhole(std::string_view text) {
  return morwick::config::DecodesWhole(Bytes(text), text.size(), Decoder::Decode);
}

TEST(DecodesWhole, HandsTheWholeFileToTheDeclaredCodePage) {
  // The bytes after the document element are decoded too.
  const std::string shiftJis =
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><morwick/>\n\x81\x20\n";
  // Trying both answers shows that the converter's verdict is passed on unchanged. The fake does
  // not judge the bytes; comparing what it recorded shows that the tail after the root element
  // reached it.
  for (bool answer : {true, false}) {
    Decoder::Reset(answer);
    EXPECT_EQ(DecodesWhole(shiftJis), answer);
    EXPECT_EQ(Decoder::calls, 1);
    EXPECT_EQ(Decoder::codePage, 932u);
    EXPECT_EQ(Decoder::bytes, shiftJis);
  }
}

// UTF-8 is held to one rule on both builds: the well-formed sequences of the Unicode standard.
TEST(DecodesWhole, ChecksUtf8Itself) {
  // This converter would refuse everything, so an accepted case can only have been judged by the
  // code's own check.
  Decoder::Reset(false);
  // The second row reaches the upper limit: F4 8F BF BF is U+10FFFF, while the refused F4 90 80 80
  // would be U+110000. E0 80 AF carries the value 2F, which fits in one byte, and ED A0 80 carries
  // D800. Telling lead bytes from trail bytes is not enough to refuse these; the range allowed for
  // the second byte depends on the lead.
  const std::pair<std::string, bool> cases[] = {
      {"<morwick/>\n", true},
      {"\xEF\xBB\xBF<morwick a=\"\xC3\xA9\xE9\x9B\xBB\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF\"/>", true},
      {"<morwick/>\xC3", false},              // cut off by the end
      {"<morwick/>\xC0\xAF", false},          // an overlong "/"
      {"<morwick/>\xE0\x80\xAF", false},      // overlong in three bytes
      {"<morwick/>\xED\xA0\x80", false},      // a surrogate
      {"<morwick/>\xF4\x90\x80\x80", false},  // above U+10FFFF
      {"<morwick/>\xF5\x80\x80\x80", false},
      {"<morwick/>\x80", false},      // a trail byte alone
      {"<morwick/>\xE9\x9B", false},  // a sequence cut short
      {"<morwick/>\xE9\x9B\x41", false},
  };
  for (const auto& [text, whole] : cases) {
    EXPECT_EQ(DecodesWhole(text), whole) << testing::PrintToString(text);
  }
  EXPECT_EQ(Decoder::calls, 0);
}

TEST(DecodesWhole, ChecksUtf16AndAsciiItselfAndRefusesWhatItCannotCheck) {
  // Answering true makes each refusal below the code's own, and the zero call count at the end
  // shows the same for the accepted texts.
  Decoder::Reset(true);
  EXPECT_TRUE(DecodesWhole(std::string("\xFF\xFE<\0m\0/\0>\0", 10)));
  EXPECT_FALSE(DecodesWhole(std::string("\xFF\xFE<\0m\0/\0>\0\n", 11)));
  EXPECT_FALSE(DecodesWhole(std::string("\xFE\xFF\0<\0m\0/\0>\xD8\0", 12)));
  const std::string ascii = "<?xml version=\"1.0\" encoding=\"ascii\"?><morwick/>\n";
  EXPECT_TRUE(DecodesWhole(ascii));
  EXPECT_FALSE(DecodesWhole(ascii + "\xE9"));
  EXPECT_FALSE(DecodesWhole("<?xml version=\"1.0\" encoding=\"x-no-such\"?><morwick/>"));
  EXPECT_FALSE(DecodesWhole(std::string("<\0\0\0m\0\0\0", 8)));
  EXPECT_FALSE(DecodesWhole(""));
  EXPECT_EQ(Decoder::calls, 0);
}

// A NUL is no XML character: a document that holds one is refused in every form, the converter
// agreeing to the rest. Zero bytes inside UTF-16 units are no NUL.
TEST(DecodesWhole, RefusesANulInEveryForm) {
  Decoder::Reset(true);
  // The length of 4 keeps the NUL and the text behind it, so the rows using this have a NUL in
  // mid-text; the second row covers a NUL as the last byte.
  const std::string nulAfter("\n\0<x", 4);
  const std::string refused[] = {
      "<morwick/>" + nulAfter,
      std::string("<morwick/>\0", 11),
      "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><morwick/>" + nulAfter,
      "<?xml version=\"1.0\" encoding=\"ascii\"?><morwick/>" + nulAfter,
      std::string("\xFF\xFE<\0m\0/\0>\0\0\0<\0", 14),
      std::string("\xFE\xFF\0<\0m\0/\0>\0\0\0<", 14),
      std::string("<\0m\0/\0>\0\0\0", 10),
  };
  for (const std::string& text : refused) {
    EXPECT_FALSE(DecodesWhole(text)) << testing::PrintToString(text);
  }
  // Zeros have to be judged by unit. This text holds 3C 00 00 4E: two zero bytes in a row, but one
  // ends the unit 003C and the other starts 4E00. The big-endian text has the same overlap between
  // 4E00 and 002F. A search for adjacent zeros that ignored alignment would refuse both.
  EXPECT_TRUE(DecodesWhole(std::string("\xFF\xFE<\0\0\x4E/\0>\0", 10)));
  EXPECT_TRUE(DecodesWhole(std::string("\xFE\xFF\0<\x4E\0\0/\0>", 10)));
}

}  // namespace
