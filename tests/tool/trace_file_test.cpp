// The trace file that `morwick-sim run --trace FILE` streams while the run goes on is the very
// trace a kept run gives, whatever else the run keeps.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "morwick-sim/cli.h"
#include "morwick-sim/demo_scenario.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"

namespace {

int RunTool(std::vector<std::string> args) {
  // The program name goes in as argv[0], so callers list only what follows it.
  args.insert(args.begin(), "morwick-sim");
  std::vector<char*> argv;
  // The pointers lead into the strings of args, which must therefore stay unchanged until Main
  // returns.
  for (auto& arg : args) argv.push_back(arg.data());
  return morwick::tool::Main(static_cast<int>(argv.size()), argv.data());
}

// Reads in binary so that the comparison is byte for byte; a file that cannot be opened gives an
// empty string.
std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives the expected text by running the demo scenario in this process and rendering the trace its
// handset holds, with no streaming asked for.
std::string KeptTrace(std::optional<std::uint64_t> seed, double faults) {
  std::string text(morwick::tool::DemoScenarioText());
  auto scenario = morwick::tool::ParseScenario(
      text, "demo.scn", [](const std::filesystem::path&) -> std::string { return ""; });
  morwick::tool::RunOptions options;
  options.seed = seed;
  options.faultRate = faults;
  return morwick::tool::RunScenario(scenario, text, options).handset->trace().ToJsonLines();
}

TEST(TraceFile, StreamedFileIsTheKeptTraceWithOrWithoutATimeline) {
  // The name stays the same for all cases, so each run must replace what the one before it wrote.
  auto path = std::filesystem::temp_directory_path() /
              ("morwick-trace-" +
               std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + ".jsonl");
  struct Case {
    std::vector<std::string> args;
    std::optional<std::uint64_t> seed;
    double faults;
  };
  // The seed and fault rate repeat what the arguments say, as in "--seed 7 --faults 0.2" with 7
  // and 0.2; if they differ, the two runs are not comparable.
  for (const Case& c : {Case{{"--quiet"}, std::nullopt, 0}, Case{{}, std::nullopt, 0},
                        Case{{"--quiet", "--seed", "7", "--faults", "0.2"}, 7, 0.2},
                        Case{{"--check", "--seed", "3"}, 3, 0}}) {
    std::vector<std::string> args = {"run", "--trace", path.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    testing::internal::CaptureStdout();
    int status = RunTool(args);
    testing::internal::GetCapturedStdout();
    // Only the status that the test below expects for an unusable trace file is ruled out.
    EXPECT_NE(status, 2);
    EXPECT_EQ(Slurp(path), KeptTrace(c.seed, c.faults)) << testing::PrintToString(c.args);
  }
  std::filesystem::remove(path);
}

TEST(TraceFile, AFileThatCannotBeMadeIsAnErrorBeforeTheRun) {
  testing::internal::CaptureStderr();
  int status = RunTool({"run", "--quiet", "--trace", "/nonexistent-dir/trace.jsonl"});
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  // The message must show the option together with its path.
  EXPECT_NE(err.find("--trace /nonexistent-dir/trace.jsonl"), std::string::npos) << err;
}

}  // namespace
