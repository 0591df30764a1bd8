/*
 * Holds the list of platform call names to the platform headers in the source tree. The declared
 * names are read out of the header text by pattern, not compiled, and compared as a set with the
 * list; the look-up is then tried on a few names.
 */
#include "morwick-sim/call_names.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>

#ifndef MORWICK_SOURCE_DIR
#define MORWICK_SOURCE_DIR "."
#endif

namespace morwick::tool {
namespace {

// The function names declared at the top level of the platform headers, those both header sets
// share (platform/shared/) among them.
std::set<std::string> DeclaredPlatformCalls() {
  // Group 2 is the name: "HANDLE CloseHandle(" gives CloseHandle. An indented line or a return
  // type of two words does not match.
  const std::regex declaration(R"(^(\[\[\w+\]\]\s*)?[A-Za-z_][\w:<>]*\s*\**\s+\**(\w+)\()");
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(
           std::filesystem::path(MORWICK_SOURCE_DIR) / "platform")) {
    if (entry.path().extension() != ".h") {
      continue;
    }
    std::ifstream in(entry.path());
    std::string line;
    while (std::getline(in, line)) {
      std::smatch match;
      if (std::regex_search(line, match, declaration)) {
        names.insert(match[2]);
      }
    }
  }
  return names;
}

TEST(CallNamesTest, ListsExactlyTheCallsThePlatformHeadersDeclare) {
  const std::set<std::string> declared = DeclaredPlatformCalls();
  ASSERT_FALSE(declared.empty()) << "no platform headers under " MORWICK_SOURCE_DIR;
  const std::set<std::string> listed(kPlatformCallNames.begin(), kPlatformCallNames.end());
  // A set drops repeats, so only the sizes can show a name listed twice.
  EXPECT_EQ(listed.size(), kPlatformCallNames.size()) << "a name is listed twice";
  EXPECT_EQ(listed, declared);
}

TEST(CallNamesTest, LookUpIsExact) {
  EXPECT_TRUE(IsPlatformCallName("CreateEventW"));
  EXPECT_TRUE(IsPlatformCallName("SendMessageW"));
  EXPECT_FALSE(IsPlatformCallName("CreateEvent"));
  EXPECT_FALSE(IsPlatformCallName("createeventw"));
  EXPECT_FALSE(IsPlatformCallName(""));
}

}  // namespace
}  // namespace morwick::tool
