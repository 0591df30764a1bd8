// Loading the configuration file beside the running executable, through the platform's files.
#include <gtest/gtest.h>

#include <functional>

#include "config/config_document.h"
#include "config/configuration.h"
#include "records.h"
#include "sim/faults.h"
#include "sim/files/files.h"
#include "sim/windows/windows.h"
#include "support/program_body.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::StartProgramBody;

constexpr char kTwoApps[] =
    R"(<morwick><donotsuspend><app classname="A"/><app classname="B"/></donotsuspend></morwick>)";

struct Loaded {
  bool result = false;
  std::vector<std::u16string> classes;
  std::vector<std::string> opened;  // CreateFileW paths
};

Loaded Load(const std::u16string& programPath,
            const std::vector<std::pair<std::u16string, std::string>>& files) {
  // Each load gets a handset of its own, so files and recorded calls do not carry over to the next
  // load.
  sim::Handset hs;
  for (const auto& [path, bytes] : files) hs.Get<sim::Files>().Add(path, bytes);
  Loaded loaded;
  StartProgramBody(
      hs,
      [&] {
        loaded.result = morwick::config::LoadConfiguration();
        loaded.classes = morwick::State().doNotSuspendClasses;
        return 0;
      },
      programPath);
  // The body writes its results through references, so they are read only after the run has gone
  // quiet.
  hs.RunUntilQuiet();
  for (const auto& call : Calls(hs, "CreateFileW")) {
    loaded.opened.push_back(call.args[0].get<std::string>());
  }
  EXPECT_EQ(hs.DefectCount(), 0);
  return loaded;
}

TEST(LoadConfiguration, ReadsTheFileBesideTheExecutable) {
  auto loaded = Load(u"\\Windows\\Morwick.exe", {{u"\\Windows\\MorwickConfig.xml", kTwoApps}});
  EXPECT_TRUE(loaded.result);
  EXPECT_EQ(loaded.classes, (std::vector<std::u16string>{u"A", u"B"}));
  EXPECT_EQ(loaded.opened, std::vector<std::string>{"\\Windows\\MorwickConfig.xml"});
}

TEST(LoadConfiguration, PathRules) {
  const std::u16string longFolder = u"\\" + std::u16string(240, u'd') + u"\\";  // 242 characters
  struct Case {
    const char* name;
    std::u16string program;
    std::vector<std::string> opened;
  };
  // No row puts a file on the handset, so even a right path ends in false; what is tested is the
  // path given to CreateFileW, and an empty list means nothing was opened. In the last row the
  // first 300 characters hold no separator, so a path cut within them would look like a bare file
  // name and, by the "no separator" row, lead to MorwickConfig.xml alone.
  const Case cases[] = {
      {"slash", u"\\Storage Card/Tools/Morwick.exe", {"\\Storage Card/Tools/MorwickConfig.xml"}},
      {"colon", u"SD:Morwick.exe", {"SD:MorwickConfig.xml"}},
      {"last separator wins", u"\\A\\B:C/D\\Morwick.exe", {"\\A\\B:C/D\\MorwickConfig.xml"}},
      {"no separator", u"Morwick.exe", {"MorwickConfig.xml"}},
      // 242 + 17 + the terminator is 260: it just fits.
      {"fits exactly", longFolder + u"M.exe", {sim::Utf8(longFolder) + "MorwickConfig.xml"}},
      // One more character of folder and the name would be cut: nothing is opened.
      {"name does not fit", u"x" + longFolder + u"M.exe", {}},
      {"executable path cut", std::u16string(300, u'p') + u"\\Morwick.exe", {}},
  };
  for (const auto& c : cases) {
    auto loaded = Load(c.program, {});
    EXPECT_EQ(loaded.opened, c.opened) << c.name;
    EXPECT_FALSE(loaded.result) << c.name;
    EXPECT_TRUE(loaded.classes.empty()) << c.name;
  }
}

TEST(LoadConfiguration, MissingOrMalformedFileLeavesTheListEmpty) {
  EXPECT_TRUE(Load(u"\\Windows\\Morwick.exe", {}).classes.empty());
  // The entry for A is complete, but donotsuspend and morwick are never closed. The empty list
  // shows that entries standing before the error are not kept.
  auto malformed =
      Load(u"\\Windows\\Morwick.exe",
           {{u"\\Windows\\MorwickConfig.xml", "<morwick><donotsuspend><app classname=\"A\"/>"}});
  EXPECT_TRUE(malformed.classes.empty());
  // File names on the device compare without regard to case.
  auto otherCase = Load(u"\\Windows\\Morwick.exe", {{u"\\WINDOWS\\morwickconfig.XML", kTwoApps}});
  EXPECT_EQ(otherCase.classes.size(), 2u);
}

// A file too large for a configuration document is refused before a byte of it is read.
TEST(LoadConfiguration, RefusesAFileTooLargeUnread) {
  // Both texts are well-formed documents naming A and B, so only their size can rule them out. One
  // is padded by a comment before the root element, the other by spaces after it, and each exceeds
  // kMaxConfigBytes by at least the length of kTwoApps.
  std::string large(kTwoApps);
  large.insert(large.find("<morwick>"),
               "<!--" + std::string(morwick::config::kMaxConfigBytes, 'c') + " -->");
  for (const std::string& bytes :
       {large, std::string(kTwoApps) + std::string(morwick::config::kMaxConfigBytes, ' ')}) {
    sim::Handset hs;
    hs.Get<sim::Files>().Add(u"\\Windows\\MorwickConfig.xml", bytes);
    // Both variables start at values the test must not see at the end, so a body that never ran
    // would fail too.
    bool result = true;
    std::size_t classes = 1;
    StartProgramBody(hs, [&] {
      result = morwick::config::LoadConfiguration();
      classes = morwick::State().doNotSuspendClasses.size();
      return 0;
    });
    hs.RunUntilQuiet();
    EXPECT_FALSE(result);
    EXPECT_EQ(classes, 0u);
    EXPECT_TRUE(Calls(hs, "ReadFile").empty());
    // No allocation either: the size is checked before a buffer is made for it.
    EXPECT_TRUE(Calls(hs, "LocalAlloc").empty());
    ASSERT_EQ(Calls(hs, "CloseHandle").size(), 1u) << "the file is closed";
  }
}

// How a load went on a handset that misbehaves as `setUp` makes it.
struct Outcome {
  bool result = false;
  std::vector<std::u16string> classes;
  std::size_t reads = 0;
};

Outcome LoadOn(const std::function<void(sim::Handset&)>& setUp, const std::string& bytes) {
  sim::Handset hs;
  hs.Get<sim::Files>().Add(u"\\Windows\\MorwickConfig.xml", bytes);
  // Runs after the file is in place and before the body starts, so its limits and faults cover the
  // whole load.
  setUp(hs);
  Outcome outcome;
  StartProgramBody(hs, [&] {
    outcome.result = morwick::config::LoadConfiguration();
    outcome.classes = morwick::State().doNotSuspendClasses;
    return 0;
  });
  hs.RunUntilQuiet();
  outcome.reads = Calls(hs, "ReadFile").size();
  EXPECT_EQ(hs.DefectCount(), 0);
  return outcome;
}

// A read may return fewer bytes than asked with more left: the reader goes on from where the
// last read ended until it has the whole file.
TEST(LoadConfiguration, ReadsAFileThatComesInShortReads) {
  const std::string bytes = std::string(kTwoApps) + "<!--" + std::string(200, 'c') + "-->";
  const auto size = static_cast<DWORD>(bytes.size());
  struct Case {
    const char* name;
    std::function<void(sim::Handset&)> setUp;
    std::size_t fewestReads;
  };
  // The text is 88 + 4 + 200 + 3 = 295 bytes. At 100 bytes a read, (295 + 99) / 100 = 3 reads are
  // needed: 100, 100 and 95. The counts are lower bounds, which leaves a reader free to ask once
  // more at the end of the file.
  const Case cases[] = {
      {"a byte at a time", [](sim::Handset& hs) { hs.Get<sim::Files>().SetReadLimit(1); }, size},
      {"100 bytes at a time", [](sim::Handset& hs) { hs.Get<sim::Files>().SetReadLimit(100); },
       (size + 99) / 100},
      {"all but the last byte",
       [size](sim::Handset& hs) { hs.Get<sim::Files>().SetReadLimit(size - 1); }, 2},
      {"seeded short reads",
       [](sim::Handset& hs) {
         hs.faults().SetRate(sim::Mishap::kShortRead, 1.0, sim::SeedStream(7));
       },
       2},
  };
  for (const auto& c : cases) {
    Outcome outcome = LoadOn(c.setUp, bytes);
    EXPECT_TRUE(outcome.result) << c.name;
    EXPECT_EQ(outcome.classes, (std::vector<std::u16string>{u"A", u"B"})) << c.name;
    // Without this bound a set-up that shortened no read would go unnoticed, since the loaded
    // classes are the same either way.
    EXPECT_GE(outcome.reads, c.fewestReads) << c.name;
  }
}

// A size with a high word is a file of 4 GiB or more, whatever its low word says.
TEST(LoadConfiguration, RefusesAFileWhoseSizeHasAHighWordUnread) {
  // kTwoApps is small and loads well elsewhere, so the refusal comes from the reported size and
  // not from the content.
  Outcome outcome = LoadOn(
      [](sim::Handset& hs) {
        hs.faults().SetRate(sim::Mishap::kLargeFileSize, 1.0, sim::SeedStream(7));
      },
      kTwoApps);
  EXPECT_FALSE(outcome.result);
  EXPECT_TRUE(outcome.classes.empty());
  EXPECT_EQ(outcome.reads, 0u);
}

TEST(IsDoNotSuspendAppRunning, NeverSearchesAnEmptyList) {
  sim::Handset hs;
  // This window is the trap: a search for an empty class name would find it, as the last row of
  // the next test shows. A false result with no FindWindowW call means that an empty list is
  // answered without any search.
  hs.Get<sim::Windows>().OpenAppWindow(u"");
  bool running = true;
  StartProgramBody(hs, [&] {
    running = morwick::config::IsDoNotSuspendAppRunning();
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_FALSE(running);
  EXPECT_TRUE(Calls(hs, "FindWindowW").empty());
}

TEST(IsDoNotSuspendAppRunning, SearchesInOrderAndStopsAtTheFirstWindow) {
  struct Case {
    std::vector<std::u16string> open;
    bool expected;
    std::vector<std::string> searched;
  };
  // The names searched show where the loop stopped. With only B open, A is tried and missed, B is
  // found and the third entry is not asked for; with nothing open all three are tried.
  const Case cases[] = {
      {{u"B"}, true, {"A", "B"}},
      {{u"A"}, true, {"A"}},
      {{}, false, {"A", "B", ""}},
      {{u""}, true, {"A", "B", ""}},  // an empty entry is an empty class name
  };
  for (const auto& c : cases) {
    sim::Handset hs;
    for (const auto& cls : c.open) hs.Get<sim::Windows>().OpenAppWindow(cls);
    bool running = false;
    StartProgramBody(hs, [&] {
      // Filled in directly, with no file loaded, so the search order depends on this list alone.
      morwick::State().doNotSuspendClasses = {u"A", u"B", u""};
      running = morwick::config::IsDoNotSuspendAppRunning();
      return 0;
    });
    hs.RunUntilQuiet();
    std::vector<std::string> searched;
    for (const auto& call : Calls(hs, "FindWindowW")) {
      searched.push_back(call.args[0].get<std::string>());
      EXPECT_TRUE(call.args[1].is_null()) << "any title";
    }
    EXPECT_EQ(running, c.expected);
    EXPECT_EQ(searched, c.searched);
  }
}

}  // namespace
