/*
 * Runs short scenario texts through ParseScenario and checks either the setup and steps that come
 * back or the exact error, with its file, line and column. Text that needs no host file goes
 * through Parse, which bars such files, and ErrorOf turns a ScenarioError into a string to
 * compare. The table tests loop over rows of text and expectation, and SCOPED_TRACE names the row
 * that failed. The fixture at the end uses real files instead: it makes a temporary folder, passes
 * it to the parser as the base for relative host paths, and deletes it after the test.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "morwick-sim/scenario.h"
#include "morwick-sim/verbs.h"

namespace morwick::tool {
namespace {

// A run of many days holds every step: a step kind much larger than the rest belongs in a
// Boxed alternative, or a 100-day scenario takes megabytes more.
static_assert(sizeof(morwick::tool::Step) <= 5 * sizeof(void*),
              "a step is a few words: keep large step kinds Boxed in StepAction");

// Stands in for the host file reader in tests that should not touch the disk. It has no return
// because it throws on each call; the parser turns that into a ScenarioError at the path's token,
// so this text shows up after "cannot read host file" in the error table.
std::string RefuseHostFiles(const std::filesystem::path&) {
  throw std::runtime_error("no host files here");
}

// The name "t.scn" is part of the contract with the tests below: it begins each error text they
// expect and is what the parsed scenario reports as its fileName.
Scenario Parse(std::string_view text) {
  return ParseScenario(text, "t.scn", RefuseHostFiles);
}

// The what() of the error the text raises, or "" when it parses.
std::string ErrorOf(std::string_view text) {
  // Only ScenarioError is caught. Another exception type escapes and fails the test, so a parser
  // that lets a standard exception through is not mistaken for one that reports its errors.
  try {
    Parse(text);
  } catch (const ScenarioError& error) {
    return error.what();
  }
  // The empty string cannot be confused with a real error, since what() begins with the file name
  // and position. An error row whose text parses after all therefore fails with "" as the actual
  // value.
  return "";
}

// Reduces a scenario to its step times in milliseconds from the start of the run, in step order.
// Relative times have been resolved by then: "+1" after a step at 0 is 1000 here.
std::vector<std::uint64_t> TimesOf(const Scenario& scenario) {
  std::vector<std::uint64_t> times;
  for (const Step& step : scenario.steps) {
    times.push_back(step.timeMs);
  }
  return times;
}

RegistryValue Registry(HKEY root, std::u16string key, std::u16string valueName, DWORD data) {
  RegistryValue value;
  value.pos = {1, 1};
  value.root = root;
  value.key = std::move(key);
  value.valueName = std::move(valueName);
  value.data = data;
  return value;
}

// Builds the expected rule for a fail line. With always set, callers still pass 1 for times,
// because the parser leaves the count at 1 when the line gives none. An absent when is nullopt,
// which is not the same as when "" with its empty text.
FailRule Fail(std::string call, DWORD times, bool always, DWORD skip,
              std::optional<std::u16string> when, SourcePos pos = {1, 1}) {
  FailRule rule;
  rule.pos = pos;
  rule.call = std::move(call);
  rule.times = times;
  rule.always = always;
  rule.skip = skip;
  rule.when = std::move(when);
  return rule;
}

// One scenario line and the step action it must give. The line holds a single step, so its
// position is expected at 1:1.
struct StepCase {
  std::string line;
  StepAction expected;
};

TEST(ScenarioParserTest, ParsesEveryStepVerb) {
  // Rows worth knowing before a change: the arguments of run lose their quotes and are joined by
  // one space each, so /remove, "a  b", "" and x become "/remove a  b  x", where the empty
  // argument leaves two spaces before the x. The last number of message is signed but also takes
  // unsigned 32-bit notation, so 0xFFFFFFFF and -1 give the same step. Both exit and hang have
  // start false and differ in hangMs. The options of fail may come in a different order, as in
  // skip before always or when before times.
  const std::vector<StepCase> cases = {
      {"0 phone start", step::Phone{.start = true}},
      {"0 phone exit", step::Phone{.start = false}},
      {"0 phone hang 2.5", step::Phone{.start = false, .hangMs = 2500}},
      {R"(0 run "\Windows\Morwick.exe")", step::Run{u"\\Windows\\Morwick.exe", u""}},
      {"0 run \"\\Windows\\Morwick.exe\"  /remove \t\"a  b\" \"\" x",
       step::Run{u"\\Windows\\Morwick.exe", u"/remove a  b  x"}},
      {"0 lock", step::Lock{}},
      {"0 unlock", step::Unlock{}},
      {"0 key 1", step::Key{1}},
      {"0 key 0xC", step::Key{12}},
      {"0 message 0x502 0x10001", step::Message{0x502, 0x10001, 0}},
      {"0 message 4294967295 0 -1", step::Message{0xFFFFFFFFu, 0, -1}},
      {"0 message 0 0 0xFFFFFFFF", step::Message{0, 0, -1}},
      {"0 message 0 0 -2147483648", step::Message{0, 0, INT32_MIN}},
      {"0 message 0 0 2147483647", step::Message{0, 0, INT32_MAX}},
      {"0 wake", step::Wake{}},
      {"0 dialup up", step::Dialup{.up = true}},
      {"0 dialup down", step::Dialup{.up = false}},
      {"0 wifi on", step::Wifi{.on = true}},
      {"0 wifi off", step::Wifi{.on = false}},
      {"0 traffic dialup 0", step::Traffic{step::Link::kDialup, 0}},
      {"0 traffic wifi 250", step::Traffic{step::Link::kWifi, 250}},
      {R"(0 window "Dialog Class" open)", step::Window{u"Dialog Class", true}},
      {"0 window Dialog close", step::Window{u"Dialog", false}},
      {"0 clock exit", step::ClockExit{}},
      {"0 notifications lost", step::Notifications{.lost = true, .lateMs = 0, .times = 1}},
      {"0 notifications late 1.5 times 3",
       step::Notifications{.lost = false, .lateMs = 1500, .times = 3}},
      {R"(0 registry HKCU "Software\Phone" "" 0xFFFFFFFF)",
       Registry(HKEY_CURRENT_USER, u"Software\\Phone", u"", 0xFFFFFFFFu)},
      {"0 fail CreateEventW", Fail("CreateEventW", 1, false, 0, std::nullopt)},
      {R"(0 fail CreateMutexW times 3 skip 2 when "Morwick")",
       Fail("CreateMutexW", 3, false, 2, u"Morwick")},
      {"0 fail LocalAlloc skip 1 always", Fail("LocalAlloc", 1, true, 1, std::nullopt)},
      {R"(0 fail FindWindowW when "" times 2)", Fail("FindWindowW", 2, false, 0, u"")},
      {"0 end", step::End{}},
  };
  // The action is compared as a whole, so the wrong kind of step fails as surely as a wrong field.
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.line);
    const Scenario scenario = Parse(c.line);
    // ASSERT rather than EXPECT, because the lines after it index the first step and must not run
    // on an empty list.
    ASSERT_EQ(scenario.steps.size(), 1u);
    EXPECT_EQ(scenario.steps[0].action, c.expected);
    // A step's position is that of its time, the first token of the line, and not that of the verb
    // at column 3.
    EXPECT_EQ(scenario.steps[0].pos, (SourcePos{1, 1}));
  }
  // Every step verb of the table has its cases here.
  for (const Verb& verb : Verbs()) {
    // Only verbs confined to the setup are passed over. Those allowed in both places, registry and
    // fail, still need a row above, so a verb added to the table without a step case fails here
    // under its own name.
    if (verb.where == Where::kSetup) continue;
    const std::string line = "0 " + std::string(verb.name);
    // The line must be the verb alone or the verb followed by a space. Without that space a longer
    // verb sharing the same beginning would count as a case for the shorter one.
    EXPECT_TRUE(std::any_of(cases.begin(), cases.end(), [&](const StepCase& c) {
      return c.line == line || c.line.starts_with(line + " ");
    })) << verb.name;
  }
}

TEST(ScenarioParserTest, DefaultSetupDescribesAnIdleHandset) {
  // A comment, an empty line and a line of blanks add nothing, so what is compared is the
  // untouched default setup.
  const Scenario scenario = Parse("# nothing\n\n   \t\n");
  EXPECT_EQ(scenario.setup, ScenarioSetup{});
  EXPECT_EQ(scenario.setup.powerSource, PowerSource::kBattery);
  EXPECT_EQ(scenario.setup.answerDelayMs, 1000u);
  EXPECT_TRUE(scenario.steps.empty());
  EXPECT_EQ(scenario.fileName, "t.scn");
}

// The function edits a default setup into the expected one. A row thus names only what its text
// changes, and the comparison also proves that the other fields kept their defaults.
struct SetupCase {
  std::string text;
  std::function<void(ScenarioSetup&)> expect;
};

TEST(ScenarioParserTest, ParsesEverySetupVerb) {
  // Rows with two lines show which verbs add up: adapters and answers are appended in the order
  // read, so "answer cancel" and then "answer ok cancel" give three answers. Delays are written in
  // seconds and kept in milliseconds, with 0.001 as the smallest step, giving 1. The seed takes
  // the full 64 bits, while tick-start stops at 32.
  const std::vector<SetupCase> cases = {
      {R"(registry HKLM "System\State\Phone" "Status" 0x20000)",
       [](ScenarioSetup& s) {
         s.registry = {Registry(HKEY_LOCAL_MACHINE, u"System\\State\\Phone", u"Status", 0x20000)};
       }},
      {"power-source ac", [](ScenarioSetup& s) { s.powerSource = PowerSource::kAc; }},
      {"power-source battery", [](ScenarioSetup& s) { s.powerSource = PowerSource::kBattery; }},
      {"tick-start 0xFFFFFFF0", [](ScenarioSetup& s) { s.tickStart = 0xFFFFFFF0u; }},
      {"tick-start 4294967295", [](ScenarioSetup& s) { s.tickStart = 0xFFFFFFFFu; }},
      {R"(adapter "WLAN1" medium 1)",
       [](ScenarioSetup& s) {
         s.adapters = {Adapter{{1, 1}, u"WLAN1", 1, std::nullopt}};
       }},
      {"adapter \"PPP\" medium 0\nadapter WLAN1 medium 1 interface 7",
       [](ScenarioSetup& s) {
         s.adapters = {Adapter{{1, 1}, u"PPP", 0, std::nullopt}, Adapter{{2, 1}, u"WLAN1", 1, 7}};
       }},
      {"answer cancel ok",
       [](ScenarioSetup& s) {
         s.answers = {Answer::kCancel, Answer::kOk};
       }},
      {"answer cancel\nanswer ok cancel",
       [](ScenarioSetup& s) {
         s.answers = {Answer::kCancel, Answer::kOk, Answer::kCancel};
       }},
      {"answer-delay 2.5", [](ScenarioSetup& s) { s.answerDelayMs = 2500; }},
      {"answer-delay 0", [](ScenarioSetup& s) { s.answerDelayMs = 0; }},
      {"answer-delay 0.001", [](ScenarioSetup& s) { s.answerDelayMs = 1; }},
      {"ownership code", [](ScenarioSetup& s) { s.ownership = Ownership::kCode; }},
      {"ownership thread", [](ScenarioSetup& s) { s.ownership = Ownership::kThread; }},
      {"read-limit 100", [](ScenarioSetup& s) { s.readLimit = 100; }},
      {"fail RegistrySetDWORD always",
       [](ScenarioSetup& s) { s.failures = {Fail("RegistrySetDWORD", 1, true, 0, std::nullopt)}; }},
      {"seed 0", [](ScenarioSetup& s) { s.seed = 0; }},
      {"seed 18446744073709551615", [](ScenarioSetup& s) { s.seed = UINT64_MAX; }},
      {"seed 0xDEADBEEF", [](ScenarioSetup& s) { s.seed = 0xDEADBEEF; }},
  };
  for (const SetupCase& c : cases) {
    SCOPED_TRACE(c.text);
    // A fresh setup for each row, so that the edits of one row do not reach the next.
    ScenarioSetup expected;
    c.expect(expected);
    const Scenario scenario = Parse(c.text);
    EXPECT_EQ(scenario.setup, expected);
    EXPECT_TRUE(scenario.steps.empty());
  }
}

TEST(ScenarioParserTest, RegistryAndFailAreAllowedInSetupAndSteps) {
  const Scenario scenario = Parse(
      "registry HKCU k v 1\n"
      "fail Sleep\n"
      "0 lock\n"
      "1 registry HKCU k v 2\n"
      "2 fail Sleep times 4\n");
  EXPECT_EQ(scenario.setup.registry.size(), 1u);
  EXPECT_EQ(scenario.setup.failures.size(), 1u);
  // The setup lines must not be counted here: three steps, the lock at index 0 and the two timed
  // lines after it.
  ASSERT_EQ(scenario.steps.size(), 3u);
  RegistryValue later = Registry(HKEY_CURRENT_USER, u"k", u"v", 2);
  later.pos = {4, 1};
  EXPECT_EQ(scenario.steps[1].action, StepAction(later));
  EXPECT_EQ(scenario.steps[2].action, StepAction(Fail("Sleep", 4, false, 0, std::nullopt, {5, 1})));
}

// A scenario text and the absolute time of each of its steps, in milliseconds.
struct TimeCase {
  std::string text;
  std::vector<std::uint64_t> times;
};

TEST(ScenarioParserTest, StepTimesAreAbsoluteOrRelative) {
  // A plus sign counts from the step before, whether that one was absolute or relative: 5, +2, 7,
  // +0.001 gives 5000, 7000, 7000, 7001. Equal times are allowed; only going back is an error.
  // Digits after the point are a decimal fraction, so 1.01 is 1010 and 1.1 is 1100, and a leading
  // zero does not mean octal. The last row reaches the highest time accepted, 4294967295999 ms,
  // which needs 64 bits.
  const std::vector<TimeCase> cases = {
      {"0 lock\n2.5 unlock\n10.125 wake", {0, 2500, 10125}},
      {"1.01 lock\n1.010 lock\n1.1 lock", {1010, 1010, 1100}},
      {"+1 lock\n+0.5 unlock\n+0 wake", {1000, 1500, 1500}},
      {"5 lock\n+2 unlock\n7 wake\n+0.001 end", {5000, 7000, 7000, 7001}},
      {"3 lock\n3 unlock\n3.000 wake", {3000, 3000, 3000}},
      {"007 lock", {7000}},
      {"86400 lock\n+86400 unlock", {86400000, 172800000}},
      {"4294967295.998 lock\n+0.001 end", {4294967295998u, 4294967295999u}},
  };
  for (const TimeCase& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(TimesOf(Parse(c.text)), c.times);
  }
}

TEST(ScenarioParserTest, StepsKeepTheirSourcePosition) {
  // Lines and columns count from 1, and comment and blank lines count as lines. Two leading spaces
  // put the first step at column 3; the tab before the second counts as one column, which puts it
  // at 2.
  const Scenario scenario = Parse("# a scenario\n\n  3 lock\n\t+1 unlock # later\n");
  ASSERT_EQ(scenario.steps.size(), 2u);
  EXPECT_EQ(scenario.steps[0].pos, (SourcePos{3, 3}));
  EXPECT_EQ(scenario.steps[1].pos, (SourcePos{4, 2}));
}

// A token as written in the scenario, quotes included, and the UTF-16 text it stands for.
struct TextCase {
  std::string token;
  std::u16string text;
};

TEST(ScenarioParserTest, QuotingAndComments) {
  // Inside quotes the one escape is a backslash before a quote. Other backslashes stay as they
  // are, even doubled ones, so device paths need no escaping and "\t\n" is four characters. A #
  // within quotes is text; outside them it starts a comment even when it touches a word, so
  // cut#here is read as cut. The UTF-8 row ends in a character beyond U+FFFF, which becomes a
  // surrogate pair in the result.
  const std::vector<TextCase> cases = {
      {R"("\Windows\Morwick.exe")", u"\\Windows\\Morwick.exe"},
      {R"("say \"hi\"")", u"say \"hi\""},
      {R"("\t\n")", u"\\t\\n"},
      {R"("a\\b")", u"a\\\\b"},
      {R"("# not a comment")", u"# not a comment"},
      {"\"two\tspaced  words\"", u"two\tspaced  words"},
      {"\"Fen\xC3\xAAtre \xE7\xAA\x93 \xF0\x9F\x98\x80\"", u"Fen\u00EAtre \u7A93 \U0001F600"},
      {"bare\\word", u"bare\\word"},
      {"\"x\"#comment right after", u"x"},
      {"cut#here", u"cut"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.token);
    // The run verb serves as the carrier, since its path takes free text. The comment added behind
    // each token checks that reading resumes properly after it; for the rows that already hold a #
    // it merely lengthens their comment.
    const Scenario scenario = Parse("0 run " + c.token + " # trailing comment");
    ASSERT_EQ(scenario.steps.size(), 1u);
    EXPECT_EQ(StepAs<step::Run>(scenario.steps[0].action)->path, c.text);
  }
}

TEST(ScenarioParserTest, LineEndingsAndByteOrderMark) {
  // The byte order mark must not become part of the first verb, or "answer" would be unknown. The
  // carriage returns must not stick to the last token of a line, and the final line has no line
  // end at all.
  const Scenario scenario = Parse(
      "\xEF\xBB\xBF"
      "answer ok\r\n0 lock\r\n+1 unlock");
  EXPECT_EQ(scenario.setup.answers, std::vector<Answer>{Answer::kOk});
  EXPECT_EQ(TimesOf(scenario), (std::vector<std::uint64_t>{0, 1000}));
  EXPECT_EQ(scenario.steps[0].pos, (SourcePos{2, 1}));
}

// A file line with its inline text, and the bytes the device file must hold.
struct HeredocCase {
  std::string text;
  std::string bytes;
};

TEST(ScenarioParserTest, HeredocTakesLinesAsTheyStand) {
  // Each line before the tag is stored with one line feed after it. No lines give an empty file,
  // one blank line gives "\n", and two lines ended by CR LF give "one\ntwo\n" without the carriage
  // returns. Quotes, backslashes, # and trailing blanks are kept, as the usual token rules do not
  // apply. The tag line itself is not stored and may be the last of the scenario without a line
  // end.
  const std::vector<HeredocCase> cases = {
      {"file \"\\m.xml\" <<EOF\n<a x=\"1\"> # kept\n  \\\" \t\nEOF\n",
       "<a x=\"1\"> # kept\n  \\\" \t\n"},
      {"file \"\\empty\" <<EOF\nEOF", ""},
      {"file \"\\blank\" <<EOF\n\nEOF", "\n"},
      // Only a line that is exactly the tag ends the text.
      {"file \"\\m\" <<END\n END\nEND \nENDING\nEND", " END\nEND \nENDING\n"},
      {"file \"\\crlf\" <<EOF # comment\r\none\r\ntwo\r\nEOF\r\n", "one\ntwo\n"},
  };
  for (const HeredocCase& c : cases) {
    SCOPED_TRACE(c.text);
    const Scenario scenario = Parse(c.text);
    ASSERT_EQ(scenario.setup.files.size(), 1u);
    EXPECT_EQ(scenario.setup.files[0].bytes, c.bytes);
  }
}

TEST(ScenarioParserTest, LinesAfterHeredocKeepTheirNumbers) {
  const Scenario scenario = Parse("file \"\\a\" <<E\n0 lock\nE\nfile \"\\b\" <<E\nE\n\n4 lock\n");
  ASSERT_EQ(scenario.setup.files.size(), 2u);
  EXPECT_EQ(scenario.setup.files[0].bytes, "0 lock\n");
  EXPECT_EQ(scenario.setup.files[1].pos, (SourcePos{4, 1}));
  ASSERT_EQ(scenario.steps.size(), 1u);
  EXPECT_EQ(scenario.steps[0].pos, (SourcePos{7, 1}));
  EXPECT_EQ(ErrorOf("file \"\\a\" <<E\nx\nE\nbogus"), "t.scn:4:1: unknown verb \"bogus\"");
}

// A text and the whole error expected for it. The position is part of the string, so a right
// message at the wrong column fails too.
struct ErrorCase {
  std::string text;
  std::string error;
};

// The position follows a few rules. A bad token is reported at its first character. A missing
// argument is reported just past the last token, so "0 key" points at column 6. A repeated or
// conflicting line is reported at the later one, and the message names the line of the earlier
// where it gives one. Inside a choice the column is that of the bad part: the x of "choices 5:x"
// is column 11.
TEST(ScenarioParserTest, ErrorsPointAtTheOffendingToken) {
  // The less obvious rows: a backslash before the closing quote escapes it, so "\Windows\" is
  // unterminated. A quoted "<<EOF" is a host path and not a tag. Device paths count as equal
  // regardless of case. A control character in a bad word is printed as an escape such as \x1B.
  // The UTF-8 rows cover overlong, surrogate, too large and cut-off sequences, and the check
  // extends to comments and file text. The row with a NUL gives its length, 19, because a string
  // built from the bare literal would stop at the NUL.
  const std::vector<ErrorCase> cases = {
      // Verbs and where they may stand.
      {"frobnicate", R"(t.scn:1:1: unknown verb "frobnicate")"},
      {"0 Lock", R"(t.scn:1:3: unknown verb "Lock" (did you mean "lock"?))"},
      {"0 unlok", R"(t.scn:1:3: unknown verb "unlok" (did you mean "unlock"?))"},
      {"0 lokc", R"(t.scn:1:3: unknown verb "lokc" (did you mean "lock"?))"},
      {"0 ulock", R"(t.scn:1:3: unknown verb "ulock" (did you mean "lock", "unlock" or "clock"?))"},
      {"registy HKLM \"K\" \"V\" 1",
       R"(t.scn:1:1: unknown verb "registy" (did you mean "registry"?))"},
      {"0 lo\x1b[2Jck", R"(t.scn:1:3: unknown verb "lo\x1B[2Jck")"},
      {"lock", R"(t.scn:1:1: "lock" is a step: it needs a time in front, as in "0 lock")"},
      {"0 seed 1",
       R"(t.scn:1:3: "seed" is a setup line: setup lines have no time and come before the first step)"},
      {"0 lock\n\nseed 1",
       R"(t.scn:3:1: setup line "seed" after the first step (line 1): setup lines come first)"},
      {"0 lock\nregistry HKLM k v 1",
       R"(t.scn:2:1: "registry" without a time after the first step (line 1): give it a time, or move it before the steps)"},
      {"0 lock\nfail Sleep",
       R"(t.scn:2:1: "fail" without a time after the first step (line 1): give it a time, or move it before the steps)"},
      {"0 end\n1 lock", "t.scn:2:1: step after the end of the run (end on line 1)"},
      {"0 end\n0 end", "t.scn:2:1: step after the end of the run (end on line 1)"},
      {"5", "t.scn:1:2: missing verb after the time"},
      // Missing and extra arguments.
      {"0 key", "t.scn:1:6: missing key number"},
      {"0 key 1 2", R"(t.scn:1:9: extra argument "2")"},
      {"0 lock now # really", R"(t.scn:1:8: extra argument "now")"},
      {"0 end \"\"", R"(t.scn:1:7: extra argument "")"},
      {"0 phone", "t.scn:1:8: missing start, exit or hang"},
      {"0 phone restart", R"(t.scn:1:9: expected start, exit or hang, found "restart")"},
      {"0 phone hang", "t.scn:1:13: missing hang length in seconds"},
      {"0 notifications", "t.scn:1:16: missing late or lost"},
      {"0 notifications late 0", "t.scn:1:22: a notification is 0.001 to 4294967.295 seconds late"},
      {"0 notifications late 4294967.296",
       "t.scn:1:22: a notification is 0.001 to 4294967.295 seconds late"},
      {"0 notifications lost times 0", "t.scn:1:28: times must be at least 1"},
      {"0 notifications lost 2", R"(t.scn:1:22: expected times, found "2")"},
      {"0 phone hang 0", "t.scn:1:14: a hang lasts 0.001 to 4294967.294 seconds"},
      {"0 phone hang 4294967.295", "t.scn:1:14: a hang lasts 0.001 to 4294967.294 seconds"},
      {"read-limit 0", "t.scn:1:12: read-limit must be at least 1"},
      {"read-limit 1\nread-limit 2", R"(t.scn:2:1: "read-limit" already given on line 1)"},
      {"0 clock start", R"(t.scn:1:9: expected exit, found "start")"},
      {"0 traffic lan 5", R"(t.scn:1:11: expected dialup or wifi, found "lan")"},
      {"0 traffic wifi", "t.scn:1:15: missing rate"},
      {"0 dialup sideways", R"(t.scn:1:10: expected up or down, found "sideways")"},
      {"0 wifi", "t.scn:1:7: missing on or off"},
      {"0 window Dialog", "t.scn:1:16: missing open or close"},
      {"0 window \"\" open", "t.scn:1:10: empty window class"},
      {"0 run", "t.scn:1:6: missing program path"},
      {"0 run \"\"", "t.scn:1:7: empty program path"},
      {"0 message 1", "t.scn:1:12: missing wParam"},
      {"0 message 1 2 3 4", R"(t.scn:1:17: extra argument "4")"},
      {"answer", "t.scn:1:7: missing ok or cancel"},
      {"answer ok maybe", R"(t.scn:1:11: expected ok or cancel, found "maybe")"},
      {"power-source mains", R"(t.scn:1:14: expected ac or battery, found "mains")"},
      {"power-source ac\npower-source battery",
       R"(t.scn:2:1: "power-source" already given on line 1)"},
      {"seed 1\n# again\nseed 2", R"(t.scn:3:1: "seed" already given on line 1)"},
      {"tick-start 1\ntick-start 1", R"(t.scn:2:1: "tick-start" already given on line 1)"},
      {"answer-delay 1\nanswer-delay 2", R"(t.scn:2:1: "answer-delay" already given on line 1)"},
      {"ownership code\nownership thread", R"(t.scn:2:1: "ownership" already given on line 1)"},
      {"adapter W medium", "t.scn:1:17: missing medium number"},
      {"adapter W speed 1", R"(t.scn:1:11: expected medium, found "speed")"},
      {"adapter W medium 1 interface", "t.scn:1:29: missing interface index"},
      {"adapter W medium 1 iface 2", R"(t.scn:1:20: expected interface, found "iface")"},
      {"adapter W medium 1 interface 2 3", R"(t.scn:1:32: extra argument "3")"},
      {"adapter \"\" medium 1", "t.scn:1:9: empty adapter name"},
      {"registry HKLU k v 1", R"(t.scn:1:10: expected HKLM or HKCU, found "HKLU")"},
      {"registry HKLM \"\" v 1", "t.scn:1:15: empty registry key"},
      {"registry HKLM k v", "t.scn:1:18: missing value data"},
      // Numbers.
      {"0 key 0", R"(t.scn:1:7: key number must be 1 to 12, found "0")"},
      {"0 key 13", R"(t.scn:1:7: key number must be 1 to 12, found "13")"},
      {"0 key 99999999999999999999",
       R"(t.scn:1:7: key number must be 1 to 12, found "99999999999999999999")"},
      {"0 key -1",
       R"(t.scn:1:7: bad key number "-1": expected a number, decimal or 0x hexadecimal)"},
      {"0 message 0x 0",
       R"(t.scn:1:11: bad message number "0x": expected a number, decimal or 0x hexadecimal)"},
      {"0 message 0x1G 0",
       R"(t.scn:1:11: bad message number "0x1G": expected a number, decimal or 0x hexadecimal)"},
      {"0 message +1 0",
       R"(t.scn:1:11: bad message number "+1": expected a number, decimal or 0x hexadecimal)"},
      {"0 message 4294967296 0",
       R"(t.scn:1:11: message number "4294967296" is out of range (0 to 4294967295))"},
      {"0 message 1 0x100000000",
       R"(t.scn:1:13: wParam "0x100000000" is out of range (0 to 4294967295))"},
      {"0 message 1 2 -2147483649",
       R"(t.scn:1:15: lParam "-2147483649" is out of range (-2147483648 to 4294967295))"},
      {"0 message 1 2 -",
       R"(t.scn:1:15: bad lParam "-": expected a number, decimal or 0x hexadecimal)"},
      {"registry HKLM k v 12a",
       R"(t.scn:1:19: bad value data "12a": expected a number, decimal or 0x hexadecimal)"},
      {"tick-start 99999999999999999999999",
       R"(t.scn:1:12: tick count "99999999999999999999999" is out of range (0 to 4294967295))"},
      {"seed 18446744073709551616",
       R"(t.scn:1:6: seed "18446744073709551616" is out of range (0 to 18446744073709551615))"},
      {"0 traffic dialup 1.5",
       R"(t.scn:1:18: bad rate "1.5": expected a number, decimal or 0x hexadecimal)"},
      // Times.
      {"2 lock\n1 unlock", "t.scn:2:1: time 1 goes back before the previous step at 2"},
      {"2.5 lock\n2.499 unlock", "t.scn:2:1: time 2.499 goes back before the previous step at 2.5"},
      {"1.2345 lock",
       R"(t.scn:1:1: bad time "1.2345": at most 3 digits after the point (times have millisecond resolution))"},
      {"1. lock",
       R"(t.scn:1:1: bad time "1.": expected seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step)"},
      {".5 lock",
       R"(t.scn:1:1: bad time ".5": expected seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step)"},
      {"+ lock",
       R"(t.scn:1:1: bad time "+": expected seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step)"},
      {"0x10 lock",
       R"(t.scn:1:1: bad time "0x10": expected seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step)"},
      {"1,5 lock",
       R"(t.scn:1:1: bad time "1,5": expected seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step)"},
      {"-1 lock", R"(t.scn:1:1: bad time "-1": times cannot be negative)"},
      {"4294967296 lock",
       R"(t.scn:1:1: time "4294967296" is out of range (at most 4294967295.999 seconds))"},
      {"4294967295.999 lock\n+0.001 end",
       R"(t.scn:2:1: time "+0.001" goes past 4294967295.999 seconds)"},
      {"answer-delay 1.5555",
       R"(t.scn:1:14: bad answer delay "1.5555": at most 3 digits after the point (times have millisecond resolution))"},
      {"answer-delay +1",
       R"(t.scn:1:14: bad answer delay "+1": expected seconds such as 1, 2.5 or 0.125)"},
      // Calls and their options.
      {"fail CreateEvent",
       R"(t.scn:1:6: unknown call "CreateEvent" (did you mean "CreateEventW"?))"},
      {"fail Frobnicate", R"(t.scn:1:6: unknown call "Frobnicate")"},
      {"fail createeventw",
       R"(t.scn:1:6: unknown call "createeventw" (did you mean "CreateEventW"?))"},
      {"fail", "t.scn:1:5: missing call name"},
      // Passing a message on has no failure on a handset: a rule that made one up would blame
      // the program for a message the handset lost.
      {"fail CallWindowProcW always",
       "t.scn:1:6: CallWindowProcW does not fail on a handset: it passes the message to the next "
       "procedure; its result is that procedure's"},
      {"3 fail CallWindowProcW",
       "t.scn:1:8: CallWindowProcW does not fail on a handset: it passes the message to the next "
       "procedure; its result is that procedure's"},
      {"fail Sleep times 0", "t.scn:1:18: times must be at least 1"},
      {"fail Sleep times", "t.scn:1:17: missing count after times"},
      {"fail Sleep times 2 always", "t.scn:1:20: times or always given twice"},
      {"fail Sleep always times 2", "t.scn:1:19: times or always given twice"},
      {"fail Sleep skip 1 skip 2", R"(t.scn:1:19: "skip" given twice)"},
      {"fail Sleep when a when b", R"(t.scn:1:19: "when" given twice)"},
      {"fail Sleep when", "t.scn:1:16: missing text after when"},
      {"fail Sleep sometimes",
       R"(t.scn:1:12: expected times, always, skip or when, found "sometimes")"},
      // Quotes.
      {"0 window \"abc open",
       R"(t.scn:1:10: unterminated quote (inside quotes \" stands for a quote))"},
      {R"(0 run "\Windows\")",
       R"(t.scn:1:7: unterminated quote (inside quotes \" stands for a quote))"},
      {"0 window \"a\"b open", "t.scn:1:13: expected a space after the closing quote"},
      {"0 window a\"b\" open", "t.scn:1:11: quote inside a word (put the whole word in quotes)"},
      // Columns count characters, a tab being one.
      {"0 window \"\xC3\xA9\" opn", R"(t.scn:1:14: expected open or close, found "opn")"},
      {"0\tkey\t99", R"(t.scn:1:7: key number must be 1 to 12, found "99")"},
      // Text that is not UTF-8, anywhere in the file.
      {"0 window \"\xC3\x28\" open", "t.scn:1:11: invalid UTF-8"},
      {"0 lock # \xFF", "t.scn:1:10: invalid UTF-8"},
      {"0 window \"\xC0\x80\" open", "t.scn:1:11: invalid UTF-8"},
      {"0 window \"\xED\xA0\x80\" open", "t.scn:1:11: invalid UTF-8"},
      {"0 window \"\xF4\x90\x80\x80\" open", "t.scn:1:11: invalid UTF-8"},
      {"0 window \"\xE2\x82", "t.scn:1:11: invalid UTF-8"},
      {"file \"\\a\" <<E\nok\n\xE2\x82\xAC\x80\nE", "t.scn:3:2: invalid UTF-8"},
      {std::string("0 window \"a\0b\" open", 19),
       "t.scn:1:12: NUL character (binary file content belongs in a host file)"},
      // Device files.
      {"file \"\\a\" <<", "t.scn:1:11: missing tag after <<"},
      {"file \"\\a\" <<EOF extra", R"(t.scn:1:17: extra argument "extra")"},
      {"file \"\\a\" <<EOF\nline\n",
       R"(t.scn:1:11: no line holding only "EOF" ends this file text)"},
      {"file \"\\a\" <<EOF\n  EOF\n",
       R"(t.scn:1:11: no line holding only "EOF" ends this file text)"},
      {"file \"\\a\"", "t.scn:1:10: missing host path or <<TAG"},
      {"file \"\" <<E\nE", "t.scn:1:6: empty device path"},
      {"file \"\\a\" \"\"", "t.scn:1:11: empty host path"},
      {"file \"\\a\" \"x.bin\" more", R"(t.scn:1:19: extra argument "more")"},
      {"file \"\\a\" \"<<EOF\"",
       R"(t.scn:1:11: cannot read host file "<<EOF": no host files here)"},
      {"file \"\\Windows\\a\" <<E\nE\nfile \"\\windows\\A\" <<E\nE",
       R"(t.scn:3:6: device file "\windows\A" already given on line 1)"},
      // A schedule given as choices.
      {"choices", "t.scn:1:8: missing choice as POSITION:OPTION"},
      {"choices 3", "t.scn:1:9: a choice is POSITION:OPTION, such as 12:1"},
      {"choices 3:", "t.scn:1:9: a choice is POSITION:OPTION, such as 12:1"},
      {"choices 5:1 2:1", "t.scn:1:13: choice positions must rise: 2 after 5"},
      {"choices 5:x",
       R"(t.scn:1:11: bad choice option "x": expected a number, decimal or 0x hexadecimal)"},
      {"seed 1\nchoices 1:1", "t.scn:2:1: a scenario has a seed or choices, not both"},
      {"choices 1:1\nseed 1", "t.scn:2:1: a scenario has a seed or choices, not both"},
      // Line breaks.
      {"0 lock\r\n0 bogus\r\n", R"(t.scn:2:3: unknown verb "bogus")"},
      {"\xEF\xBB\xBF"
       "bogus",
       R"(t.scn:1:1: unknown verb "bogus")"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    // Compares the full text, so wording, suggestions and their order are fixed here. Changing a
    // message in the parser means changing its row.
    EXPECT_EQ(ErrorOf(c.text), c.error);
  }
}

// Checks the parts of the error separately as well as joined, for callers that want the position
// or the bare message without taking what() apart.
TEST(ScenarioParserTest, ErrorNamesTheFileAsGivenAndKeepsItsParts) {
  try {
    ParseScenario("\n  0 key 13", "scenarios/keys.scn", RefuseHostFiles);
    // Without this the test would pass when nothing is thrown, since the checks are all in the
    // handler.
    FAIL() << "parsed";
  } catch (const ScenarioError& error) {
    EXPECT_STREQ(error.what(), "scenarios/keys.scn:2:9: key number must be 1 to 12, found \"13\"");
    EXPECT_EQ(error.pos(), (SourcePos{2, 9}));
    EXPECT_EQ(error.message(), "key number must be 1 to 12, found \"13\"");
  }
}

// Host files live in a fresh folder per test.
class HostFileTest : public testing::Test {
 protected:
  // The folder name joins the random seed and the test's name, so the tests of this fixture do not
  // share a folder. The same seed gives the same name in a later run, which is why leftovers of an
  // interrupted run are removed before the folder is made.
  void SetUp() override {
    dir_ =
        std::filesystem::temp_directory_path() /
        ("morwick-scenario-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
         "-" + testing::UnitTest::GetInstance()->current_test_info()->name());
    // Removing a folder that does not exist is not an error, so the first run needs no check.
    std::filesystem::remove_all(dir_);
    // Creates the test's folder and the data folder in it with one call. Write does not create
    // folders, so a test that writes elsewhere must make the folder itself.
    std::filesystem::create_directories(dir_ / "data");
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void Write(const std::filesystem::path& relative, const std::string& bytes) {
    // Binary mode keeps the platform from translating line ends. The stream is a temporary and
    // closes at the end of the statement, so the file is complete before the parser opens it.
    std::ofstream(dir_ / relative, std::ios::binary) << bytes;
  }

  // Set in SetUp and given to ParseScenario as the folder that relative host paths start from.
  std::filesystem::path dir_;
};

// Host files differ from inline text in this: their carriage returns stay, and a NUL or a byte
// that is not UTF-8 is content rather than an error.
TEST_F(HostFileTest, ReadsTheBytesAsTheyAre) {
  const std::string bytes("\xFF\x00\r\n<x/>\r\n\x80", 9);
  Write("data/config.bin", bytes);
  Write("empty", "");
  // Three ways to name a host file: a quoted relative path, a bare word, and an absolute path. The
  // first two are looked up under dir_; the third is used as it stands and must give the same
  // bytes as the first.
  const Scenario scenario = ParseScenario(
      "file \"\\Windows\\Morwick.xml\" \"data/config.bin\"\n"
      "file \"\\empty\" empty\n"
      "file \"\\abs\" \"" +
          (dir_ / "data" / "config.bin").string() + "\"\n",
      "t.scn", dir_);
  ASSERT_EQ(scenario.setup.files.size(), 3u);
  EXPECT_EQ(scenario.setup.files[0].path, u"\\Windows\\Morwick.xml");
  EXPECT_EQ(scenario.setup.files[0].bytes, bytes);
  // An empty host file is a valid one and gives an empty device file.
  EXPECT_EQ(scenario.setup.files[1].bytes, "");
  EXPECT_EQ(scenario.setup.files[2].bytes, bytes);
}

TEST_F(HostFileTest, MissingOrOddHostFileIsAnErrorAtItsToken) {
  // Does what ErrorOf does, but with the test's folder as the source of host files, so that the
  // errors come from the real file system lookup.
  const auto errorOf = [&](const std::string& text) {
    try {
      ParseScenario(text, "t.scn", dir_);
    } catch (const ScenarioError& error) {
      return std::string(error.what());
    }
    return std::string();
  };
  // The message gives the path twice, first as the scenario wrote it and then as resolved under
  // dir_, so a wrong base folder is visible in it. The column is that of the host path, 11, and
  // not of the device path.
  EXPECT_EQ(errorOf("file \"\\a\" missing.bin"),
            "t.scn:1:11: cannot read host file \"missing.bin\": " +
                (dir_ / "missing.bin").string() + ": no such file");
  EXPECT_EQ(errorOf("\nfile \"\\a\"   data"), "t.scn:2:13: cannot read host file \"data\": " +
                                                  (dir_ / "data").string() + ": is a directory");
}

}  // namespace
}  // namespace morwick::tool
