// morwick-sim as a user runs it: the built binary, with bad input, outputs that cannot be
// written and numbers out of range. Each case checks the exit status and what was said.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

struct Result {
  int status = -1;  // the exit status; -1 when it did not end by itself in time
  std::string out;
  std::string err;
};

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

constexpr const char* kSmallScenario =
    "0 phone start\n"
    "1 run \"\\Windows\\Morwick.exe\" /keylock\n"
    "5 lock\n"
    "8 unlock\n"
    "9 end\n";

class CommandLine : public testing::Test {
 protected:
  static constexpr const char* kClosed = "(closed)";

  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "morwick-cli-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    WriteAll(dir_ / "ok.scn", kSmallScenario);
  }
  void TearDown() override {
    std::error_code error;
    fs::remove_all(dir_, error);
  }

  // Runs the tool in the test's folder; standard output goes to `stdoutPath` when given (for
  // example /dev/full, or kClosed: no standard output at all), else it is captured. A run
  // longer than `seconds` is killed.
  Result Run(const std::vector<std::string>& args, const std::string& stdoutPath = "",
             int seconds = 60) {
    const fs::path outPath = stdoutPath.empty() ? dir_ / "stdout.txt" : fs::path(stdoutPath);
    const fs::path errPath = dir_ / "stderr.txt";
    // MORWICK_SIM_UNDER_TEST runs these cases against another build of the tool.
    const char* binary = std::getenv("MORWICK_SIM_UNDER_TEST");
    std::vector<std::string> argv{binary != nullptr ? binary : MORWICK_SIM_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (auto& arg : argv) pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0) _exit(100);
      const int in = open("/dev/null", O_RDONLY);
      const bool closed = stdoutPath == kClosed;
      const int out = closed ? -1 : open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (in < 0 || (out < 0 && !closed) || err < 0) _exit(101);
      dup2(in, 0);
      closed ? close(1) : dup2(out, 1);
      dup2(err, 2);
      execv(pointers[0], pointers.data());
      _exit(102);
    }
    Result result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;) {
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) break;
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        status = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1)
      result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (stdoutPath.empty()) result.out = ReadAll(outPath);
    result.err = ReadAll(errPath);
    return result;
  }

  fs::path dir_;
};

struct Case {
  std::vector<std::string> args;
  std::string said;  // on standard error
};

// Bad input and outputs that clash: exit 2 with the reason, and nothing runs (no timeline).
TEST_F(CommandLine, BadInputIsRefusedBeforeAnythingRuns) {
  mkfifo((dir_ / "fifo.scn").c_str(), 0600);
  // Larger than the limit without taking the room: a sparse file.
  const auto sparse = [&](const fs::path& path) {
    WriteAll(path, "");
    fs::resize_file(path, (std::uintmax_t{16} << 20) + 1);
  };
  sparse(dir_ / "big.scn");
  sparse(dir_ / "big.bin");
  WriteAll(dir_ / "host-big.scn", "file \"\\a\" big.bin\n0 phone start\n");
  WriteAll(dir_ / "data.xml", "<x/>");
  WriteAll(dir_ / "host.scn", "file \"\\MorwickConfig.xml\" data.xml\n0 phone start\n");
  const Case cases[] = {
      {{""}, "the scenario's file name is empty"},
      {{"run", ""}, "the scenario's file name is empty"},
      {{"explore", ""}, "the scenario's file name is empty"},
      {{"."}, ".:1:1: cannot read the scenario file: is a directory"},
      {{"run", "."}, "is a directory"},
      {{"explore", "."}, "is a directory"},
      {{"explore", "ok.scn", "."}, "is a directory"},
      {{"/dev/zero"}, "/dev/zero:1:1: cannot read the scenario file: not a regular file"},
      {{"fifo.scn"}, "not a regular file"},
      {{"explore", "fifo.scn"}, "not a regular file"},
      {{"big.scn"}, "larger than 16 MiB"},
      {{"host-big.scn"}, "cannot read host file \"big.bin\""},
      {{"missing.scn"}, "missing.scn:1:1: cannot read the scenario file: no such file"},
      {{"explor"}, "(did you mean the command \"explore\"?)"},
      {{"ok.scn", "--trace", "ok.scn"}, "--trace names the scenario file ok.scn"},
      {{"ok.scn", "--chrome-trace", "./ok.scn"}, "--chrome-trace names the scenario file"},
      {{"host.scn", "--trace", "data.xml"}, "--trace names the host file"},
      {{"ok.scn", "--trace", "x.out", "--chrome-trace", "./x.out"}, "name one file"},
      {{"ok.scn", "--quiet", "--trace", "-", "--chrome-trace", "-"}, "both go to standard output"},
      {{"ok.scn", "--trace", "-"}, "the timeline and --trace - would both go to standard output"},
      {{"ok.scn", "--trace", "no-such-dir/t.jsonl"}, "cannot open --trace no-such-dir/t.jsonl"},
      {{"ok.scn", "--chrome-trace", "."}, "cannot open --chrome-trace ."},
      {{"ok.scn", "--trace", ""}, "the file name is empty"},
      {{"ok.scn", "--seed", "1", "--contract-faults"}, "--contract-faults needs --faults RATE"},
      {{"explore", "ok.scn", "--contract-faults"}, "--contract-faults needs --faults RATE"},
      // An empty value after "=" is no value, and would take the next word for one.
      {{"--seed=", "ok.scn"}, "--seed has an empty value after \"=\""},
      {{"--trace=", "ok.scn"}, "--trace has an empty value"},
      {{"run", "--faults=", "ok.scn"}, "--faults has an empty value"},
      {{"explore", "--seeds=", "ok.scn"}, "--seeds has an empty value"},
      {{"explore-merge", "ok.scn", "--output="}, "--output has an empty value"},
      // Given before `run` and after it: the one before would be silently dropped.
      {{"ok.scn", "run", "other.scn"}, "two scenarios given, \"ok.scn\" before \"run\""},
      {{"--trace", "a.out", "run", "ok.scn", "--trace", "b.out"},
       "--trace given before \"run\" and after it"},
      // Run's options where explore is the command: explore would never read them.
      {{"--seed", "5", "explore", "ok.scn", "--seeds", "1"}, "explore does not take --seed"},
      {{"explore", "ok.scn", "--seeds", "1", "--trace", "t.out"}, "explore does not take --trace"},
      {{"ok.scn", "explore", "ok.scn"}, "\"ok.scn\" before \"explore\" is a scenario for run"},
      // Another name of standard output, which the timeline (or the estimate) also writes.
      {{"ok.scn", "--trace", "/dev/stdout"}, "the timeline and --trace /dev/stdout would both"},
      {{"ok.scn", "--quiet", "--energy", "--trace", "-"},
       "--trace - and the energy estimate would both go to standard output"},
      // A FIFO nothing reads is refused at once, not waited on.
      {{"ok.scn", "--quiet", "--trace", "fifo.scn"}, "a FIFO that nothing reads"},
      // The power profile is read as the scenario is.
      {{"ok.scn", "--energy", "--power-profile", "."},
       ".:1:1: cannot read the power profile: is a directory"},
      {{"ok.scn", "--energy", "--power-profile", "fifo.scn"}, "not a regular file"},
      {{"explore", "ok.scn", "--energy", "--power-profile", "/dev/zero"}, "not a regular file"},
      // The exploration's outputs never overwrite its inputs.
      {{"explore", "ok.scn", "--seeds", "1", "--summary", "./ok.scn"},
       "--summary names the scenario file ok.scn"},
      {{"explore", "ok.scn", "--seeds", "1", "--summary", "/dev/stdout"},
       "--summary /dev/stdout and the exploration's report would both go to standard output"},
      {{"explore", "ok.scn", "--seeds", "1", "--summary", "-"},
       "--summary - and the exploration's report would both go to standard output"},
      {{"explore-merge", "ok.scn", "--output", "ok.scn"}, "--output names the summary ok.scn"},
      {{"explore-merge", "ok.scn", "--output", "-"}, "--output - and the total would both go"},
      // The exploration's files are read and opened as run's are.
      {{"explore-merge", "."}, "cannot read the summary .: is a directory"},
      {{"explore-merge", "fifo.scn"}, "cannot read the summary fifo.scn: not a regular file"},
      {{"explore", "ok.scn", "--seeds", "1", "--summary", "fifo.scn"},
       "cannot open --summary fifo.scn: a FIFO that nothing reads"},
      {{"explore", "--generate", "1", "--failures-dir", "ok.scn"},
       "--failures-dir ok.scn is not a folder"},
      {{"explore", "--generate", "1", "--failures-dir", "ok.scn/sub"},
       "--failures-dir ok.scn/sub cannot be made"},
      {{"explore", "--generate", "1", "--failures-dir", ""}, "the folder name is empty"},
      {{"explore", "ok.scn", "--seeds", "1", "--summary", ""}, "the file name is empty"},
      {{"explore-merge", "ok.scn", "--output", ""}, "the file name is empty"},
      // Systematic exploration and PCT: options that do not go together.
      {{"explore", "--systematic", "ok.scn", "--seeds", "5"}, "--seeds does not go with it"},
      {{"explore", "--systematic", "ok.scn", "--faults", "0.1"}, "--faults does not go with it"},
      {{"explore", "--systematic", "ok.scn", "--strategy", "pct"},
       "--strategy pct does not go with it"},
      {{"explore", "--systematic"}, "explore --systematic needs scenario files"},
      {{"explore", "ok.scn", "--bound", "1"}, "--bound needs --systematic"},
      {{"explore", "ok.scn", "--depth", "2"}, "--depth needs --strategy pct"},
      {{"explore", "--systematic", "ok.scn", "--bound", "7"}, "--bound"},
      {{"run", "ok.scn", "--strategy", "pct"}, "--strategy pct needs --seed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result result = Run(c.args, "", 20);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_EQ(result.out, "");
  }
  EXPECT_EQ(ReadAll(dir_ / "ok.scn"), kSmallScenario);
  EXPECT_EQ(ReadAll(dir_ / "data.xml"), "<x/>");
}

// Every number of the command line is checked against its range before anything runs.
TEST_F(CommandLine, NumbersOutOfRangeAreRefused) {
  const Case cases[] = {
      {{"ok.scn", "--seed", "-1"}, "--seed: \"-1\" is out of range (0 to 18446744073709551615)"},
      {{"ok.scn", "--seed", "18446744073709551616"}, "is out of range"},
      {{"ok.scn", "--seed", "99999999999999999999999"}, "is out of range"},
      {{"ok.scn", "--seed", "12abc"}, "is not a whole number"},
      {{"ok.scn", "--seed", "1", "--faults", "nan"}, "--faults: \"nan\" is not a number"},
      {{"ok.scn", "--seed", "1", "--faults", "inf"}, "is out of range (0 to 1)"},
      {{"ok.scn", "--seed", "1", "--faults", "1.5"}, "is out of range (0 to 1)"},
      {{"ok.scn", "--seed", "1", "--faults", "-0.1"}, "is out of range (0 to 1)"},
      {{"ok.scn", "--seed", "1", "--faults", "1e999"}, "is out of range (0 to 1)"},
      {{"ok.scn", "--seed", "1", "--faults", "0.1x"}, "is not a number"},
      {{"explore", "ok.scn", "--seeds", "0"}, "--seeds: \"0\" is out of range (1 to"},
      {{"explore", "ok.scn", "--seeds", "18446744073709551616"}, "is out of range"},
      {{"explore", "ok.scn", "--seeds", "-3"}, "is out of range"},
      {{"explore", "ok.scn", "--first-seed", "18446744073709551615", "--seeds", "3"},
       "goes past the last seed"},
      {{"explore", "ok.scn", "--first-seed", "18446744073709551615"},
       "with --seeds 100 (the default) goes past the last seed"},
      {{"explore", "ok.scn", "--first-seed", "-1"}, "is out of range"},
      {{"explore", "ok.scn", "--jobs", "-1"}, "is out of range"},
      {{"explore", "ok.scn", "--faults", "nan"}, "is not a number"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result result = Run(c.args, "", 20);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_EQ(result.out, "");
  }
}

// The edges of the ranges are numbers like any other.
TEST_F(CommandLine, NumbersAtTheEdgesRun) {
  Result last = Run({"ok.scn", "--quiet", "--seed", "18446744073709551615"});
  EXPECT_EQ(last.status, 0) << last.err;
  Result hex = Run({"ok.scn", "--quiet", "--seed", "0x10", "--faults", "1"});
  EXPECT_EQ(hex.status == 0 || hex.status == 1, true) << hex.err;
  Result top = Run({"explore", "ok.scn", "--first-seed", "18446744073709551614", "--seeds", "2"});
  EXPECT_EQ(top.status, 0) << top.err;
  EXPECT_THAT(top.out, HasSubstr("seeds 18446744073709551614..18446744073709551615"));
  // Only generated runs: the default --seeds of the scenario files is no limit on the seed.
  Result generated = Run({"explore", "--generate", "1", "--first-seed", "18446744073709551615"});
  EXPECT_EQ(generated.status, 0) << generated.err;
  // Far more workers than the machine has cores (or than runs): capped, not an abort.
  Result many = Run({"explore", "ok.scn", "--seeds", "3", "--jobs", "100000"});
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_THAT(many.out, testing::ContainsRegex("[123] jobs \\(100000 asked\\)"));
}

// Seeds as many as 2^64-1 are handed out one at a time: the exploration starts at once and
// runs until stopped, where a list of every run would abort it.
TEST_F(CommandLine, HugeSeedCountStreams) {
  const Result result =
      Run({"explore", "ok.scn", "--seeds", "18446744073709551615", "--jobs", "1"}, "", 3);
  EXPECT_EQ(result.status, -1) << "ended by itself: " << result.err;
  EXPECT_EQ(result.err, "");
}

// An output that cannot be written in full is exit 2 naming it, whatever else the run found.
TEST_F(CommandLine, LostOutputIsExitTwoNamingIt) {
  struct WriteCase {
    std::vector<std::string> args;
    std::string stdoutPath;
    std::string said;
  };
  const WriteCase cases[] = {
      {{"ok.scn", "--quiet", "--trace", "/dev/full"}, "", "cannot write the trace to /dev/full"},
      {{"ok.scn", "--quiet", "--chrome-trace", "/dev/full"},
       "",
       "cannot write the chrome trace to /dev/full"},
      {{"ok.scn", "--quiet", "--trace", "-"},
       "/dev/full",
       "cannot write the trace to standard output"},
      {{"ok.scn"}, "/dev/full", "cannot write the timeline to standard output"},
      {{"explore", "ok.scn", "--seeds", "2"}, "/dev/full", "cannot write standard output"},
      {{"explore", "ok.scn", "--seeds", "1", "--summary", "/dev/full"},
       "",
       "cannot write the summary to /dev/full"},
      {{"--help"}, "/dev/full", "cannot write standard output"},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result result = Run(c.args, c.stdoutPath);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_THAT(result.err, HasSubstr("No space left on device"));
    // Said once.
    EXPECT_EQ(result.err.find("cannot write"), result.err.rfind("cannot write"));
  }
}

// A standard output the caller closed is no free descriptor for the trace file to take: the
// timeline is lost (exit 2, said), and the trace holds the trace alone.
TEST_F(CommandLine, ClosedStandardOutputIsNotTakenByAnOutput) {
  const Result closed = Run({"ok.scn", "--trace", "t.jsonl"}, kClosed);
  EXPECT_EQ(closed.status, 2);
  EXPECT_THAT(closed.err, HasSubstr("cannot write the timeline to standard output"));
  const Result quiet = Run({"ok.scn", "--quiet", "--trace", "-"});
  EXPECT_EQ(quiet.status, 0) << quiet.err;
  EXPECT_EQ(ReadAll(dir_ / "t.jsonl"), quiet.out);
}

TEST_F(CommandLine, OutputsThatAreWrittenGiveExitZero) {
  Result files = Run({"ok.scn", "--trace", "t.jsonl", "--chrome-trace", "c.json"});
  EXPECT_EQ(files.status, 0) << files.err;
  EXPECT_THAT(files.out, HasSubstr("── summary"));
  const std::string trace = ReadAll(dir_ / "t.jsonl");
  EXPECT_THAT(trace, HasSubstr("\"event\":\"run-end\""));
  EXPECT_EQ(trace.back(), '\n');
  EXPECT_THAT(ReadAll(dir_ / "c.json"), HasSubstr("traceEvents"));
  // One device named twice is no clash: nothing is lost that was meant to be kept.
  Result devices =
      Run({"ok.scn", "--quiet", "--trace", "/dev/null", "--chrome-trace", "/dev/null"});
  EXPECT_EQ(devices.status, 0) << devices.err;
  // A scenario path that is not UTF-8 still goes into the summary.
  WriteAll(dir_ / "b\xff.scn", kSmallScenario);
  Result summary = Run({"explore", "b\xff.scn", "--seeds", "1", "--summary", "s.json"});
  EXPECT_EQ(summary.status, 0) << summary.err;
  EXPECT_THAT(ReadAll(dir_ / "s.json"), HasSubstr("\"runs\": 1"));
  Result stdoutTrace = Run({"ok.scn", "--quiet", "--trace", "-"});
  EXPECT_EQ(stdoutTrace.status, 0) << stdoutTrace.err;
  EXPECT_EQ(stdoutTrace.out, trace);
}

// What the user typed reaches the terminal with its control characters escaped.
TEST_F(CommandLine, ControlCharactersAreEscapedInMessages) {
  WriteAll(dir_ / "esc.scn", "0 phone start\n0 lo\x1b[2Jck\n");
  WriteAll(dir_ / "a\x1b]0;x\x07.scn", "0 bogus\n");
  const Case cases[] = {
      {{"esc.scn"}, "esc.scn:2:3: unknown verb \"lo\\x1B[2Jck\""},
      {{"a\x1b]0;x\x07.scn"}, "a\\x1B]0;x\\x07.scn:1:3: unknown verb"},
      {{"no\rsuch.scn"}, "no\\rsuch.scn:1:1: cannot read the scenario file"},
      {{"ok.scn", "--trace", "x\x1b.out", "--chrome-trace", "x\x1b.out"}, "x\\x1B.out"},
      {{"ok.scn", "--bogus\x1b[1m"}, "--bogus\\x1B[1m"},
      {{"explore", "ok.scn", "--seeds", "1", "--summary", "x\x1b/s.json"},
       "cannot open --summary x\\x1B/s.json"},
      {{"explore-merge", "no\x1bsuch.json"}, "cannot read the summary no\\x1Bsuch.json"},
      {{"explore", "ok.scn", "--energy", "--power-profile", "p\x1b.json"},
       "p\\x1B.json:1:1: cannot read the power profile"},
      {{"explore", "--generate", "1", "--failures-dir", "ok.scn/\x1b"},
       "--failures-dir ok.scn/\\x1B cannot be made"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const Result result = Run(c.args, "", 20);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_EQ(result.err.find_first_of("\x1b\r\x07"), std::string::npos);
  }
  WriteAll(dir_ / "e\x1b[2J.scn", kSmallScenario);
  const Result energy = Run({"explore", "e\x1b[2J.scn", "--seeds", "1", "--energy"});
  EXPECT_EQ(energy.status, 0) << energy.err;
  EXPECT_THAT(energy.out, HasSubstr("energy, e\\x1B[2J.scn: "));
  EXPECT_EQ(energy.out.find('\x1b'), std::string::npos);
}

// The summaries of an exploration's shards add up only when they are whole: every shard of the
// same N once, each count a whole number, no sum past 2^64-1.
TEST_F(CommandLine, MergeAddsUpOnlyTheWholeOfOneExploration) {
  mkfifo((dir_ / "fifo.json").c_str(), 0600);
  for (const char* shard : {"1", "2"}) {
    const Result part =
        Run({"explore", "ok.scn", "--seeds", "4", "--shard", std::string(shard) + "/2", "--summary",
             "m" + std::string(shard) + ".json"});
    ASSERT_EQ(part.status, 0) << part.err;
  }
  const std::string m1 = ReadAll(dir_ / "m1.json");
  // m1.json with one piece of its text replaced.
  const auto variant = [&](const std::string& name, const std::string& from,
                           const std::string& to) {
    std::string text = m1;
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    WriteAll(dir_ / name, text.replace(at, from.size(), to));
  };
  variant("m3.json", "\"shard\": 1", "\"shard\": 3");
  variant("m0.json", "\"shard\": 1", "\"shard\": 0");
  variant("top.json", "\"runs\": 2", "\"runs\": 18446744073709551615");
  variant("negative.json", "\"brokenPromises\": {}", "\"brokenPromises\": {\"x\": -5}");
  variant("half.json", "\"runs\": 2", "\"runs\": 2.5");
  variant("huge.json", "\"runs\": 2", "\"runs\": 18446744073709551616");
  variant("of3.json", "\"shards\": 2", "\"shards\": 3");
  const Case cases[] = {
      {{"m1.json", "m3.json"}, "m3.json: shard 3 is outside 1..2"},
      {{"m0.json", "m1.json"}, "m0.json: shard 0 is outside 1..2"},
      {{"m1.json", "m1.json"}, "shard 1 given twice"},
      {{"m1.json", "of3.json"}, "of3.json: a shard of 3 where m1.json is one of 2"},
      {{"top.json", "m2.json"}, "the total of runs passes 18446744073709551615"},
      {{"negative.json", "m2.json"}, "brokenPromises \"x\" is -5, not a whole number"},
      {{"half.json", "m2.json"}, "runs is 2.5, not a whole number"},
      {{"huge.json", "m2.json"}, "not a whole number from 0 to 18446744073709551615"},
      {{"m1.json", "m2.json", "--output", "fifo.json"},
       "cannot open --output fifo.json: a FIFO that nothing reads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::vector<std::string> args{"explore-merge"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Result result = Run(args, "", 20);
    EXPECT_EQ(result.status, 2);
    EXPECT_THAT(result.err, HasSubstr(c.said));
    EXPECT_EQ(result.out, "");
  }
  // A missing shard is named; the part there is still shown.
  const Result part = Run({"explore-merge", "m2.json"});
  EXPECT_EQ(part.status, 2);
  EXPECT_THAT(part.err, HasSubstr("shard(s) 1 of 2 missing"));
  EXPECT_THAT(part.out, HasSubstr("1 of 2 shard(s), 2 runs"));
  const Result full = Run({"explore-merge", "m1.json", "m2.json", "--output", "/dev/full"});
  EXPECT_EQ(full.status, 2);
  EXPECT_THAT(full.err, HasSubstr("cannot write the total to /dev/full: No space left on device"));
  const Result whole = Run({"explore-merge", "m2.json", "m1.json", "--output", "total.json"});
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_THAT(whole.out, HasSubstr("2 of 2 shard(s), 4 runs"));
  EXPECT_THAT(ReadAll(dir_ / "total.json"), HasSubstr("\"runs\": 4"));
}

}  // namespace
