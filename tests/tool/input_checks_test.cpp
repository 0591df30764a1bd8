// The small pieces the tool's input and output checks are made of: numbers, escapes, shell
// words, suggestions, the tokens the program ignores, the exploration's job source.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/options.h"
#include "morwick-sim/cli.h"
#include "morwick-sim/explore.h"
#include "morwick-sim/numbers.h"
#include "morwick-sim/program_tokens.h"
#include "morwick-sim/suggest.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/utf8.h"
#include "morwick-sim/version.h"
#include "records.h"
#include "support/program_body.h"
#include "support/scenario_run.h"

namespace morwick::tool {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// Checks small input and output helpers, largely through tables that pair an input with the exact
// result, refusals included. Number parsers must leave their output alone when they refuse.
// Escaped text, shell words and replay lines build on one another, so a path with control
// characters is followed from the escaping through a real shell into a printed failure report. The
// list of options the timeline knows is compared with the settings the program's own parser
// produces on a simulated handset. The rest covers seed hand-out at the top of the 64-bit range
// and the turning of exceptions into an exit status.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

TEST(WholeNumber, RangeAndForm) {
  struct Case {
    const char* text;
    // Both bounds are inclusive: "1" passes with a minimum of 1, while "11" is refused with a
    // maximum of 10.
    std::uint64_t min, max;
    std::optional<std::uint64_t> value;  // nothing: refused
  };
  const Case cases[] = {
      {"0", 0, kMax, 0},
      {"18446744073709551615", 0, kMax, kMax},
      {"0xFFFFFFFFFFFFFFFF", 0, kMax, kMax},
      {"18446744073709551616", 0, kMax, std::nullopt},
      {"0x10000000000000000", 0, kMax, std::nullopt},
      {"-1", 0, kMax, std::nullopt},
      {"-0", 0, kMax, std::nullopt},
      {"", 0, kMax, std::nullopt},
      {"+5", 0, kMax, std::nullopt},
      {" 5", 0, kMax, std::nullopt},
      {"5 ", 0, kMax, std::nullopt},
      {"1e3", 0, kMax, std::nullopt},
      {"0", 1, kMax, std::nullopt},
      {"1", 1, kMax, 1},
      {"11", 1, 10, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 77 is a marker that no row parses to. A refused text must leave it in place, so a parser
    // that writes a partial result before it finds the error fails here.
    std::uint64_t value = 77;
    const auto error = ParseWholeNumber(c.text, c.min, c.max, value);
    EXPECT_EQ(error.has_value(), !c.value.has_value());
    EXPECT_EQ(value, c.value.value_or(77));
  }
}

TEST(Rate, FiniteFromZeroToOne) {
  struct Case {
    const char* text;
    std::optional<double> value;
  };
  // An empty {} means refused. The last rows hold forms that strtod would accept, a leading plus
  // and a hexadecimal float, but a rate may not be written that way.
  const Case cases[] = {
      {"0", 0.0},   {"1", 1.0},   {"0.05", 0.05}, {"5e-2", 0.05},    {"nan", {}},  {"NaN", {}},
      {"-nan", {}}, {"inf", {}},  {"-inf", {}},   {"1.0000001", {}}, {"-0.1", {}}, {"1e999", {}},
      {"", {}},     {"0.1x", {}}, {"+0.1", {}},   {"0x0.1p0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    double value = 0.5;
    const auto error = ParseRate(c.text, value);
    EXPECT_EQ(error.has_value(), !c.value.has_value());
    EXPECT_DOUBLE_EQ(value, c.value.value_or(0.5));
  }
  // A rate too small for a double is no rate out of range.
  double value = 0.5;
  // All three texts fall outside what a double can hold, yet need different messages. 1e-400
  // rounds to 0, which would look like a valid rate; -1e-400 is just as tiny, but its sign puts it
  // below the range. value_or("") turns a missing error into a failed match.
  EXPECT_THAT(ParseRate("1e-400", value).value_or(""), HasSubstr("is too small to be told from 0"));
  EXPECT_THAT(ParseRate("1e400", value).value_or(""), HasSubstr("is out of range (0 to 1)"));
  EXPECT_THAT(ParseRate("-1e-400", value).value_or(""), HasSubstr("is out of range (0 to 1)"));
}

TEST(EscapeControls, ShowsControlCharactersAndStrayBytes) {
  // Some literals are split because a hex escape takes in as many hex digits as follow: "\x9b2J"
  // would read the 2 as part of the escape. The NUL row passes its length, 5, since a plain C
  // string would end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain \\Windows\\Morwick.exe", "plain \\Windows\\Morwick.exe"},
      {"a\x1b[31mred", "a\\x1B[31mred"},
      {"line\r\nnext\ttab", "line\\r\\nnext\\ttab"},
      {std::string("nul\0x", 5), "nul\\x00x"},
      {"del\x7f", "del\\x7F"},
      {"csi\xc2\x9b"
       "2J",
       "csi\\u009B2J"},
      {"bad\xff\xfe", "bad\\xFF\\xFE"},
      {"\xe9t\xc3\xa9", "\\xE9t\xc3\xa9"},
      {"\xe9\x9b\xbb\xe8\xa9\xb1 ok", "\xe9\x9b\xbb\xe8\xa9\xb1 ok"},
      // Invisible characters that reorder or hide text: a right-to-left override, a second
      // byte-order mark, a zero-width space, a line separator. A zero-width joiner stays.
      {"abc\xe2\x80\xae"
       "cba",
       "abc\\u202Ecba"},
      {"\xef\xbb\xbf"
       "0",
       "\\uFEFF0"},
      {"a\xe2\x80\x8b"
       " b\xe2\x80\xa8",
       "a\\u200B b\\u2028"},
      {"\xe2\x81\xa6"
       "x\xe2\x81\xa9",
       "\\u2066x\\u2069"},
      {"joined\xe2\x80\x8d", "joined\xe2\x80\x8d"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(EscapeControls(text), shown);
    // This can hold because a backslash already in the text is left alone, as the first row shows.
    // Doubling it would make the output grow with each pass.
    EXPECT_EQ(EscapeControls(EscapeControls(text)), shown);  // escaping twice changes nothing
    EXPECT_FALSE(NeedsEscaping(shown));
  }
}

// Each word is handed to a shell, which must give back the path itself and run nothing else.
TEST(ShellWord, RoundTripsThroughTheShell) {
  // The rows cover command substitution, both kinds of quote, separators, globbing, a leading
  // dash, control characters, invalid UTF-8 and a valid accented letter. If quoting broke, the
  // touch commands would run instead of being printed.
  const std::string paths[] = {
      "scenarios/day.scn",
      "my scenarios/a.scn",
      "a$(touch pwned).scn",
      "`touch pwned`.scn",
      "it's; touch pwned",
      "\"quoted\" & |>< *?~!#",
      "-x.scn",
      "esc\x1b[31m\nnew line\\back'slash",
      "bytes\xff\xc2\x9b",
      "caf\xc3\xa9.scn",
  };
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    const std::string word = ShellWord(path);
    // The word is also printed to a terminal, so it must hold no raw control characters, even when
    // the path does.
    EXPECT_FALSE(NeedsEscaping(word));
    // bash: the $'...' form is not in every /bin/sh.
    const std::string command = "bash -c " + ShellWord("printf '%s' " + word);
    // Two shells read this. The sh that popen starts undoes the outer ShellWord to get bash's
    // script, then bash undoes the inner word, so the quoting must survive being quoted again.
    std::FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string got;
    char buffer[256];
    // Appending by count keeps bytes of every value, and printf '%s' adds no newline, so the
    // comparison below can be exact.
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      got.append(buffer, n);
    EXPECT_EQ(pclose(pipe), 0);
    // A path with a leading dash comes back with "./" in front: it names the same file, but a
    // command can't take it for an option.
    EXPECT_EQ(got, path.starts_with('-') ? "./" + path : path);
  }
  EXPECT_EQ(ShellWord("scenarios/day.scn"), "scenarios/day.scn");
  EXPECT_EQ(ShellWord("a$(id>&2).scn"), "'a$(id>&2).scn'");
  EXPECT_EQ(ShellWord("-x.scn"), "./-x.scn");
  // Without the quotes an empty word would vanish from the command line and the arguments after it
  // would move up.
  EXPECT_EQ(ShellWord(""), "''");
  EXPECT_EQ(ReplayLine("a$(id>&2).scn", 3, 0), "morwick-sim run 'a$(id>&2).scn' --seed 3 --check");
}

// The replay runs the tool by the path it was run by, quoted for the shell.
TEST(ReplayLine, BeginsWithThePathTheToolWasRunBy) {
  // The name is shared state that ReplayLine reads. It is put back right after the call because
  // other tests here expect lines that begin with plain morwick-sim.
  morwick_sim::SetInvokedAs("./my build/morwick-sim");
  const std::string line = ReplayLine("a.scn", 3, 0);
  morwick_sim::SetInvokedAs("morwick-sim");
  EXPECT_EQ(line, "'./my build/morwick-sim' run a.scn --seed 3 --check");
}

// A failed exploration run as printed: the path and what was seen escaped, the replay line a
// shell word that runs nothing else.
TEST(DescribeFailures, EscapesThePathAndQuotesTheReplay) {
  const std::string path = "a$(id>&2)\x1b]0;x\x07.scn";
  ExploreRun run;
  run.handset = std::make_unique<sim::Handset>();
  run.report.failures.push_back({"no-defect", "seen \x1b[2J here", std::nullopt});
  run.replay = ReplayLine(path, 9, 0);
  const std::string text = DescribeFailures(run, path, 9);
  EXPECT_EQ(text.find_first_of("\x1b\x07"), std::string::npos);
  // The path appears in two forms. In this line it is only read, so $(id>&2) stays bare and just
  // the control characters are escaped; in the replay line it is pasted into a shell, so the whole
  // path is quoted.
  EXPECT_THAT(text, HasSubstr("FAIL a$(id>&2)\\x1B]0;x\\x07.scn seed 9: promise no-defect: seen "
                              "\\x1B[2J here"));
  EXPECT_THAT(text, HasSubstr("replay: morwick-sim run $'a$(id>&2)\\x1B]0;x\\x07.scn' --seed 9"));
  // How to see the failed run, not only to run it again.
  EXPECT_THAT(text, HasSubstr("add --trace FILE to write its trace"));
}

TEST(NearestNames, OffersTheProbablyMeantName) {
  const std::vector<std::string_view> verbs = {"lock", "unlock", "key",  "wake",     "phone",
                                               "run",  "end",    "fail", "registry", "window"};
  struct Case {
    const char* unknown;
    std::vector<std::string_view> offered;
  };
  // Case is ignored and swapped neighbours count as a near miss. "ulock" is one edit from both
  // lock and unlock, so both are offered, in the order of the verb list. Text that is far from all
  // the verbs, or empty, gets no suggestion.
  const Case cases[] = {
      {"unlok", {"unlock"}},
      {"lokc", {"lock"}},
      {"Lock", {"lock"}},
      {"UNLOCK", {"unlock"}},
      {"ulock", {"lock", "unlock"}},
      {"registy", {"registry"}},
      {"phnoe", {"phone"}},
      {"windwo", {"window"}},
      {"frobnicate", {}},
      {"x", {}},
      {"", {}},
      {"lockunlock", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.unknown);
    EXPECT_EQ(NearestNames(c.unknown, verbs), c.offered);
  }
  EXPECT_EQ(DidYouMean("ulock", verbs), " (did you mean \"lock\" or \"unlock\"?)");
  EXPECT_EQ(DidYouMean("zzz", verbs), "");
}

TEST(IgnoredProgramTokens, TheTokensTheProgramDoesNotKnow) {
  struct Case {
    const char* commandLine;
    std::vector<std::string> ignored;  // "token hint"
  };
  // Only spaces part tokens: a tab stays inside, so "/keylock\t/notify" is one unknown token. /w
  // takes the next token as its value, which is why "/w /keylock" ignores nothing.
  const Case cases[] = {
      {"", {}},
      {"/keylock /notify", {}},
      {"/w 5 /i 3 /klforce", {}},
      {"/w /keylock", {}},  // the value of /w, whatever it reads as
      {"/w", {}},
      {"/keylok", {"/keylok (did you mean \"/keylock\"?)"}},
      {"/KEYLOCK", {"/KEYLOCK (did you mean \"/keylock\"?)"}},
      {"  /keylock   keylock ", {"keylock (did you mean \"/keylock\"?)"}},
      {"/keylock\t/notify", {"/keylock\t/notify"}},
      {"/notifyfail /x9z", {"/notifyfail (did you mean \"/notify_fail\"?)", "/x9z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.commandLine);
    std::vector<std::string> got;
    // The hint brings its own leading space and is empty when no name is near, so plain joining
    // gives the expected text.
    for (const auto& token : IgnoredProgramTokens(c.commandLine))
      got.push_back(token.token + token.hint);
    EXPECT_EQ(got, c.ignored);
  }
}

// Runs the real parser as the program's body on a handset of its own and returns a copy of the
// resulting settings. The body writes to parsed by reference, so the handset must run until quiet
// before the return.
Settings ParsedBy(const std::u16string& commandLine) {
  sim::Handset hs;
  Settings parsed;
  testing_support::StartProgramBody(hs, [&] {
    app::ParseCommandLine(commandLine.c_str());
    parsed = Options();
    return 0;
  });
  hs.RunUntilQuiet();
  return parsed;
}

// Compares field by field, so a new setting must be added here too. Left out, its option would
// seem to change nothing and the agreement test below would fail for it.
bool SameSettings(const Settings& a, const Settings& b) {
  return a.blockKeypadMessages == b.blockKeypadMessages && a.findIntervalMs == b.findIntervalMs &&
         a.findWaitMs == b.findWaitMs && a.keyLockSuspend == b.keyLockSuspend &&
         a.keyLockScreenOff == b.keyLockScreenOff && a.keyLockForce == b.keyLockForce &&
         a.notifyOnSuccess == b.notifyOnSuccess && a.notifyOnFailure == b.notifyOnFailure &&
         a.wlanReconnect == b.wlanReconnect;
}

// The timeline's list of known options is held to the program's parser: each one changes
// the settings, and a token the timeline calls ignored changes nothing.
TEST(IgnoredProgramTokens, AgreesWithTheProgramsParser) {
  const Settings defaults;
  for (const std::string_view name : ProgramOptionNames()) {
    SCOPED_TRACE(std::string(name));
    std::u16string option(name.begin(), name.end());
    // These two options take a value. 7 must differ from both defaults, otherwise a correctly
    // parsed option would look like one without effect.
    if (name == "/w" || name == "/i") option += u" 7";
    EXPECT_FALSE(SameSettings(ParsedBy(option), defaults));
    EXPECT_THAT(IgnoredProgramTokens(std::string(name)), IsEmpty());
  }
  // Near misses of real options: a wrong letter, wrong case, a missing slash or underscore, and a
  // value joined to its option.
  for (const char* token : {"/keylok", "/KEYLOCK", "keylock", "/notifyfail", "/w7", "/x"}) {
    SCOPED_TRACE(token);
    ASSERT_EQ(IgnoredProgramTokens(token).size(), 1u);
    const std::string text(token);
    EXPECT_TRUE(SameSettings(ParsedBy(std::u16string(text.begin(), text.end())), defaults));
  }
}

std::vector<std::string> TimelineLines(const std::string& scenario) {
  auto run = testing_support::RunScenarioText(scenario);
  std::vector<std::string> lines;
  std::string text = RenderTimeline(run->trace().Lines());
  for (std::size_t at = 0; at < text.size();) {
    // find gives npos when no newline is left, and min turns that into the end of the text. "a\nb"
    // gives "a" and "b", and a final newline adds no empty line.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return lines;
}

TEST(Timeline, SaysAtTheStartWhichTokensTheProgramIgnores) {
  const auto lines = TimelineLines(
      "0 phone start\n"
      "1 run \"\\Windows\\Morwick.exe\" /keylok /notify\n"
      "5 lock\n"
      "8 unlock\n"
      "9 end\n");
  ASSERT_FALSE(lines.empty());
  // The note comes first, ahead of the events, though the program starts only at second 1. /notify
  // is known and so is not mentioned.
  EXPECT_EQ(lines[0],
            "── note: \\Windows\\Morwick.exe started at 00:01.000 ignores \"/keylok\" on its "
            "command line, a token it does not know (did you mean \"/keylock\"?)");
  const auto quiet =
      TimelineLines("0 phone start\n1 run \"\\Windows\\Morwick.exe\" /keylock\n9 end\n");
  for (const auto& line : quiet) EXPECT_THAT(line, testing::Not(HasSubstr("── note:")));
}

TEST(Timeline, ShowsControlCharactersEscaped) {
  const std::string text = RenderTimeline(
      testing_support::RunScenarioText("0 phone start\n"
                                       "1 window \"evil\x1b]0;title\x07\" open\n"
                                       "2 run \"\\Windows\\Morwick.exe\" /x\x1b[2J\r\n"
                                       "9 end\n")
          ->trace()
          .Lines());
  EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos);
  EXPECT_THAT(text, HasSubstr("evil\\x1B]0;title\\x07"));
  // The closing quote straight after 2J shows that the carriage return at the line's end did not
  // become part of the token.
  EXPECT_THAT(text, HasSubstr("\"/x\\x1B[2J\""));
}

TEST(JobSource, HandsOutEverySeedOfEachScenarioWithoutAList) {
  // Two scenarios with two seeds each, ending exactly at the largest seed. A loop that ran while
  // seed <= last would wrap to 0 and never finish.
  JobSource top(2, kMax - 1, 2);
  std::vector<std::pair<std::size_t, std::uint64_t>> got;
  while (auto job = top.Next()) got.emplace_back(job->scenario, job->seed);
  EXPECT_THAT(got, ElementsAre(std::pair<std::size_t, std::uint64_t>{0, kMax - 1},
                               std::pair<std::size_t, std::uint64_t>{0, kMax},
                               std::pair<std::size_t, std::uint64_t>{1, kMax - 1},
                               std::pair<std::size_t, std::uint64_t>{1, kMax}));
  // Three times kMax jobs does not fit in 64 bits, so neither a list nor a plain total of the jobs
  // would work. Stop ends the hand-out with nearly all of them still left.
  JobSource huge(3, 1, kMax);
  EXPECT_EQ(huge.Next()->seed, 1u);
  EXPECT_EQ(huge.Next()->seed, 2u);
  huge.Stop();
  EXPECT_FALSE(huge.Next().has_value());
}

// The arguments are the workers asked for, the runs and the cores. Asking for 0 gives as many as
// the other two allow, so 2 runs on 8 cores get 2 workers. A core count of 0 still gives one
// worker.
TEST(JobSource, WorkersAreCappedAtTheCoresAndTheRuns) {
  EXPECT_EQ(WorkerCount(0, 100, 8), 8u);
  EXPECT_EQ(WorkerCount(100000, 100, 8), 8u);
  EXPECT_EQ(WorkerCount(kMax, kMax, 8), 8u);
  EXPECT_EQ(WorkerCount(3, 100, 8), 3u);
  EXPECT_EQ(WorkerCount(0, 2, 8), 2u);
  EXPECT_EQ(WorkerCount(0, 10, 0), 1u);
}

TEST(ExploreArgs, LastSeedMustNotPassTheTop) {
  ExploreArgs args;
  args.scenarios = {"a.scn"};
  // The last seed is firstSeed + seeds - 1, so one seed starting at kMax fits and three do not.
  // Computed directly, that sum would wrap to a small number and seem fine.
  args.firstSeed = kMax;
  args.seeds = 1;
  EXPECT_FALSE(CheckExploreArgs(args).has_value());
  args.seeds = 3;
  EXPECT_THAT(CheckExploreArgs(args).value_or(""), HasSubstr("goes past the last seed"));
  // No scenario file: the seeds per file bound nothing, the generated stories do.
  ExploreArgs generated;
  generated.firstSeed = kMax;
  generated.generate = 1;
  EXPECT_FALSE(CheckExploreArgs(generated).has_value());
  generated.generate = 2;
  EXPECT_THAT(CheckExploreArgs(generated).value_or(""), HasSubstr("with --generate 2 goes past"));
  args.firstSeed = 0;
  args.seeds = kMax;
  EXPECT_FALSE(CheckExploreArgs(args).has_value());
  // NaN compares false with both ends of a range, so a test for below 0 or above 1 would let it
  // through. The seeds are valid at this point, which leaves the rate as the reason for refusal.
  args.faults = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(CheckExploreArgs(args).has_value());
}

// No exception ends the tool without a word: each gives a message and exit status 2.
TEST(RunGuarded, ExceptionsBecomeAMessageAndStatusTwo) {
  struct Case {
    std::function<int()> body;
    std::string said;
  };
  const Case cases[] = {
      {[]() -> int { throw std::bad_alloc(); }, "morwick-sim: out of memory"},
      {[]() -> int { throw std::length_error("vector\x1b[2J"); },
       "morwick-sim: internal error: vector\\x1B[2J"},
      {[]() -> int { throw 42; }, "morwick-sim: internal error: an unknown exception"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(RunGuarded(c.body), 2);
    EXPECT_THAT(testing::internal::GetCapturedStderr(), HasSubstr(c.said));
  }
  // Without an exception the body's own status passes through unchanged.
  EXPECT_EQ(RunGuarded([] { return 1; }), 1);
}

// An exception that leaves a thread ends the tool with a word and status 2, not an abort.
TEST(InstallTerminateHandlerDeathTest, AnExceptionLeavingAThreadIsSaid) {
  // EXPECT_EXIT runs the block in a child process, so the handler does not stay installed for the
  // other tests. By default std::terminate aborts with a signal, which ExitedWithCode(2) would not
  // accept.
  EXPECT_EXIT(
      {
        InstallTerminateHandler();
        std::thread([] { throw std::bad_alloc(); }).join();
      },
      testing::ExitedWithCode(2), "morwick-sim: internal error: out of memory");
  // The expected text is a regular expression inside a C++ literal: four backslashes match the
  // single one that the escaping prints, and \\[ matches a plain bracket.
  EXPECT_EXIT(
      {
        InstallTerminateHandler();
        std::thread([] { throw std::runtime_error("lost\x1b[2J"); }).join();
      },
      testing::ExitedWithCode(2), "morwick-sim: internal error: lost\\\\x1B\\[2J");
}

}  // namespace
}  // namespace morwick::tool
