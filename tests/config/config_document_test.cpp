#include "config/config_document.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Classes = std::vector<std::u16string>;

// Starts from an empty list, so the result is exactly what this one call appended. The length
// comes from the view, not from a terminator, so NUL bytes inside a document reach the reader.
Classes Read(std::string_view bytes) {
  Classes classes;
  morwick::config::AppendDoNotSuspendClasses(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                             bytes.size(), classes);
  return classes;
}

// Writes each unit on its own and adds no byte order mark; callers put FF FE or FE FF in front
// when they want one. U+96FB becomes FB 96 in little-endian order and 96 FB in big-endian.
// Surrogates are not paired or checked, which lets the failure table build text with a lone one.
std::string Utf16Bytes(std::u16string_view text, bool big_endian) {
  std::string bytes;
  for (char16_t unit : text) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    bytes += big_endian ? high : low;
    bytes += big_endian ? low : high;
  }
  return bytes;
}

// A document whose list holds `entries` and whose DOCTYPE holds `declarations`.
std::string WithEntries(std::string_view declarations, std::string_view entries) {
  std::string document;
  // Without declarations there is no DOCTYPE at all. Callers rely on this when they put their own
  // DOCTYPE or an XML declaration in front, since a document may have just one DOCTYPE and the XML
  // declaration must come first.
  if (!declarations.empty()) {
    document += "<!DOCTYPE morwick [";
    document += declarations;
    document += "]>";
  }
  document += "<morwick><donotsuspend>";
  document += entries;
  document += "</donotsuspend></morwick>";
  return document;
}

// One table row. The document is a std::string because some rows hold NUL bytes, which a plain C
// string would cut short. UnreadableDocument does not look at the expected list, so its rows leave
// it empty.
struct Case {
  const char* name;
  std::string document;
  Classes expected;
};

// The row's name becomes part of the test's name, so it must be unique within its table and made
// of letters, digits and underscores, or GoogleTest rejects it.
std::string CaseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}
// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in place
// of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class DocumentLayout : public testing::TestWithParam<Case> {};

// Compares whole vectors, so a missing, extra or reordered name fails, and so does an empty name
// that was dropped.
TEST_P(DocumentLayout, YieldsTheClassesTheRulesGive) {
  EXPECT_EQ(Read(GetParam().document), GetParam().expected);
}

// The first list element decides, even when it is empty: a second list is not read. List and entry
// names match in any ASCII case, but the document element and the classname attribute must match
// exactly. An entry without that attribute still counts and gives an empty name. In
// ValueTakenAsDelivered a literal tab or newline in a value turns into a space, as XML attribute
// normalization demands, while the same characters written as &#9; and &#10; survive.
INSTANTIATE_TEST_SUITE_P(
    Rules, DocumentLayout,
    testing::Values(
        Case{"EntriesInDocumentOrder",
             "<morwick><donotsuspend><app classname=\"A\"/><app classname=\"B\"/>"
             "</donotsuspend></morwick>",
             {u"A", u"B"}},
        Case{"DuplicatesStay",
             WithEntries("", R"(<app classname="A"/><app classname="B"/>)"
                             R"(<app classname="A"/>)"),
             {u"A", u"B", u"A"}},
        Case{"SecondListNotRead",
             R"(<morwick><donotsuspend><app classname="A"/><app classname="B"/></donotsuspend>)"
             R"(<donotsuspend><app classname="C"/></donotsuspend></morwick>)",
             {u"A", u"B"}},
        Case{"EmptyFirstListEndsReading",
             R"(<morwick><donotsuspend/><donotsuspend><app classname="A"/></donotsuspend>)"
             "</morwick>",
             {}},
        Case{"FirstListWithoutEntriesEndsReading",
             "<morwick><donotsuspend> <!-- none --> <other/> </donotsuspend>"
             R"(<donotsuspend><app classname="A"/></donotsuspend></morwick>)",
             {}},
        Case{"DocumentElementCaseDiffers",
             R"(<Morwick><donotsuspend><app classname="A"/></donotsuspend></Morwick>)",
             {}},
        Case{"DocumentElementOtherName",
             R"(<config><donotsuspend><app classname="A"/></donotsuspend></config>)",
             {}},
        Case{"DocumentElementPrefixed",
             R"(<m:morwick xmlns:m="urn:m"><donotsuspend><app classname="A"/></donotsuspend>)"
             "</m:morwick>",
             {}},
        Case{"DefaultNamespaceLeavesNamesAlone",
             R"(<morwick xmlns="urn:m"><donotsuspend><app classname="A"/></donotsuspend>)"
             "</morwick>",
             {u"A"}},
        Case{"DocumentElementWithoutChildren", "<morwick/>", {}},
        Case{"NoListElement", R"(<morwick><app classname="A"/><other/></morwick>)", {}},
        Case{"ListAndEntryNamesIgnoreAsciiCase",
             R"(<morwick><DoNotSuspend><APP classname="A"/><aPp classname="B"/></DoNotSuspend>)"
             "</morwick>",
             {u"A", u"B"}},
        // U+017F (long s) folds to "s" under Unicode case folding, U+FF41.. are full-width.
        Case{"NonAsciiLookalikesAreOtherNames",
             "<morwick><donot\xC5\xBFuspend><app classname=\"N\"/></donot\xC5\xBFuspend>"
             "<donotsuspend><\xEF\xBD\x81pp classname=\"N\"/><app classname=\"A\"/>"
             "</donotsuspend></morwick>",
             {u"A"}},
        Case{"ChildrenBeforeListPassedOver",
             "<morwick>text<!-- c --><?donotsuspend x?><donotsuspendx/>"
             R"(<group><donotsuspend><app classname="N"/></donotsuspend></group>)"
             R"(<donotsuspend><app classname="A"/></donotsuspend></morwick>)",
             {u"A"}},
        Case{"OtherChildrenOfListPassedOver",
             WithEntries("", R"(<app classname="A"/><!-- c --><?app classname="P"?>)"
                             R"(<other classname="O"/><![CDATA[<app classname="C"/>]]>text)"
                             R"(<x:app xmlns:x="urn:x" classname="X"/><app classname="B"/>)"),
             {u"A", u"B"}},
        Case{"NestedEntriesNotSeen",
             WithEntries("", R"(<group><app classname="N"/></group><app classname="A">)"
                             R"(<app classname="M"/></app>)"),
             {u"A"}},
        Case{"ListNotDirectChildNotRead",
             R"(<morwick><x><donotsuspend><app classname="N"/></donotsuspend></x></morwick>)",
             {}},
        Case{"ListAttributesIgnored",
             R"(<morwick><donotsuspend classname="L"><app classname="A"/></donotsuspend>)"
             "</morwick>",
             {u"A"}},
        Case{"OtherAttributesIgnored",
             WithEntries("", R"(<app id="1" classname="A" ClassName="B" extra="z"/>)"),
             {u"A"}},
        Case{"MissingClassNameGivesEmptyName",
             WithEntries("", R"(<app/><app ClassName="A"/><app CLASSNAME="B"/>)"
                             R"(<app xmlns:p="urn:p" p:classname="C"/><app classname=""/>)"),
             {u"", u"", u"", u"", u""}},
        Case{"ValueTakenAsDelivered",
             WithEntries("",
                         "<app classname=\"  A B  \"/><app classname=\"a\tb\nc\"/>"
                         R"(<app classname="a&#9;b&#10;c"/>)"
                         R"(<app classname="&amp;&lt;&gt;&quot;&apos;"/>)"),
             {u"  A B  ", u"a b c", u"a\tb\nc", u"&<>\"'"}},
        Case{"CharactersOutsideTheBmp",
             WithEntries("",
                         "<app classname=\"\xF0\x9F\x98\x80x\"/>"
                         R"(<app classname="&#x1F600;&#x10FFFF;"/>)"),
             {u"\U0001F600x", u"\U0001F600\U0010FFFF"}},
        Case{"ByteOrderMarkAndDeclaration",
             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
             "<morwick>\n  <donotsuspend>\n    <app classname=\"\xE9\x9B\xBB\"/>\n"
             "  </donotsuspend>\n</morwick>\n",
             {u"\u96FB"}}),
    CaseName);

// Documents that must be refused as a whole, even where a complete list stands before the fault.
class UnreadableDocument : public testing::TestWithParam<Case> {};

// The list holds a name beforehand, so the comparison catches both a partial append and a list
// that was cleared on failure.
TEST_P(UnreadableDocument, AppendsNothing) {
  Classes classes{u"Before"};
  const std::string& document = GetParam().document;
  morwick::config::AppendDoNotSuspendClasses(reinterpret_cast<const std::uint8_t*>(document.data()),
                                             document.size(), classes);
  EXPECT_EQ(classes, Classes{u"Before"});
}

INSTANTIATE_TEST_SUITE_P(
    Failures, UnreadableDocument,
    testing::Values(
        Case{"Empty", "", {}}, Case{"BlanksOnly", " \n\t", {}}, Case{"NotXml", "hello", {}},
        Case{"UnclosedDocumentElement",
             R"(<morwick><donotsuspend><app classname="A"/></donotsuspend>)",
             {}},
        Case{"MismatchedTags",
             R"(<morwick><donotsuspend><app classname="A"/></DoNotSuspend></morwick>)",
             {}},
        Case{
            "GarbageAfterDocumentElement", WithEntries("", R"(<app classname="A"/>)") + "<x/>", {}},
        Case{"UnquotedAttribute", WithEntries("", "<app classname=A/>"), {}},
        Case{"DuplicateAttribute", WithEntries("", R"(<app classname="A" classname="B"/>)"), {}},
        Case{"UndeclaredPrefix", WithEntries("", R"(<app classname="A"/><y:app/>)"), {}},
        Case{"UndeclaredPrefixOfAnOtherAttribute",
             WithEntries("", R"(<app y:foo="1" classname="A"/>)"),
             {}},
        Case{"PrefixDeclaredEmpty", WithEntries("", R"(<app xmlns:q="" classname="A"/>)"), {}},
        Case{"InvalidUtf8", WithEntries("", "<app classname=\"A\xC3\x28\"/>"), {}},
        Case{"NulByte", WithEntries("", std::string("<app classname=\"A\0B\"/>", 22)), {}},
        Case{"UndeclaredEntity", WithEntries("", R"(<app classname="a&nothere;b"/>)"), {}},
        // With an external DTD the parser only warns, but the entity is not known here.
        Case{"EntityOnlyAnExternalDtdCouldDeclare",
             "<!DOCTYPE morwick SYSTEM \"morwick.dtd\">" +
                 WithEntries("", R"(<app classname="A"/><app classname="a&nothere;b"/>)"),
             {}},
        Case{"UndeclaredEntityInContent",
             "<!DOCTYPE morwick SYSTEM \"morwick.dtd\">" +
                 WithEntries("", R"(&nothere;<app classname="A"/>)"),
             {}},
        Case{"EntityLoop",
             WithEntries(R"(<!ENTITY a "&b;"><!ENTITY b "&a;">)", R"(<app classname="&a;"/>)"),
             {}},
        Case{"LessThanFromEntityInValue",
             WithEntries(R"(<!ENTITY lt2 "&#60;">)", R"(<app classname="&lt2;"/>)"),
             {}},
        Case{"UnknownEncoding",
             "<?xml version=\"1.0\" encoding=\"x-no-such\"?>" +
                 WithEntries("", R"(<app classname="A"/>)"),
             {}},
        // The C library converts these, the encoding table names none of them.
        Case{"EncodingOutsideTheTable",
             "<?xml version=\"1.0\" encoding=\"windows-874\"?>" +
                 WithEntries("", R"(<app classname="A"/>)"),
             {}},
        Case{"Utf8MarkContradictedByTheDeclaration",
             "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"US-ASCII\"?>" +
                 WithEntries("", R"(<app classname="A"/>)"),
             {}},
        Case{"Utf16MarkContradictedByTheDeclaration",
             "\xFF\xFE" + Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-8\"?><morwick>"
                                     u"<donotsuspend><app classname=\"A\"/></donotsuspend>"
                                     u"</morwick>",
                                     false),
             {}},
        Case{"BytesInvalidInDeclaredEncoding",
             "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" +
                 WithEntries("", "<app classname=\"A\x81\x20\"/>"),
             {}},
        // After the document element, bytes that do not decode are refused in every encoding,
        // as they are in UTF-8 (GarbageAfterDocumentElement, InvalidUtf8).
        Case{"ShiftJisUndecodableAfterDocumentElement",
             "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" +
                 WithEntries("", R"(<app classname="A"/>)") + "\n\x81\x20\n",
             {}},
        Case{"ShiftJisCutAtTheEnd",
             "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>" +
                 WithEntries("", R"(<app classname="A"/>)") + "\n\x81",
             {}},
        Case{"Utf16UnpairedSurrogateAfterDocumentElement",
             "\xFF\xFE" + Utf16Bytes(u"<morwick><donotsuspend><app classname=\"A\"/>"
                                     u"</donotsuspend></morwick>\n\xD800"
                                     u"A\n",
                                     false),
             {}},
        Case{"Utf16HighSurrogateAtTheEnd",
             "\xFE\xFF" + Utf16Bytes(u"<morwick><donotsuspend><app classname=\"A\"/>"
                                     u"</donotsuspend></morwick>\n\xD800",
                                     true),
             {}},
        // A NUL is no XML character anywhere; the parser takes one after the document
        // element for the end of the text and would read the list before it.
        Case{"NulAfterDocumentElement",
             WithEntries("", R"(<app classname="A"/>)") + std::string("\n\0<x", 4),
             {}},
        Case{"NulAtTheEnd", WithEntries("", R"(<app classname="A"/>)") + std::string(1, '\0'), {}},
        Case{"Utf16NulAfterDocumentElement",
             "\xFF\xFE" + Utf16Bytes(std::u16string(u"<morwick><donotsuspend><app classname=\"A\"/>"
                                                    u"</donotsuspend></morwick>\n") +
                                         u'\0' + u"<x",
                                     false),
             {}},
        Case{"Utf16OddByteAtTheEnd",
             "\xFF\xFE" +
                 Utf16Bytes(u"<morwick><donotsuspend><app classname=\"A\"/>"
                            u"</donotsuspend></morwick>\n",
                            false) +
                 "\n",
             {}}),
    CaseName);

// Names already present stay in front, the empty one included, and the new name goes at the end.
TEST(AppendDoNotSuspendClasses, KeepsEntriesAlreadyInTheList) {
  Classes classes{u"Earlier", u""};
  const std::string document = WithEntries("", R"(<app classname="A"/>)");
  morwick::config::AppendDoNotSuspendClasses(reinterpret_cast<const std::uint8_t*>(document.data()),
                                             document.size(), classes);
  EXPECT_EQ(classes, (Classes{u"Earlier", u"", u"A"}));
}

// A null pointer with length zero is valid input and leaves the list as it was.
TEST(AppendDoNotSuspendClasses, NullBytesAppendNothing) {
  Classes classes;
  morwick::config::AppendDoNotSuspendClasses(nullptr, 0, classes);
  EXPECT_TRUE(classes.empty());
}

// The results are ignored here because only the output matters. The four documents fail in
// different ways: undecodable bytes in a value, an element left open, an undeclared entity
// together with an undeclared prefix, and undecodable bytes after the document element.
TEST(AppendDoNotSuspendClasses, PrintsNothingForBrokenDocuments) {
  // Capture redirects stderr for the whole process until GetCapturedStderr ends it, so the two
  // calls must stay paired and all reads must come between them.
  testing::internal::CaptureStderr();
  Read("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><morwick a=\"\x85\x40\xFF\xFF\"/>");
  Read("<morwick><donotsuspend>");
  Read(WithEntries("", R"(<app classname="&nothere;"/><y:app/>)"));
  Read("<?xml version=\"1.0\" encoding=\"Shift_JIS\"?><morwick/>\x81\x20");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Entity references in attribute values read as their replacement text; references in content
// stay references, so entries come only from elements written in the document itself.
TEST(AppendDoNotSuspendClasses, InternalEntities) {
  // Entities may refer to one another: w takes in v and becomes "xAcmey". The lt entity is escaped
  // twice, so its declaration leaves "&#60;", which becomes "<" only when the value is read;
  // escaped once, it would be refused as in LessThanFromEntityInValue.
  const char* declarations =
      R"(<!ENTITY v "Acme"><!ENTITY w "x&v;y"><!ENTITY e "">)"
      R"(<!ENTITY lt "&#38;#60;"><!ENTITY smile "&#x1F600;">)"
      R"(<!ENTITY list "<donotsuspend><app classname='FromEntity'/></donotsuspend>">)"
      R"(<!ENTITY entry "<app classname='FromEntity'/>">)";
  // The first value joins "xAcmey", the literal "Dialer" and the empty e into "xAcmeyDialer". The
  // entry inside &entry; adds no name, because that reference stands in content.
  EXPECT_EQ(Read(WithEntries(declarations, R"(&entry;<app classname="&w;Dialer&e;"/>)"
                                           R"(<app classname="&lt;&smile;"/>)")),
            (Classes{u"xAcmeyDialer", u"<\U0001F600"}));

  std::string in_content = WithEntries(declarations, R"(<app classname="A"/>)");
  in_content.insert(in_content.find("<donotsuspend>"), "&list;");
  EXPECT_EQ(Read(in_content), Classes{u"A"});
}

// Declares the entity t, which the entries below refer to as &t;. Each x is one UTF-16 unit, and
// the tail adds whatever it expands to, so a tail of "&#x1F600;" adds two units rather than nine.
std::string EntityOfLength(std::size_t units, std::string_view tail = "") {
  return "<!ENTITY t \"" + std::string(units, 'x') + std::string(tail) + "\">";
}

// Entity text is bounded per value so that a short declaration cannot cost its whole expansion
// once per entry; literal text costs the file its own size and is not bounded.
TEST(AppendDoNotSuspendClasses, BoundsTextTakenFromEntities) {
  const std::string entries = R"(<app classname="&t;"/><app classname="B"/>)";
  EXPECT_EQ(Read(WithEntries(EntityOfLength(256), entries)),
            (Classes{std::u16string(256, u'x'), u"B"}));
  EXPECT_EQ(Read(WithEntries(EntityOfLength(257), entries)), (Classes{u"", u"B"}));
  // A character outside the BMP takes two units.
  EXPECT_EQ(Read(WithEntries(EntityOfLength(254, "&#x1F600;"), entries)),
            (Classes{std::u16string(254, u'x') + u"\U0001F600", u"B"}));
  EXPECT_EQ(Read(WithEntries(EntityOfLength(255, "&#x1F600;"), entries)), (Classes{u"", u"B"}));
  // The bound is on the whole value's entity text, over several references.
  EXPECT_EQ(Read(WithEntries(EntityOfLength(200), R"(<app classname="&t;&t;"/>)")), Classes{u""});

  // The predefined entities are one character each, as the file's own text.
  std::string amps;
  for (int i = 0; i < 300; ++i) amps += "&amp;";
  EXPECT_EQ(Read(WithEntries("", "<app classname=\"" + amps + "\"/>")),
            Classes{std::u16string(300, u'&')});

  const std::string literal(60000, 'y');
  EXPECT_EQ(Read(WithEntries("", "<app classname=\"" + literal + "\"/>")),
            Classes{std::u16string(literal.begin(), literal.end())});
}

// `levels` entities, each made of ten references to the one below.
std::string Laughs(int levels, std::string_view leaf) {
  // The leaf is l0, and each level multiplies its text by ten: with the leaf "lol", l1 is 30
  // characters, l2 is 300, and l9 would be three thousand million.
  std::string declarations = "<!ENTITY l0 \"" + std::string(leaf) + "\">";
  for (int level = 1; level <= levels; ++level) {
    declarations += "<!ENTITY l" + std::to_string(level) + " \"";
    for (int i = 0; i < 10; ++i) declarations += "&l" + std::to_string(level - 1) + ";";
    declarations += "\">";
  }
  return declarations;
}

TEST(AppendDoNotSuspendClasses, EntityExpansionStaysSmall) {
  const auto start = std::chrono::steady_clock::now();

  // The parser refuses the classic file outright, in content and in values.
  EXPECT_EQ(Read(WithEntries(Laughs(9, "lol"), "&l9;<app classname=\"A\"/>")), Classes{});
  EXPECT_EQ(Read(WithEntries(Laughs(9, "lol"), "<app classname=\"&l9;\"/>")), Classes{});
  // A small one it lets through: 300 characters are over the bound, 30 are not.
  std::u16string thirty;
  for (int i = 0; i < 10; ++i) thirty += u"lol";
  EXPECT_EQ(
      Read(WithEntries(Laughs(2, "lol"), R"(<app classname="&l2;"/><app classname="&l1;"/>)")),
      (Classes{u"", thirty}));
  // Empty leaves add no text but a thousand references.
  EXPECT_EQ(Read(WithEntries(Laughs(3, ""), R"(<app classname="&l3;"/><app classname="B"/>)")),
            (Classes{u"", u"B"}));

  // One large entity named by every entry costs the bound per entry, not the entity's size.
  std::string entries;
  for (std::size_t i = 0; i < 600; ++i) entries += R"(<app classname="&t;"/>)";
  const Classes many = Read(WithEntries(EntityOfLength(50000), entries));
  EXPECT_EQ(many.size(), 600u);
  EXPECT_TRUE(std::all_of(many.begin(), many.end(), [](const auto& name) { return name.empty(); }));

  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
}

// A document of exactly `size` bytes: `entries` in the list, padded with a comment.
std::string OfSize(std::size_t size, std::string_view entries = R"(<app classname="A"/>)") {
  std::string document = WithEntries("", entries);
  const std::string open = "<!--", close = "-->";
  // The sizes are unsigned, so the subtraction below would wrap to a huge padding if the document
  // did not fit. Such a request returns the unpadded document, longer than asked for. With the
  // default entry the document has 68 bytes and the comment marks 7, so 75 is the smallest size
  // that can be met exactly.
  if (size < document.size() + open.size() + close.size()) return document;
  // The padding goes in front, which XML allows here because the document has no XML declaration.
  return open + std::string(size - document.size() - open.size() - close.size(), 'c') + close +
         document;
}

// `count` attributes with distinct names, each ` aN="value"`.
std::string Attributes(std::size_t count, std::string_view prefix = "a",
                       std::string_view value = "") {
  // Every attribute brings its own leading space, so the text can follow a tag name or another
  // attribute directly: two of them give a0 and a1, both empty. The number keeps names distinct,
  // since a repeated name would make the document malformed and hide the limit being tested.
  std::string text;
  for (std::size_t i = 0; i < count; ++i) {
    text += " ";
    text += prefix;
    text += std::to_string(i) + "=\"" + std::string(value) + "\"";
  }
  return text;
}

// The file is a short list: beyond its size the whole document reads as no list, as a malformed
// one does. Within it, every entry counts and other attributes are ignored, however many.
TEST(AppendDoNotSuspendClasses, RefusesOnlyDocumentsBeyondTheSize) {
  EXPECT_EQ(Read(OfSize(morwick::config::kMaxConfigBytes)), Classes{u"A"});
  EXPECT_EQ(Read(OfSize(morwick::config::kMaxConfigBytes + 1)), Classes{});
  // A comment is no exception, however the parser would treat it.
  EXPECT_EQ(Read(WithEntries("", "<!--" + std::string(morwick::config::kMaxConfigBytes, 'c') +
                                     " -->"
                                     R"(<app classname="A"/>)")),
            Classes{});
  // One entry with 120,000 attributes (1.2 MB) is refused from its size alone.
  EXPECT_EQ(Read(WithEntries("", "<app classname=\"A\"" + Attributes(120000) + "/>")), Classes{});

  // The widest elements the size lets through: on the entry, on the document element, after
  // the list, namespace declarations among them.
  const std::string crowded = WithEntries("", "<app classname=\"A\"" + Attributes(7000) + "/>");
  ASSERT_LE(crowded.size(), morwick::config::kMaxConfigBytes);
  EXPECT_EQ(Read(crowded), Classes{u"A"});
  const std::string wideAround = "<morwick" + Attributes(2000) +
                                 Attributes(1000, "xmlns:n", "urn:n") +
                                 "><donotsuspend><app classname=\"A\"/></donotsuspend><late" +
                                 Attributes(2000) + "/></morwick>";
  ASSERT_LE(wideAround.size(), morwick::config::kMaxConfigBytes);
  EXPECT_EQ(Read(wideAround), Classes{u"A"});

  // The longest list: every entry of it, other children passed over.
  const std::string entry = "<app/><!-- x -->";
  const Classes expected((morwick::config::kMaxConfigBytes - 100) / entry.size());
  std::string entries;
  for (std::size_t i = 0; i < expected.size(); ++i) entries += entry;
  EXPECT_GT(expected.size(), 4000u);
  EXPECT_EQ(Read(WithEntries("", entries)), expected);
}

// Documents in encodings other than plain UTF-8, announced by a byte order mark, an XML
// declaration or both.
class Encodings : public testing::TestWithParam<Case> {};

// The expected names are UTF-16 whatever the input was, so each row checks the decoding as well as
// the reading.
TEST_P(Encodings, ReadAsTheDocumentDeclares) {
  EXPECT_EQ(Read(GetParam().document), GetParam().expected);
}

// The declaration names no encoding, so the byte order mark put in front has to settle it. The
// last name lies outside the BMP and travels as a surrogate pair.
const std::u16string kWideDocument =
    u"<?xml version=\"1.0\"?><morwick><donotsuspend><app classname=\"\u96FB\u8A71\"/>"
    u"<app classname=\"\U0001F600\"/></donotsuspend></morwick>";

// Puts the label into the XML declaration and passes the entry bytes through without converting
// them. The caller must supply bytes that suit the label, which is how the Latin1 row can use it
// as well.
std::string ShiftJis(std::string_view label, std::string_view entries) {
  return "<?xml version=\"1.0\" encoding=\"" + std::string(label) + "\"?>" +
         WithEntries("", entries);
}

// 0x93 0x64 0x98 0x62: the two characters of "telephone"; 0x95 0x5C ends in the byte of a
// backslash; 0xB1 is a half-width katakana; 0x81 0x60 is the wave dash of code page 932.
const std::string kJapaneseEntries =
    "<app classname=\"\x93\x64\x98\x62\"/><app classname=\"\x95\x5C\xB1\"/>"
    "<app classname=\"a\\b~c\x81\x60\"/>";
// The byte 5C is part of U+8868 when it follows 95, but stands for a backslash on its own. The
// pair 81 60 must give U+FF5E, the code page 932 mapping, where a strict Shift_JIS table gives
// U+301C. All three labels in the table below have to agree on this.
const Classes kJapaneseClasses{u"\u96FB\u8A71", u"\u8868\uFF71", u"a\\b~c\uFF5E"};

// White space after the document element is accepted in Shift_JIS and UTF-16 alike, in contrast to
// the undecodable tails that UnreadableDocument expects to be refused.
INSTANTIATE_TEST_SUITE_P(
    Declared, Encodings,
    testing::Values(
        Case{"Utf16LittleEndianWithBom",
             "\xFF\xFE" + Utf16Bytes(kWideDocument, false),
             {u"\u96FB\u8A71", u"\U0001F600"}},
        Case{"Utf16BigEndianWithBom",
             "\xFE\xFF" + Utf16Bytes(kWideDocument, true),
             {u"\u96FB\u8A71", u"\U0001F600"}},
        Case{"Utf16WithoutBomButDeclared",
             Utf16Bytes(u"<?xml version=\"1.0\" encoding=\"UTF-16\"?><morwick><donotsuspend>"
                        u"<app classname=\"\u96FB\"/></donotsuspend></morwick>",
                        false),
             {u"\u96FB"}},
        Case{"ShiftJis", ShiftJis("Shift_JIS", kJapaneseEntries), kJapaneseClasses},
        Case{"ShiftJisOtherLabel", ShiftJis("sjis", kJapaneseEntries), kJapaneseClasses},
        Case{"CodePage932", ShiftJis("windows-31j", kJapaneseEntries), kJapaneseClasses},
        Case{"Latin1", ShiftJis("ISO-8859-1", "<app classname=\"Caf\xE9\"/>"), {u"Caf\u00E9"}},
        Case{"ShiftJisWhiteSpaceAfterDocumentElement",
             ShiftJis("Shift_JIS", kJapaneseEntries) + "\r\n\t \n", kJapaneseClasses},
        Case{"Utf16WhiteSpaceAfterDocumentElement",
             "\xFF\xFE" + Utf16Bytes(kWideDocument + u"\r\n  \n", false),
             {u"\u96FB\u8A71", u"\U0001F600"}}),
    CaseName);

// Every encoding of the table reads, each through the converter of its own code page; a name
// the table lacks is refused although the C library could convert it.
TEST(AppendDoNotSuspendClasses, ReadsEveryEncodingOfTheTable) {
  for (const char* name :
       {"UTF-8",        "utf8",         "US-ASCII",     "ascii",        "Shift_JIS",
        "windows-31j",  "EUC-JP",       "ISO-8859-1",   "latin1",       "ISO-8859-2",
        "ISO-8859-3",   "ISO-8859-4",   "ISO-8859-5",   "ISO-8859-6",   "ISO-8859-7",
        "ISO-8859-8",   "ISO-8859-9",   "ISO-8859-13",  "ISO-8859-15",  "windows-1250",
        "windows-1251", "windows-1252", "windows-1253", "windows-1254", "windows-1255",
        "windows-1256", "windows-1257", "windows-1258", "GB2312",       "GBK",
        "Big5",         "EUC-KR",       "KOI8-R",       "KOI8-U"}) {
    EXPECT_EQ(Read(ShiftJis(name, R"(<app classname="A"/>)")), Classes{u"A"}) << name;
  }
  const std::pair<const char*, std::string> characters[] = {
      {"windows-1252", "\x80"}, {"KOI8-R", "\xC1"},       {"Big5", "\xA4\x40"},
      {"EUC-KR", "\xB0\xA1"},   {"GBK", "\xD6\xD0"},      {"EUC-JP", "\xC5\xC5"},
      {"ISO-8859-15", "\xA4"},  {"windows-1251", "\xC0"},
  };
  const std::u16string expected[] = {u"\u20AC", u"\u0430", u"\u4E00", u"\uAC00",
                                     u"\u4E2D", u"\u96FB", u"\u20AC", u"\u0410"};
  for (std::size_t i = 0; i < std::size(characters); ++i) {
    const auto& [name, bytes] = characters[i];
    EXPECT_EQ(Read(ShiftJis(name, "<app classname=\"" + bytes + "\"/>")), Classes{expected[i]})
        << name;
  }
  for (const char* name : {"windows-874", "IBM437", "UTF-7", "ISO-8859-16", "UCS-2", "UTF-16LE",
                           "GB18030", "ISO-2022-JP", "MacRoman"}) {
    EXPECT_EQ(Read(ShiftJis(name, R"(<app classname="A"/>)")), Classes{}) << name;
  }
}

// Nesting and names as deep and long as both readers take them, and one more.
TEST(AppendDoNotSuspendClasses, HoldsTheBoundsOnDepthAndNames) {
  auto nested = [](std::size_t levels) {
    std::string open, close;
    for (std::size_t i = 0; i < levels; ++i) {
      open += "<x>";
      close += "</x>";
    }
    return "<morwick>" + open + close + R"(<donotsuspend><app classname="A"/></donotsuspend>)" +
           "</morwick>";
  };
  EXPECT_EQ(Read(nested(morwick::config::kMaxElementDepth)), Classes{u"A"});
  EXPECT_EQ(Read(nested(morwick::config::kMaxElementDepth + 1)), Classes{});

  const std::string longest(morwick::config::kMaxNameBytes, 'n');
  const std::string entry = R"(<app classname="A"/>)";
  EXPECT_EQ(Read(WithEntries("", "<" + longest + "/>" + entry)), Classes{u"A"});
  EXPECT_EQ(Read(WithEntries("", "<" + longest + "n/>" + entry)), Classes{});
  EXPECT_EQ(Read(WithEntries("", "<app " + longest + "n=\"\" classname=\"A\"/>")), Classes{});
  // The bound is on the whole name, prefix included, although the parser bounds each part.
  const std::string local = longest.substr(2);
  EXPECT_EQ(Read(WithEntries("", "<p:" + local + " xmlns:p=\"urn:p\"/>" + entry)), Classes{u"A"});
  EXPECT_EQ(Read(WithEntries("", "<p:" + local + "n xmlns:p=\"urn:p\"/>" + entry)), Classes{});
  EXPECT_EQ(Read(WithEntries("", "<app p:" + local + "n=\"\" xmlns:p=\"urn:p\"/>" + entry)),
            Classes{});
  EXPECT_EQ(Read(WithEntries("", "<app xmlns:" + local + "nnnn=\"urn:p\"/>" + entry)), Classes{});
  // The bound is in bytes of UTF-8: 16,667 characters of three bytes are beyond it.
  std::string wide;
  for (int i = 0; i < 16667; ++i) wide += "\xE9\x9B\xBB";
  EXPECT_EQ(Read(WithEntries("", "<" + wide + "/>" + entry)), Classes{});
  EXPECT_EQ(Read(WithEntries("", "<" + wide.substr(3) + "/>" + entry)), Classes{u"A"});
}

// Defaults that the internal subset declares are attributes as the file's own are; written
// ones win, and nothing comes from a DTD outside the file (ExternalReferences).
TEST(AppendDoNotSuspendClasses, TakesAttributeDefaultsOfTheInternalSubset) {
  EXPECT_EQ(Read(WithEntries(R"(<!ATTLIST app classname CDATA "Def">)",
                             R"(<app/><app classname="B"/><APP/>)")),
            (Classes{u"Def", u"B", u""}));
  EXPECT_EQ(Read(WithEntries(R"(<!ATTLIST app classname CDATA #FIXED "Fixed">)", "<app/>")),
            Classes{u"Fixed"});
  EXPECT_EQ(
      Read(WithEntries(R"(<!ATTLIST app classname CDATA #IMPLIED other CDATA "x">)", "<app/>")),
      Classes{u""});
  EXPECT_EQ(
      Read(WithEntries(R"(<!ENTITY v "Acme"><!ATTLIST app classname CDATA "&v;!">)", "<app/>")),
      Classes{u"Acme!"});
  // A default repeats itself in every entry: beyond the bound on entity text it is unreadable,
  // while the same text written in the entry is not. A character of two bytes is one unit.
  const std::string bounded(morwick::config::kMaxEntityText - 1, 'd');
  const std::u16string boundedText(bounded.begin(), bounded.end());
  EXPECT_EQ(
      Read(WithEntries("<!ATTLIST app classname CDATA \"" + bounded + "\xC3\xA9\">", "<app/>")),
      Classes{boundedText + u"\u00E9"});
  EXPECT_EQ(Read(WithEntries("<!ATTLIST app classname CDATA \"" + bounded + "dd\">",
                             "<app/><app classname=\"" + bounded + "dd\"/>")),
            (Classes{u"", boundedText + u"dd"}));
}

// A host file that an external reference could name; nothing may read it.
class ExternalReferences : public testing::Test {
 protected:
  // The process id in the folder name keeps test processes that run at the same time out of each
  // other's files.
  void SetUp() override {
    folder_ = std::filesystem::temp_directory_path() /
              ("morwick_config_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(folder_);
    Write("secret.xml", R"(<donotsuspend><app classname="SECRET"/></donotsuspend>)");
    Write("secret.txt", "SECRET");
    // Each declaration would leave a trace if this were loaded: s and q would expand to SECRET,
    // and an entry without a classname would take SECRET as its default.
    Write("secret.dtd", R"(<!ENTITY s "SECRET"><!ATTLIST app classname CDATA "SECRET">)"
                        R"(<!ENTITY % p "<!ENTITY q 'SECRET'>">)");
    // The watch starts after the files are written, since writing them opens them and would
    // already count as a touch. Non-blocking mode lets the later read return at once when there
    // are no events.
    watch_ = inotify_init1(IN_NONBLOCK);
    ASSERT_GE(watch_, 0);
    // Watching the folder also reports opens and reads of the files in it, so one watch covers all
    // three.
    ASSERT_GE(inotify_add_watch(watch_, folder_.c_str(), IN_OPEN | IN_ACCESS), 0);
  }

  // Runs even when an assertion in SetUp failed, so the descriptor may still be -1.
  void TearDown() override {
    if (watch_ >= 0) close(watch_);
    std::filesystem::remove_all(folder_);
  }

  void Write(const std::string& name, std::string_view text) {
    std::ofstream(folder_ / name, std::ios::binary) << text;
  }

  // Url and Path name the same file in two spellings, because a loader may treat a file URL and a
  // bare path differently.
  std::string Url(const std::string& name) const { return "file://" + (folder_ / name).string(); }
  std::string Path(const std::string& name) const { return (folder_ / name).string(); }

  // With no events the non-blocking read returns -1, which counts as untouched. The buffer must
  // have room for at least one event with the longest file name, or the read would fail and look
  // the same. Reading also consumes the events, so a second call could answer differently.
  bool FolderWasTouched() const {
    char events[4096];
    return read(watch_, events, sizeof(events)) > 0;
  }

  std::filesystem::path folder_;
  // Stays -1 until the watch is open.
  int watch_ = -1;
};

TEST_F(ExternalReferences, ReadNothingOutsideTheBytes) {
  for (const std::string& where : {Url("secret.xml"), Path("secret.xml")}) {
    const std::string entity = "<!ENTITY ext SYSTEM \"" + where + "\">";
    SCOPED_TRACE(where);
    // In content the external reference is passed over and the entry beside it is still read.
    EXPECT_EQ(Read(WithEntries(entity, R"(&ext;<app classname="A"/>)")), Classes{u"A"});
    std::string in_content = WithEntries(entity, R"(<app classname="A"/>)");
    // Places the reference just before the list, where the file's own list element would come
    // first and win if it were loaded.
    in_content.insert(in_content.find("<donotsuspend>"), "&ext;");
    EXPECT_EQ(Read(in_content), Classes{u"A"});
    // An external entity in an attribute value is not well-formed.
    EXPECT_EQ(Read(WithEntries(entity, R"(<app classname="&ext;"/>)")), Classes{});
  }
  for (const std::string& where : {Url("secret.dtd"), Path("secret.dtd")}) {
    SCOPED_TRACE(where);
    const std::string doctype = "<!DOCTYPE morwick SYSTEM \"" + where + "\">";
    // The first entry stays empty, which shows that the default value from the DTD was not
    // applied.
    EXPECT_EQ(Read(doctype + WithEntries("", R"(<app/><app classname="A"/>)")),
              (Classes{u"", u"A"}));
    EXPECT_EQ(Read(doctype + WithEntries("", R"(<app classname="&s;"/>)")), Classes{});
    // Two steps would be needed to define q: ext has to load the DTD, and p, declared there, has
    // to be expanded. As neither happens, &q; is unknown and the document is refused.
    const std::string parameter = "<!ENTITY % ext SYSTEM \"" + where + "\"> %ext; %p;";
    EXPECT_EQ(Read(WithEntries(parameter, R"(<app classname="&q;"/><app/>)")), Classes{});
  }
  // An XInclude element is treated as any other child of the list: skipped, not carried out.
  EXPECT_EQ(Read(WithEntries("",
                             "<xi:include xmlns:xi=\"http://www.w3.org/2001/XInclude\" "
                             "href=\"" +
                                 Url("secret.xml") + "\"/><app classname=\"A\"/>")),
            Classes{u"A"});
  EXPECT_EQ(Read(WithEntries("<!ENTITY txt SYSTEM \"" + Url("secret.txt") + "\" NDATA text>",
                             R"(<app classname="&txt;"/>)")),
            Classes{});

  // The results alone cannot rule out a file that was opened and then ignored, so the watch is
  // asked as well. It comes last because it answers for all the reads above.
  EXPECT_FALSE(FolderWasTouched());
}

TEST(AppendDoNotSuspendClasses, ReadsOnManyThreadsAtOnce) {
  const std::string japanese = ShiftJis("Shift_JIS", kJapaneseEntries);
  const std::string wide = "\xFF\xFE" + Utf16Bytes(kWideDocument, false);
  std::vector<int> failures(8, 0);
  std::vector<std::thread> threads;
  threads.reserve(failures.size());
  for (int& failed : failures) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (Read(japanese) != kJapaneseClasses) ++failed;
        if (Read(wide) != Classes{u"\u96FB\u8A71", u"\U0001F600"}) ++failed;
        if (!Read("<morwick><donotsuspend>").empty()) ++failed;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(8, 0));
}

}  // namespace
