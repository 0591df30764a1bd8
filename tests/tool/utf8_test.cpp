/*
 * Tests the conversions between UTF-8 and UTF-16 against tables of hand-written bytes. Malformed
 * input must be located by FindInvalidUtf8 and refused by Utf8ToUtf16 with an exception.
 * Well-formed text must convert exactly in both directions. In the other direction sim::Utf8 does
 * not fail on bad input but puts in a replacement character.
 */
#include "morwick-sim/utf8.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace morwick::tool {
namespace {

struct Malformed {
  std::string bytes;
  // Where the bad sequence starts, not the byte that breaks it: "\xE2\x82z" gives 0, though the z
  // is at 2.
  std::size_t offset;
};

TEST(Utf8Test, FindsTheFirstMalformedSequence) {
  const std::vector<Malformed> cases = {
      {"ab\x80", 2},            // stray continuation byte
      {"\xC1\xBF", 0},          // overlong two-byte form
      {"\xE0\x9F\xBF", 0},      // overlong three-byte form
      {"\xF0\x8F\xBF\xBF", 0},  // overlong four-byte form
      {"x\xED\xA0\x80", 1},     // a surrogate
      {"\xED\xBF\xBF", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
      {"\xF5\x80\x80\x80", 0},  // no such lead byte
      {"\xE2\x82", 0},          // cut short at the end
      {"\xE2\x82z", 0},         // cut short by a plain byte
      {"\xC3\xA9\xC3", 2},      // good, then cut short
      {"\xFF", 0},
  };
  for (const Malformed& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(FindInvalidUtf8(c.bytes), c.offset);
    EXPECT_THROW(Utf8ToUtf16(c.bytes), std::invalid_argument);
  }
}

struct Pair {
  std::string utf8;
  std::u16string utf16;
};

TEST(Utf8Test, ConvertsBothWaysAtEveryLengthBoundary) {
  // U+D7FF and U+E000 are the neighbours of the surrogate range, and U+10000 is the first to need
  // two UTF-16 units.
  const std::vector<Pair> cases = {
      {"", u""},
      {"\x7F", u"\u007F"},
      {"\xC2\x80", u"\u0080"},
      {"\xDF\xBF", u"\u07FF"},
      {"\xE0\xA0\x80", u"\u0800"},
      {"\xED\x9F\xBF", u"\uD7FF"},
      {"\xEE\x80\x80", u"\uE000"},
      {"\xEF\xBF\xBF", u"\uFFFF"},
      {"\xF0\x90\x80\x80", u"\U00010000"},
      {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
      {"\\Windows\\Morwick.exe", u"\\Windows\\Morwick.exe"},
  };
  for (const Pair& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.utf8));
    EXPECT_EQ(FindInvalidUtf8(c.utf8), std::string::npos);
    EXPECT_EQ(Utf8ToUtf16(c.utf8), c.utf16);
    EXPECT_EQ(sim::Utf8(c.utf16), c.utf8);
  }
}

TEST(Utf8Test, UnpairedSurrogatesShowAsReplacementCharacter) {
  const std::u16string lone = {u'a', char16_t{0xD800}, u'b', char16_t{0xDC00}};
  // The literal is split because b is a hex digit and would otherwise be read as part of \xBD.
  EXPECT_EQ(sim::Utf8(lone),
            "a\xEF\xBF\xBD"
            "b\xEF\xBF\xBD");
  // A low surrogate before a high one forms no pair, so each is replaced separately.
  const std::u16string reversed = {char16_t{0xDC00}, char16_t{0xD800}};
  EXPECT_EQ(sim::Utf8(reversed), "\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace morwick::tool
