// The checker's own reading of the system's rules, where a slip would let a faulty program by.
#include "morwick-sim/judge/trace_meaning.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using namespace morwick::tool::meaning;  // NOLINT(google-build-using-namespace)

TEST(TraceMeaning, TheKeypadFamilyIsTwelveExactWParamsOfOneMessage) {
  struct Case {
    std::uint64_t message, wParam;
    bool keypad;
  };
  const Case cases[] = {
      {0x502, 0x00010001, true},   {0x502, 0x000C0001, true},
      {0x502, 0x00070001, true},   {0x502, 0x000D0001, false},
      {0x502, 0x00000001, false},  {0x502, 0x00010000, false},
      {0x502, 0x00010002, false},  {0x503, 0x00010001, false},
      {0x502, 0x100010001, false},  // past 32 bits: no wParam of the handset
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsKeypadMessage(c.message, c.wParam), c.keypad)
        << std::hex << c.message << " " << c.wParam;
  }
}

TEST(TraceMeaning, TheProgramIsItsPathWhateverTheCase) {
  EXPECT_TRUE(IsProgramPath(std::string_view("\\Windows\\Morwick.exe")));
  EXPECT_TRUE(IsProgramPath(std::string_view("\\WINDOWS\\morwick.EXE")));
  EXPECT_FALSE(IsProgramPath(std::string_view("\\Temp\\Morwick.exe")));
  EXPECT_FALSE(IsProgramPath(std::string_view("\\Windows\\Morwick.exe2")));
}

}  // namespace
