/*
 * Runs scenario files and generated stories over many seeds on a pool of threads, checks the
 * promises after each run, and adds up the summaries of several shards. Explore checks the
 * arguments and loads its inputs before a worker starts; the workers then take jobs from one
 * JobSource, run them through ExploreOne, and put verdicts, texts and energy pairs into shared
 * state under one mutex. Texts come out in job order, so the number of threads does not change
 * them. A generated story that fails is written out, shrunk and written again. The Tally written
 * as a summary is what ExploreMerge reads back, after checking that the shards belong to one
 * exploration.
 */
#include "morwick-sim/explore.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>
#if defined(__linux__)
#include <sched.h>
#endif
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <nlohmann/json.hpp>

#include "morwick-sim/energy.h"
#include "morwick-sim/generate.h"
#include "morwick-sim/host_memory.h"
#include "morwick-sim/input_file.h"
#include "morwick-sim/output_file.h"
#include "morwick-sim/power_profile.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/utf8.h"
#include "morwick-sim/version.h"

namespace morwick::tool {

namespace {

// The cores this process may run on: the machine's, or the few `taskset` gives it.
unsigned UsableCores() {
#if defined(__linux__)
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the affinity call fails, the count comes from the standard library below. That one may
  // return 0 for "unknown", so both ways are held to at least 1.
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

// One run in twenty is run again: the same seed must give the same trace, byte for byte.
constexpr std::uint64_t kTwiceEvery = 20;

// The text stays beside the parsed scenario because a run takes both. The workers share these
// entries by reference without a lock, so nothing may change them once the pool has started.
struct Loaded {
  std::string path;
  std::string text;
  Scenario scenario;
};

// The cut is at 240 bytes of JSON, before the caller escapes the text, so what is shown can be a
// little longer.
std::string Describe(const sim::TraceLine& line) {
  std::string json = sim::Trace::ToJson(line);
  return json.size() > 240 ? json.substr(0, 240) + "..." : json;
}

// The characters a shell takes literally in an unquoted word. The ranges are spelled out so that
// the locale has no say; a space, a quote, "$", "~" or a byte above 0x7F is not among them and
// sends the word to one of the quoted forms.
bool IsSafeInShell(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

}  // namespace

// Gives a path in the plainest of three forms that a shell reads back as the same bytes: bare, in
// single quotes, or in $'...' with escapes when NeedsEscaping says so. An empty path becomes ''
// because it would otherwise vanish from the command line.
std::string ShellWord(const std::string& given) {
  // A path that begins with a dash would be read as an option, so "-a.scn" becomes "./-a.scn",
  // which names the same file.
  std::string path = given.starts_with('-') ? "./" + given : given;
  if (path.empty()) return "''";
  if (std::all_of(path.begin(), path.end(), IsSafeInShell)) return path;
  std::string out;
  if (!NeedsEscaping(path)) {
    out = "'";
    // Nothing can be escaped inside single quotes, so a quote closes the string, adds an escaped
    // quote and opens it again: it's becomes 'it'\''s'.
    for (char c : path) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }
  out = "$'";
  for (char c : path) {
    // Without the cast a byte above 0x7F could be a negative char, which fails the range test
    // differently and would print as eight hex digits instead of two.
    const auto u = static_cast<unsigned char>(c);
    if (c == '\'' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      char buffer[8];
      // Two digits are written even for small values: a newline followed by the character 1 gives
      // \x0A1, which Bash reads as the newline and then 1, since it takes at most two hex digits.
      std::snprintf(buffer, sizeof buffer, "\\x%02X", u);
      out += buffer;
    }
  }
  return out + "'";
}

// The command that repeats one run. Options that were off are left out, and the contract faults go
// in only beside a fault rate, the one combination CheckExploreArgs accepts. An option that
// changes what a run does has to be added here too, or the printed command would replay another
// run.
std::string ReplayLine(const std::string& path, std::uint64_t seed, double faults,
                       bool contractFaults, std::uint32_t pctDepth) {
  std::string line = ShellWord(morwick_sim::InvokedAs()) + " run " + ShellWord(path) + " --seed " +
                     std::to_string(seed);
  if (pctDepth > 0) line += " --strategy pct --depth " + std::to_string(pctDepth);
  if (faults > 0) {
    char buffer[32];
    // to_chars without a precision writes the shortest text that reads back as the same double:
    // 0.1 stays 0.1. A rounded rate would be a different rate, and so could give a different run.
    auto written = std::to_chars(buffer, buffer + sizeof buffer, faults);
    line += " --faults " + std::string(buffer, written.ptr);
    if (contractFaults) line += " --contract-faults";
  }
  return line + " --check";
}

// The size of a story is its setup lines plus its steps, so the two counts compare like with like
// and leave out the header that the rendered text carries.
void PrintShrunk(std::ostream& text, const GeneratedScenario& from, const GeneratedScenario& to,
                 std::size_t tries, const std::string& shrunkPath, const std::string& shrunkText) {
  text << "  shrunk from " << from.setup.size() + from.steps.size() << " to "
       << to.setup.size() + to.steps.size() << " lines (" << tries << " tries), "
       << EscapeControls(shrunkPath) << ":\n";
  std::istringstream lines(shrunkText);
  for (std::string line; std::getline(lines, line);) {
    text << "    " << EscapeControls(line) << "\n";
  }
}

// Does one run and judges it. The trace is kept whole when something reads it afterwards (the
// repeat, or the energy estimate); otherwise the run is checked chapter by chapter as it goes. A
// second run, when asked for, can add one more failure, "deterministic", to those of the first.
ExploreRun ExploreOne(const Scenario& scenario, std::string_view text, const std::string& path,
                      const ExploreOneOptions& options) {
  RunOptions runOptions;
  runOptions.seed = options.seed;
  runOptions.faultRate = options.faults;
  runOptions.pctDepth = options.pctDepth;
  runOptions.contractFaults = options.contractFaults;
  runOptions.program = options.program;
  ExploreRun run;
  RunOutcome outcome;
  if (options.twice || options.wholeTrace) {
    // The trace is compared with a second run's, or read afterwards: kept whole.
    outcome = RunScenario(scenario, text, runOptions);
    run.report = CheckPromises(*outcome.handset, scenario);
  } else {
    CheckedRun checked = RunCheckedInChapters(scenario, text, runOptions, options.chapters);
    outcome = std::move(checked.outcome);
    run.report = std::move(checked.report);
    run.windows = checked.windows;
  }
  run.replay =
      ReplayLine(path, options.seed, options.faults, options.contractFaults, options.pctDepth);
  run.stoppedByLimit = outcome.stoppedByLimit;
  run.ranTwice = options.twice;
  if (options.twice) {
    RunOutcome again = RunScenario(scenario, text, runOptions);
    const auto& first = outcome.handset->trace().Lines();
    const auto& second = again.handset->trace().Lines();
    std::size_t n = std::min(first.size(), second.size());
    // n stands for "no difference in the part both traces have". The loop stops at the first
    // unequal line because its condition tests differs against n.
    std::size_t differs = n;
    std::string a, b;  // each line's text, in buffers reused from line to line
    for (std::size_t i = 0; i < n && differs == n; ++i) {
      a.clear();
      b.clear();
      sim::Trace::AppendJson(a, first[i]);
      sim::Trace::AppendJson(b, second[i]);
      if (a != b) differs = i;
    }
    // Equal up to the end of the shorter trace is still a difference when the lengths differ. The
    // failure must point at a line of the first trace, so with 5 lines against 7 differs is 5 and
    // is pulled back to 4; an empty first trace gives 0, which DescribeFailures then finds out of
    // range and does not show.
    if (differs < n || first.size() != second.size()) {
      run.report.failures.push_back(
          {"deterministic", "a second run with the same seed gave another trace from here on",
           std::min(differs, first.size() ? first.size() - 1 : 0)});
    }
  }
  // The run takes over the handset, and with it the trace that DescribeFailures and the energy
  // estimate read. An ExploreRun whose scenario did not parse has none.
  run.handset = std::move(outcome.handset);
  return run;
}

// Needs a run that has its handset. Failure lines count from 0 and are printed from 1; a failure
// with no line, or one beyond the trace, is told without its trace line.
std::string DescribeFailures(const ExploreRun& run, const std::string& path, std::uint64_t seed) {
  std::ostringstream text;
  const auto& lines = run.handset->trace().Lines();
  for (const auto& failure : run.report.failures) {
    text << "FAIL " << EscapeControls(path) << " seed " << seed << ": promise " << failure.promise
         << ": " << EscapeControls(failure.detail) << "\n";
    if (failure.line && *failure.line < lines.size()) {
      text << "  first broken at trace line " << (*failure.line + 1) << ": "
           << EscapeControls(Describe(lines[*failure.line])) << "\n";
    }
  }
  text << "  replay: " << run.replay << "\n";
  text << "  (add --trace FILE to write its trace, or --report FILE for its page)\n";
  return text.str();
}

namespace {

// Tally::Add looks for the leading word of this name to know that the seed is already in it.
// Change the two together.
std::string GeneratedName(std::uint64_t seed) {
  return "generated seed " + std::to_string(seed);
}

// A generated story has to stand on its own, so the reader handed to the parser throws instead of
// opening a file of the host.
Scenario ParseGenerated(const std::string& text, const std::string& path) {
  return ParseScenario(text, path, [](const std::filesystem::path& host) -> std::string {
    throw std::runtime_error("a generated scenario reads no host file: " + host.string());
  });
}

// Writes a whole file; nothing when every byte got out, else why not.
std::optional<std::string> WriteText(const std::string& path, const std::string& text) {
  std::string error;
  std::unique_ptr<OutputFile> out = OutputFile::Open(path, error);
  if (!out) return error;
  out->Write(text);
  // Close is what tells whether the text got out, so its result is the one that counts, not the
  // end of Write.
  if (!out->Close()) return out->error();
  return std::nullopt;
}

// A summary that does not hold what explore writes, or whose counts cannot be added up.
class SummaryError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr std::uint64_t kMaxCount = std::numeric_limits<std::uint64_t>::max();

// A summary as explore-merge reads it: objects with sorted keys, so that reading one with many
// keys stays n log n (an insertion-ordered object finds each key by a linear search). What is
// written back is ordered again (Tally's maps, the identity in the order Identity() gives it).
using SummaryJson = nlohmann::json;

// A value of a summary as a message shows it: short, its control characters escaped.
std::string ShownValue(const SummaryJson& value) {
  // Bytes that are not UTF-8 are replaced rather than thrown on, since this text is itself part of
  // an error message. The cut comes before the escaping so that it cannot split an escape.
  std::string text = value.dump(-1, ' ', false, SummaryJson::error_handler_t::replace);
  if (text.size() > 40) text = text.substr(0, 40) + "...";
  return EscapeControls(text);
}

// A count in a summary: a whole number from 0 to 2^64-1, never a negative or a fraction read
// as one.
std::uint64_t ReadCount(const SummaryJson& value, const std::string& what) {
  // The JSON library keeps a whole number without a sign as unsigned. So -1 (signed), 1.0 (a
  // float) and a number beyond 2^64-1 (read as a float) are all refused here, where get alone
  // would convert them.
  if (!value.is_number_unsigned()) {
    throw SummaryError(what + " is " + ShownValue(value) + ", not a whole number from 0 to " +
                       std::to_string(kMaxCount));
  }
  return value.get<std::uint64_t>();
}

std::map<std::string, std::uint64_t> ReadCounts(const SummaryJson& json, const std::string& what) {
  if (!json.is_object()) throw SummaryError(what + " is not an object of counts");
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [key, value] : json.items()) {
    counts[key] = ReadCount(value, what + " \"" + EscapeControls(key) + "\"");
  }
  return counts;
}

// total += more, or an error once the sum would pass 2^64-1.
void AddCount(std::uint64_t& total, std::uint64_t more, const std::string& what) {
  // Compared by subtraction, because total + more would wrap before it could be tested: with total
  // at the maximum less 2, a further 3 is more than the 2 left and throws.
  if (more > kMaxCount - total) {
    throw SummaryError("the total of " + EscapeControls(what) + " passes " +
                       std::to_string(kMaxCount));
  }
  total += more;
}

// What a run's verdicts add up to; the same whether one machine ran them all or many shards.
struct Tally {
  std::uint64_t runs = 0, failedRuns = 0, determinismChecks = 0, busyAtLimit = 0;
  // Sorted maps, so the report and the summary list their names in the same order whichever run
  // finished first.
  std::map<std::string, std::uint64_t> reached, notApplicable, brokenPromises;
  // "scenario seed N: promise, promise", sorted when written.
  std::vector<std::string> failures;

  // Counts one finished run. It takes no lock of its own: the workers call it while holding
  // Explore's mutex.
  void Add(const ExploreRun& run, const std::string& name, std::uint64_t seed) {
    ++runs;
    if (run.ranTwice) ++determinismChecks;
    if (run.stoppedByLimit) ++busyAtLimit;
    for (const auto& path : run.report.reached) ++reached[path];
    for (const auto& why : run.report.notApplicable) ++notApplicable[why];
    if (run.report.failures.empty()) return;
    ++failedRuns;
    // A scenario file gives "a.scn seed 7: deterministic"; a generated run gives "generated seed
    // 7: deterministic", its name having the seed already.
    std::string line =
        name + (name.rfind("generated", 0) == 0 ? "" : " seed " + std::to_string(seed)) + ":";
    for (const auto& failure : run.report.failures) {
      ++brokenPromises[failure.promise];
      line += " " + failure.promise;
    }
    failures.push_back(line);
  }
  // Throws SummaryError when a sum would pass 2^64-1; nothing is added then.
  void Add(const Tally& other) {
    // The sums are made in a copy that replaces this tally only at the end, so a throw halfway
    // through the maps leaves the old figures whole.
    Tally sum = *this;
    AddCount(sum.runs, other.runs, "runs");
    AddCount(sum.failedRuns, other.failedRuns, "failedRuns");
    AddCount(sum.determinismChecks, other.determinismChecks, "determinismChecks");
    AddCount(sum.busyAtLimit, other.busyAtLimit, "busyAtLimit");
    // The index creates a name not seen before with a count of 0, so names known to one shard
    // alone come through as well.
    for (const auto& [k, v] : other.reached) AddCount(sum.reached[k], v, "reached " + k);
    for (const auto& [k, v] : other.notApplicable) {
      AddCount(sum.notApplicable[k], v, "notApplicable " + k);
    }
    for (const auto& [k, v] : other.brokenPromises) {
      AddCount(sum.brokenPromises[k], v, "brokenPromises " + k);
    }
    sum.failures.insert(sum.failures.end(), other.failures.begin(), other.failures.end());
    *this = std::move(sum);
  }
  // Workers finish, and shards are merged, in varying order. Sorting a copy of the failure lines
  // makes equal explorations write equal lists.
  sim::Json ToJson() const {
    std::vector<std::string> sorted = failures;
    std::sort(sorted.begin(), sorted.end());
    return sim::Json{{"runs", runs},
                     {"failedRuns", failedRuns},
                     {"determinismChecks", determinismChecks},
                     {"busyAtLimit", busyAtLimit},
                     {"reached", reached},
                     {"notApplicable", notApplicable},
                     {"brokenPromises", brokenPromises},
                     {"failures", sorted}};
  }
  // A missing key or a value of the wrong type throws the JSON library's exception, a bad count
  // throws SummaryError. ExploreMerge catches both and names the file.
  static Tally FromJson(const SummaryJson& json) {
    Tally t;
    t.runs = ReadCount(json.at("runs"), "runs");
    t.failedRuns = ReadCount(json.at("failedRuns"), "failedRuns");
    t.determinismChecks = ReadCount(json.at("determinismChecks"), "determinismChecks");
    t.busyAtLimit = ReadCount(json.at("busyAtLimit"), "busyAtLimit");
    t.reached = ReadCounts(json.at("reached"), "reached");
    t.notApplicable = ReadCounts(json.at("notApplicable"), "notApplicable");
    t.brokenPromises = ReadCounts(json.at("brokenPromises"), "brokenPromises");
    t.failures = json.at("failures").get<std::vector<std::string>>();
    return t;
  }
  // Prints counts alone. The single failure lines go into the summary through ToJson, and Explore
  // has already sent the longer texts to the error stream.
  void Print(std::ostream& out) const {
    out << "  determinism: " << determinismChecks << " runs repeated, byte for byte\n";
    if (busyAtLimit) out << "  " << busyAtLimit << " runs were still busy at the quiet limit\n";
    out << "  rare paths reached:\n";
    if (reached.empty()) out << "    (none)\n";
    // The names come from a summary when merged: shown escaped, whatever it held.
    for (const auto& [path, count] : reached) {
      out << "    " << EscapeControls(path) << ": " << count << " runs\n";
    }
    if (!notApplicable.empty()) {
      out << "  promises a fault set aside:\n";
      for (const auto& [why, count] : notApplicable) {
        out << "    " << EscapeControls(why) << ": " << count << " runs\n";
      }
    }
    out << "  failures: " << failedRuns << "\n";
    for (const auto& [promise, count] : brokenPromises) {
      out << "    " << EscapeControls(promise) << ": " << count << " runs\n";
    }
  }
};

// What identifies one exploration, so that only shards of the same one are added up.
sim::Json Identity(const ExploreArgs& args) {
  // Holds what decides which runs there are and how they go, and leaves out what differs between
  // shards, such as the shard's own number, its time and its jobs. A new option that changes the
  // runs belongs here, or ExploreMerge would add up shards that ran under different settings.
  sim::Json identity{
      {"scenarios", args.scenarios},          {"seeds", args.seeds},   {"generate", args.generate},
      {"firstSeed", args.firstSeed},          {"faults", args.faults}, {"shards", args.shards},
      {"contractFaults", args.contractFaults}};
  if (args.pctDepth > 0) identity["pctDepth"] = args.pctDepth;
  return identity;
}

// An identity read back from a summary, its keys in the order Identity() writes them (any
// others after them, sorted).
sim::Json OrderedIdentity(const SummaryJson& read) {
  static constexpr std::string_view kOrder[] = {"scenarios",      "seeds",   "generate",
                                                "firstSeed",      "faults",  "shards",
                                                "contractFaults", "pctDepth"};
  sim::Json out = sim::Json::object();
  for (std::string_view key : kOrder) {
    auto it = read.find(key);
    // The two JSON types differ in how they keep their keys, so a value crosses from one to the
    // other as text.
    if (it != read.end()) out[std::string(key)] = sim::Json::parse(it->dump());
  }
  for (const auto& [key, value] : read.items()) {
    if (!out.contains(key)) out[key] = sim::Json::parse(value.dump());
  }
  return out;
}

}  // namespace

// A broken promise with its numbers left out: a shrunk story must break it the same way, not
// merely break the same promise for another reason.
std::string Signature(const PromiseFailure& failure) {
  // Each run of digits becomes one "#", so "step 9 of 12" and "step 10 of 7" both give "step # of
  // #". The promise's name is put in front untouched, digits included.
  std::string text = failure.promise + ": ";
  bool inNumber = false;
  for (char c : failure.detail) {
    bool digit = c >= '0' && c <= '9';
    if (digit && !inNumber) text += '#';
    if (!digit) text += c;
    inNumber = digit;
  }
  return text;
}

namespace {

struct GeneratedReport {
  std::string text;
  bool lost = false;  // a file of it could not be written
};

// Writes one file of a failed generated run unless it would replace an input or the summary;
// false, with the reason added to `text`, when it is not written in full.
bool WriteFailureFile(const std::string& path, const std::string& content,
                      const std::vector<NamedPath>& inputs, const std::string& summary,
                      std::ostringstream& text) {
  std::vector<NamedPath> outputs{{"the failed story", path}};
  if (!summary.empty()) outputs.push_back({"--summary", summary});
  // One check covers the story against the inputs and against the summary, which is already open
  // while the runs go on. The write is tried only when there is no clash, and either reason ends
  // up in the same message.
  std::optional<std::string> why = FindOutputClash(outputs, inputs);
  if (!why) why = WriteText(path, content);
  if (!why) return true;
  text << "  morwick-sim: cannot write " << EscapeControls(path) << ": " << *why << "\n";
  return false;
}

// A failed generated run: the story and its shrunk form written out, and what to replay.
// `inputs` are the files the exploration reads, which are never written over.
GeneratedReport ReportGenerated(const ExploreArgs& args, std::uint64_t seed,
                                const GeneratedScenario& story, const ExploreRun& run,
                                const std::vector<NamedPath>& inputs) {
  std::filesystem::path dir(args.failuresDir);
  std::error_code error;
  // The error is not looked at here: if the folder could not be made, opening the story's file
  // fails next and WriteFailureFile reports that.
  std::filesystem::create_directories(dir, error);
  const std::string base = "gen-" + std::to_string(seed);
  // This must come out as the same path Explore built for the run, because run.replay already
  // names it and this is where the file is put.
  const std::string fullPath = (dir / (base + ".scn")).string();
  const std::string shrunkPath = (dir / (base + ".shrunk.scn")).string();
  const std::string promise = run.report.failures.front().promise;
  // Shrinking follows the first failure alone; others of the same run are reported but do not
  // steer it.
  const std::string signature = Signature(run.report.failures.front());
  const std::string header =
      "written by morwick-sim explore --generate from seed " + std::to_string(seed);
  std::ostringstream text;
  text << DescribeFailures(run, fullPath, seed);
  // The full story is written before the shrinking, which may take many runs, so that it is on
  // disk whatever happens to the search.
  if (!WriteFailureFile(fullPath, Render(story, header), inputs, args.summary, text)) {
    return {text.str(), true};
  }
  ExploreOneOptions options;
  options.seed = seed;
  options.faults = args.faults;
  options.pctDepth = args.pctDepth;
  options.contractFaults = args.contractFaults;
  // Only the determinism promise needs the second run of each try; for the others it would double
  // the cost of shrinking.
  options.twice = promise == "deterministic";
  std::size_t tries = 0;
  // Shrink proposes smaller stories and this test decides on them: one counts as still failing
  // when a run with the same seed and settings breaks a promise with the same signature, whether
  // or not as its first failure.
  GeneratedScenario shrunk = Shrink(
      story,
      [&](const GeneratedScenario& candidate) {
        std::string candidateText = Render(candidate);
        Scenario scenario;
        try {
          scenario = ParseGenerated(candidateText, shrunkPath);
        } catch (const ScenarioError&) {
          // Taking lines away can leave a story the language does not accept. That is not the
          // failure looked for, so the candidate is turned down.
          return false;
        }
        ExploreRun again = ExploreOne(scenario, candidateText, shrunkPath, options);
        return std::any_of(again.report.failures.begin(), again.report.failures.end(),
                           [&](const PromiseFailure& f) { return Signature(f) == signature; });
      },
      args.shrinkTries, &tries);
  std::string shrunkText = Render(
      shrunk, header + ", shrunk while promise " + promise + " still broke the same way (" +
                  std::to_string(tries) + " tries)\nreplay: " +
                  ReplayLine(shrunkPath, seed, args.faults, args.contractFaults, args.pctDepth));
  if (!WriteFailureFile(shrunkPath, shrunkText, inputs, args.summary, text)) {
    return {text.str(), true};
  }
  PrintShrunk(text, story, shrunk, tries, shrunkPath, shrunkText);
  text << "  replay shrunk: "
       << ReplayLine(shrunkPath, seed, args.faults, args.contractFaults, args.pctDepth) << "\n";
  text << "  (add --trace FILE to write its trace, or --report FILE for its page)\n";
  return {text.str(), false};
}

// Why failed generated runs could not be kept in `dir`: it is no folder, or it (or the folder
// it would be made in) cannot be written. Nothing when they can.
std::optional<std::string> CheckFailuresDir(const std::string& dir) {
  namespace fs = std::filesystem;
  const std::string shown = "--failures-dir " + EscapeControls(dir);
  if (dir.empty()) return "--failures-dir: the folder name is empty";
  std::error_code error;
  fs::path existing(dir);
  const fs::file_status status = fs::status(existing, error);
  // The call may report an error for a path that is simply not there. That case is accepted, since
  // the folder is made later; other errors, such as a folder above that may not be searched, are
  // told at once.
  if (error && status.type() != fs::file_type::not_found) {
    return shown + " cannot be reached: " + error.message();
  }
  if (fs::exists(status)) {
    if (!fs::is_directory(status)) return shown + " is not a folder";
  } else {
    // Made when a run fails, in the nearest folder above that is there.
    existing = fs::absolute(existing, error).parent_path();
    // Climbs to the nearest thing that exists: for /data/a/b with only /data there, it stops at
    // /data. A root is its own parent, which ends the loop there. What is found may still be a
    // plain file, hence the test after it.
    while (!existing.empty() && !fs::exists(existing, error) &&
           existing != existing.parent_path()) {
      existing = existing.parent_path();
    }
    if (!fs::is_directory(existing, error)) {
      return shown + " cannot be made: " + EscapeControls(existing.string()) + " is not a folder";
    }
  }
#if !defined(_WIN32)
  // Making an entry in a folder takes both the write and the search permission on it.
  if (::access(existing.c_str(), W_OK | X_OK) != 0) {
    return shown + (existing == fs::path(dir) ? " cannot be written: " : " cannot be made: ") +
           std::strerror(errno);
  }
#endif
  return std::nullopt;
}

}  // namespace

// Reads "K/N", as in 2/8. Both parts must be digits to their end, since from_chars takes neither a
// sign for unsigned numbers nor a leading space: "+2/8", "2/8/3", "0/4" and "5/4" give false. The
// outputs may already have been changed when it does.
bool ParseShard(const std::string& text, std::uint64_t& shard, std::uint64_t& shards) {
  auto slash = text.find('/');
  if (slash == std::string::npos) return false;
  auto number = [](std::string_view digits, std::uint64_t& value) {
    if (digits.empty()) return false;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    return error == std::errc() && end == digits.data() + digits.size();
  };
  std::string_view view(text);
  return number(view.substr(0, slash), shard) && number(view.substr(slash + 1), shards) &&
         shard >= 1 && shard <= shards;
}

// A shard count of 0 is taken as 1 so that the remainder in Next is defined.
JobSource::JobSource(std::size_t scenarios, std::uint64_t firstSeed, std::uint64_t seeds,
                     std::uint64_t generate, std::uint64_t shard, std::uint64_t shards)
    : scenarios_(scenarios),
      firstSeed_(firstSeed),
      seeds_(seeds),
      generate_(generate),
      shard_(shard),
      shards_(std::max<std::uint64_t>(shards, 1)) {}

// Walks the whole exploration in one fixed order: the seeds of the first scenario, those of the
// next, then the generated ones. With 2 scenarios, 3 seeds and 2 generated runs the indexes are 0
// to 7; shard 2 of 3 takes 1, 4 and 7, the second seed of both scenarios and the second generated
// one. The shards thus split the runs without talking to each other.
std::optional<JobSource::Job> JobSource::Next() {
  std::lock_guard lock(mutex_);
  for (;;) {
    std::optional<Job> job;
    if (scenario_ < scenarios_ && seeds_ != 0) {
      job = Job{scenario_, firstSeed_ + offset_, false};
      // The offset is compared with the count, not the seed with an end value, so a range that
      // reaches the last 64-bit seed works.
      if (++offset_ == seeds_) {
        offset_ = 0;
        ++scenario_;
      }
    } else if (generated_ < generate_) {
      // The scenario index means nothing for a generated job; a reader has to test the flag first.
      job = Job{0, firstSeed_ + generated_++, true};
    } else {
      return std::nullopt;
    }
    // Every run of the whole exploration has an index; this shard takes every shards-th one.
    if (index_++ % shards_ == shard_ - 1) {
      // Numbers the jobs handed out by this shard without gaps, unlike the index. Explore's
      // printing waits for these numbers one after the other and would stall on a gap.
      job->order = handedOut_++;
      return job;
    }
  }
}

// Moves both cursors to their ends, so that Next finds nothing more. Runs already handed out go on
// to their end.
void JobSource::Stop() {
  std::lock_guard lock(mutex_);
  scenario_ = scenarios_;
  generated_ = generate_;
}

// The smallest of the cores, the jobs asked for (0 means no wish) and the runs, and at least 1.
// With 8 cores, 16 asked and 100 runs it is 8; with nothing asked and 3 runs it is 3. The result
// is at most the core count, so the narrowing cast loses nothing.
unsigned WorkerCount(std::uint64_t asked, std::uint64_t runs, unsigned cores) {
  std::uint64_t count = std::max(1u, cores);
  if (asked != 0) count = std::min<std::uint64_t>(count, asked);
  count = std::min(count, std::max<std::uint64_t>(runs, 1));
  return static_cast<unsigned>(count);
}

std::optional<std::string> CheckExploreArgs(const ExploreArgs& args) {
  constexpr std::uint64_t kLastSeed = std::numeric_limits<std::uint64_t>::max();
  if (args.seeds == 0) return "--seeds must be at least 1";
  // The seeds of the scenario files: with none given (only --generate) they are never run.
  if (!args.scenarios.empty() && args.seeds - 1 > kLastSeed - args.firstSeed) {
    return "--first-seed " + std::to_string(args.firstSeed) + " with --seeds " +
           std::to_string(args.seeds) + (args.seedsGiven ? "" : " (the default)") +
           " goes past the last seed, " + std::to_string(kLastSeed) + " (--seeds " +
           std::to_string(kLastSeed - args.firstSeed + 1) + " at most from there)";
  }
  if (args.generate > 0 && args.generate - 1 > kLastSeed - args.firstSeed) {
    return "--first-seed " + std::to_string(args.firstSeed) + " with --generate " +
           std::to_string(args.generate) + " goes past the last seed, " + std::to_string(kLastSeed);
  }
  if (args.shards == 0 || args.shard == 0 || args.shard > args.shards) {
    return "--shard must be K/N with 1 <= K <= N";
  }
  // Written as a negated range so that a rate that is not a number is refused as well: its
  // comparisons are both false.
  if (!(args.faults >= 0 && args.faults <= 1)) return "--faults must be a rate from 0 to 1";
  if (args.contractFaults && args.faults == 0) {
    return "--contract-faults needs --faults RATE above 0";
  }
  return std::nullopt;
}

// Returns 2 when the arguments, an input, a run or an output went wrong, 1 when a promise was
// broken, 128 plus the signal's number when interrupted, and 0 otherwise. Whatever can be refused
// is refused before the first run.
int Explore(const ExploreArgs& args) {
  if (auto error = CheckExploreArgs(args)) {
    std::cerr << "morwick-sim: " << *error << "\n";
    return 2;
  }
  if (!args.powerProfile.empty() && !args.energy) {
    std::cerr << "morwick-sim: --power-profile needs --energy\n";
    return 2;
  }
  // Also serves as the switch for the energy figures further down: it holds a value exactly when
  // they were asked for.
  std::optional<PowerProfile> profile;
  if (args.energy) {
    try {
      profile = LoadPowerProfile(args.powerProfile);
    } catch (const ProfileError& error) {
      std::cerr << EscapeControls(error.what()) << "\n";
      return 2;
    }
  }
  std::vector<Loaded> loaded;
  for (const auto& path : args.scenarios) {
    std::string error;
    std::optional<LoadedScenario> scenario = LoadScenarioFile(path, error);
    if (!scenario) {
      std::cerr << error << "\n";
      return 2;
    }
    loaded.push_back({path, std::move(scenario->text), std::move(scenario->scenario)});
  }
  // What the exploration reads, which the failed generated stories never write over.
  std::vector<NamedPath> inputs;
  for (const auto& item : loaded) {
    inputs.push_back({"the scenario file", item.path});
    for (const auto& host : item.scenario.hostFiles) {
      inputs.push_back({"the host file", host.string()});
    }
  }
  if (!args.powerProfile.empty()) inputs.push_back({"the power profile", args.powerProfile});
  if (args.generate > 0) {
    if (auto error = CheckFailuresDir(args.failuresDir)) {
      std::cerr << "morwick-sim: " << *error << "\n";
      return 2;
    }
  }
  // The summary file is opened before any run, so that a bad path costs no time.
  std::unique_ptr<OutputFile> summaryOut;
  if (!args.summary.empty()) {
    std::string error;
    summaryOut = OutputFile::Open(args.summary, error);
    if (!summaryOut) {
      std::cerr << "morwick-sim: cannot open --summary " << EscapeControls(args.summary) << ": "
                << error << "\n";
      return 2;
    }
  }

  JobSource jobs(loaded.size(), args.firstSeed, args.seeds, args.generate, args.shard, args.shards);
  const unsigned cores = UsableCores();
  // The product and the sum stop at the maximum instead of wrapping, since a wrapped total could
  // come out tiny and cut the pool to a thread or two. The figure is used for nothing but the size
  // of the pool.
  std::uint64_t totalRuns = args.seeds > std::numeric_limits<std::uint64_t>::max() /
                                             std::max<std::size_t>(loaded.size(), 1)
                                ? std::numeric_limits<std::uint64_t>::max()
                                : args.seeds * loaded.size();
  totalRuns = totalRuns > std::numeric_limits<std::uint64_t>::max() - args.generate
                  ? std::numeric_limits<std::uint64_t>::max()
                  : totalRuns + args.generate;
  // The shard's part is rounded up: 10 runs over 4 shards is 3, the most that one of them gets.
  const unsigned wanted =
      WorkerCount(args.jobs, totalRuns / args.shards + (totalRuns % args.shards ? 1 : 0), cores);

  // Guards the tally, the waiting texts, the stop reason, the lost flag and the energy pairs while
  // the workers run. The job source has a lock of its own.
  std::mutex mutex;
  Tally tally;
  // What each run has to say, printed in the order of the runs: a run that finished before an
  // earlier one waits here, so that the same batch prints the same text on any number of jobs.
  std::map<std::uint64_t, std::string> unprinted;
  std::uint64_t nextToPrint = 0;
  // Must be called with the mutex held. A run with nothing to say still puts in an empty text,
  // because its number has to pass before later ones may print: with 0 and 2 finished, 0 is
  // printed and 2 waits for 1.
  auto printInOrder = [&] {
    for (auto it = unprinted.begin(); it != unprinted.end() && it->first == nextToPrint;
         it = unprinted.erase(it), ++nextToPrint) {
      if (!it->second.empty()) std::cerr << it->second << std::flush;
    }
  };
  std::string stoppedBy;     // why a run could not be finished: the exploration stops
  bool failureLost = false;  // a failed generated story could not be kept
  // Each run's pair, with and without the program: the figures are per run, never summed.
  std::vector<std::vector<std::pair<EnergyEstimate, EnergyEstimate>>> energy(loaded.size());

  auto start = std::chrono::steady_clock::now();
  auto work = [&] {
    // Declared outside the try so that the handler can still name the run that threw.
    std::optional<JobSource::Job> job;
    try {
      // Interrupted, each worker ends its run and takes no other.
      while (Interrupted() == 0 && (job = jobs.Next())) {
        ExploreOneOptions options;
        options.seed = job->seed;
        options.faults = args.faults;
        options.pctDepth = args.pctDepth;
        options.contractFaults = args.contractFaults;
        // Chosen by the seed, not by the order of the jobs, so the same runs are repeated however
        // the exploration is split: seeds 0, 20, 40 and so on.
        options.twice = job->seed % kTwiceEvery == 0;
        options.wholeTrace = profile.has_value();  // the estimate reads the whole trace
        std::string name, failureText;
        bool lost = false;
        ExploreRun run;
        std::optional<std::pair<EnergyEstimate, EnergyEstimate>> estimates;
        if (!job->generated) {
          const Loaded& item = loaded[job->scenario];
          name = item.path;
          run = ExploreOne(item.scenario, item.text, item.path, options);
          if (!run.report.failures.empty()) {
            failureText = DescribeFailures(run, item.path, job->seed);
          }
          if (profile) {
            // The bare run has the same seed and fault settings as the checked one, so that the
            // pair differs in the program and not in its conditions.
            RunOptions bareOptions;
            bareOptions.seed = job->seed;
            bareOptions.faultRate = args.faults;
            bareOptions.pctDepth = args.pctDepth;
            bareOptions.contractFaults = args.contractFaults;
            RunOutcome bare = RunScenario(WithoutProgram(item.scenario), item.text, bareOptions);
            // Estimated without lanes or curves: the pairs of all runs stay in memory until the
            // end, and the table needs just the totals.
            estimates.emplace(EstimateEnergy(run.handset->trace().Lines(), *profile, false),
                              EstimateEnergy(bare.handset->trace().Lines(), *profile, false));
          }
        } else {
          name = GeneratedName(job->seed);
          GeneratedScenario story = Generate(job->seed, args.contractFaults);
          std::string text = Render(story);
          const std::string path = (std::filesystem::path(args.failuresDir) /
                                    ("gen-" + std::to_string(job->seed) + ".scn"))
                                       .string();
          try {
            Scenario scenario = ParseGenerated(text, path);
            run = ExploreOne(scenario, text, path, options);
          } catch (const ScenarioError& error) {
            // The generator wrote something the language does not take: its own fault.
            run.report.failures.push_back({"generated-parses", error.what(), std::nullopt});
          }
          // A story that did not parse has no handset and so no trace to describe or shrink. It
          // gets the short message below instead.
          if (!run.report.failures.empty() && run.handset) {
            GeneratedReport report = ReportGenerated(args, job->seed, story, run, inputs);
            failureText = std::move(report.text);
            lost = report.lost;
          } else if (!run.report.failures.empty()) {
            failureText =
                "FAIL " + name + ": " + EscapeControls(run.report.failures.front().detail) + "\n";
          }
        }
        // Locked only now, with the run, its estimate and the shrinking behind it, so that the
        // slow work goes on side by side.
        std::lock_guard lock(mutex);
        failureLost |= lost;
        // Reached for scenario files alone, since a generated job makes no estimate. Its scenario
        // index would be no valid place in this list.
        if (estimates) energy[job->scenario].push_back(std::move(*estimates));
        tally.Add(run, name, job->seed);
        unprinted.emplace(job->order, std::move(failureText));
        printInOrder();
      }
    } catch (const std::exception& error) {
      const bool noMemory = dynamic_cast<const std::bad_alloc*>(&error) != nullptr;
      // An exception that left a thread's function would end the whole process. It is turned into
      // a reason to stop instead, and the other workers find no further job after their current
      // one.
      jobs.Stop();
      std::lock_guard lock(mutex);
      // The first reason is kept; those of workers that fail after it are dropped.
      if (stoppedBy.empty()) {
        stoppedBy = (noMemory ? std::string("out of memory")
                              : "internal error: " + EscapeControls(error.what()));
        if (job) {
          stoppedBy +=
              " in the run of " + (job->generated ? GeneratedName(job->seed)
                                                  : EscapeControls(loaded[job->scenario].path) +
                                                        " seed " + std::to_string(job->seed));
        }
      }
    }
  };
  KeepFreedMemoryForNextRuns();
  // SIGINT and SIGTERM stop the workers; what finished is reported and kept, marked as such.
  SetInterruptPolled(true);
  // Puts the signal handling back on every way out of the function, the early returns below
  // included.
  struct Unpoll {
    ~Unpoll() { SetInterruptPolled(false); }
  } unpoll;
  std::vector<std::thread> pool;
  for (unsigned i = 0; i < wanted; ++i) {
    try {
      pool.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // the machine gives no more threads: the ones running do the work
    }
  }
  // When not even one thread could be started, this thread does the runs itself, so the
  // exploration still completes.
  if (pool.empty()) work();
  // After the joins no worker is left, so the shared state is read from here on without the mutex.
  for (auto& thread : pool) thread.join();
  // Stopped early, a run may be missing before the ones that finished: they still say theirs.
  for (const auto& entry : unprinted) {
    if (!entry.second.empty()) std::cerr << entry.second << std::flush;
  }
  const std::size_t workers = std::max<std::size_t>(pool.size(), 1);
  // Ends here without the report and without writing a summary, since the runs do not make up the
  // shard.
  if (!stoppedBy.empty()) {
    std::cerr << "morwick-sim: explore stopped after " << tally.runs << " runs: " << stoppedBy
              << "\n";
    return 2;
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // Read once, so that the messages, the summary's mark and the exit status agree even if a signal
  // arrives in between.
  const int interrupted = Interrupted();
  const std::string signalName = interrupted == SIGINT    ? "SIGINT"
                                 : interrupted == SIGTERM ? "SIGTERM"
                                                          : "signal " + std::to_string(interrupted);
  if (interrupted != 0) {
    std::cerr << "morwick-sim: explore interrupted by " << signalName << " after " << tally.runs
              << " runs: the report and the summary hold those runs only\n";
  }
  std::cout << "explore: " << (interrupted != 0 ? "INTERRUPTED, " : "") << tally.runs << " runs";
  if (!loaded.empty()) {
    std::cout << " of " << loaded.size() << " scenario(s) with seeds " << args.firstSeed << ".."
              << (args.firstSeed + args.seeds - 1);
  }
  if (args.generate) {
    std::cout << (loaded.empty() ? " of " : " and ") << args.generate << " generated from seeds "
              << args.firstSeed << ".." << (args.firstSeed + args.generate - 1);
  }
  std::cout << ", faults up to " << args.faults;
  if (args.contractFaults) std::cout << " (contract tier too)";
  std::cout << ", " << workers << " jobs";
  if (args.jobs > workers) std::cout << " (" << args.jobs << " asked)";
  if (args.shards > 1) std::cout << ", shard " << args.shard << "/" << args.shards;
  std::cout << "\n  " << seconds << " s, "
            << (seconds > 0 ? static_cast<double>(tally.runs) / seconds : 0.0) << " runs/s ("
            << (seconds > 0
                    ? static_cast<double>(tally.runs) / seconds / static_cast<double>(workers)
                    : 0.0)
            << " per job)\n";
  std::cout << "  promises checked after every run:";
  for (const auto& name : PromiseNames()) std::cout << " " << name;
  std::cout << "\n";
  tally.Print(std::cout);
  bool lostOutput = false;
  if (summaryOut) {
    sim::Json summary = tally.ToJson();
    // The identity sits under its own key, apart from the shard's number, time and jobs, because
    // ExploreMerge compares it whole between files.
    summary["exploration"] = Identity(args);
    summary["shard"] = args.shard;
    summary["seconds"] = seconds;
    summary["jobs"] = workers;
    // The key is there only after an interruption; ExploreMerge refuses a summary that has it,
    // because runs of the shard are absent.
    if (interrupted != 0) summary["interrupted"] = signalName;
    // A path that is not UTF-8 is written with U+FFFD in its place, the same in every shard.
    summaryOut->Write(summary.dump(2, ' ', false, sim::Json::error_handler_t::replace) + "\n");
    if (!summaryOut->Close()) {
      std::cerr << "morwick-sim: cannot write the summary to " << summaryOut->name() << ": "
                << summaryOut->error() << " (the output is incomplete)\n";
      lostOutput = true;
    }
  }
  if (profile) {
    for (std::size_t s = 0; s < loaded.size(); ++s) {
      std::cout << "  energy, " << EscapeControls(loaded[s].path) << ": "
                << FormatEnergyOverRuns(energy[s], *profile);
    }
  }
  if (failureLost) {
    std::cerr << "morwick-sim: failed generated stories could not all be kept in --failures-dir "
              << EscapeControls(args.failuresDir) << " (see above)\n";
    lostOutput = true;
  }
  // Lost output outranks broken promises, and those outrank an interruption: a run that failed
  // before SIGINT gives 1, while an interrupted exploration without failures gives 130 for SIGINT
  // or 143 for SIGTERM.
  if (lostOutput) return 2;
  if (tally.failedRuns > 0) return 1;
  // Not all the runs asked for: the shell's status for a command ended by that signal.
  return interrupted != 0 ? 128 + interrupted : 0;
}

namespace {

// "2, 4-7, 9" for the numbers 1..n that `present` lacks; at most a few ranges, then "...".
std::string MissingShards(const std::set<std::uint64_t>& present, std::uint64_t n) {
  // Walks the shards that are there and names the gaps between them, so the cost follows their
  // number and not n: for 1, 3 and 8 of 9 the gaps are 2, 4-7 and 9.
  std::string text;
  int ranges = 0;
  auto add = [&](std::uint64_t from, std::uint64_t to) {
    // Eight ranges are written out, the ninth becomes the dots, and later ones return here.
    if (from > to || ++ranges > 9) return;
    if (ranges == 9) {
      text += ", ...";
      return;
    }
    if (!text.empty()) text += ", ";
    text += std::to_string(from);
    if (to > from) text += "-" + std::to_string(to);
  };
  std::uint64_t next = 1;  // the first shard not yet looked at
  for (std::uint64_t shard : present) {
    if (shard > next) add(next, shard - 1);
    next = shard + 1;
  }
  // The second test matters when shard n is there and n is the largest 64-bit number: next has
  // then wrapped to 0, and the first test alone would report a gap.
  if (next <= n && (present.empty() || *present.rbegin() < n)) add(next, n);
  return text;
}

}  // namespace

// Adds up shard summaries, stopping with 2 at the first file that cannot be used. The total is
// printed and written even when shards are absent, but the status is then 2; with all of them
// there it is 1 if a run failed, else 0.
int ExploreMerge(const std::vector<std::string>& summaries, const std::string& output) {
  Tally total;
  std::optional<SummaryJson> identity;
  std::uint64_t expected = 0;                      // N, the shards of the exploration
  std::map<std::uint64_t, std::string> shardFile;  // each shard read, and where
  std::set<std::uint64_t> shards;
  double seconds = 0;
  auto refuse = [](const std::string& path, const std::string& why) {
    std::cerr << "morwick-sim: " << EscapeControls(path) << ": " << why << "\n";
    return 2;
  };
  for (const auto& path : summaries) {
    std::string why;
    std::optional<std::string> text = ReadInputFile(path, kMaxSummaryBytes, why);
    if (!text) {
      std::cerr << "morwick-sim: cannot read the summary " << EscapeControls(path) << ": " << why
                << "\n";
      return 2;
    }
    // Explore opens its summary before the runs and fills it after them, so an empty file is a
    // likely sight. It gets its own message rather than a parser error.
    if (text->find_first_not_of(" \t\r\n") == std::string::npos) {
      return refuse(path,
                    "the summary is empty: explore wrote no summary there (it did not end, "
                    "or wrote elsewhere)");
    }
    try {
      SummaryJson json = SummaryJson::parse(*text);
      if (json.contains("interrupted")) {
        return refuse(path, "the summary of an exploration interrupted by " +
                                EscapeControls(json["interrupted"].dump()) +
                                ": its runs are not all there (run that shard again)");
      }
      const SummaryJson& id = json.at("exploration");
      const std::uint64_t parts = ReadCount(id.at("shards"), "exploration.shards");
      if (parts == 0) throw SummaryError("exploration.shards is 0: an exploration has 1 or more");
      // The shard count is part of the identity, so a different N already makes the two unequal.
      // It is looked at first to give the more exact message.
      if (identity && id != *identity) {
        if (parts != expected) {
          return refuse(path, "a shard of " + std::to_string(parts) + " where " +
                                  EscapeControls(summaries.front()) + " is one of " +
                                  std::to_string(expected) +
                                  ": shards of one exploration have one N");
        }
        return refuse(path,
                      "a shard of another exploration than " + EscapeControls(summaries.front()));
      }
      identity = id;
      expected = parts;
      const std::uint64_t shard = ReadCount(json.at("shard"), "shard");
      if (shard < 1 || shard > expected) {
        return refuse(path, "shard " + std::to_string(shard) + " is outside 1.." +
                                std::to_string(expected) + ", the shards of its exploration");
      }
      // The same shard read twice would count its runs twice. The first file that gave it is
      // named, to show which one to leave out.
      if (!shards.insert(shard).second) {
        return refuse(path, "shard " + std::to_string(shard) + " given twice (also " +
                                EscapeControls(shardFile[shard]) + ")");
      }
      shardFile[shard] = path;
      const SummaryJson& time = json.at("seconds");
      if (!time.is_number() || !(time.get<double>() >= 0) || !std::isfinite(time.get<double>())) {
        throw SummaryError("seconds is " + ShownValue(time) + ", not a time of 0 or more");
      }
      // The longest time, not the sum: it is printed as that of the slowest shard.
      seconds = std::max(seconds, time.get<double>());
      total.Add(Tally::FromJson(json));
    } catch (const SummaryError& error) {
      return refuse(path, error.what());
    } catch (const SummaryJson::exception& error) {
      return refuse(path, "not a summary of explore: " + EscapeControls(error.what()));
    }
  }
  // The output is opened once every summary was read: a bad one leaves the file as it was.
  std::unique_ptr<OutputFile> out;
  if (!output.empty()) {
    std::string error;
    out = OutputFile::Open(output, error);
    if (!out) {
      std::cerr << "morwick-sim: cannot open --output " << EscapeControls(output) << ": " << error
                << "\n";
      return 2;
    }
  }
  // The numbers are distinct and within 1 to N, so having N of them means having them all.
  const bool whole = shards.size() == expected;
  const std::string missing = whole ? "" : MissingShards(shards, expected);
  std::cout << "explore-merge: " << summaries.size() << " of " << expected << " shard(s), "
            << total.runs << " runs, the slowest shard " << seconds << " s\n";
  total.Print(std::cout);
  if (!whole) {
    std::cout << "  (shards missing: " << missing << "; the total is not the whole exploration)\n";
  }
  if (out) {
    sim::Json merged = total.ToJson();
    if (identity) merged["exploration"] = OrderedIdentity(*identity);
    // Lists the shards that went in. The total has no "shard" or "seconds" key, so it cannot be
    // given to explore-merge again as if it were a shard.
    merged["shards"] = shards;
    out->Write(merged.dump(2, ' ', false, sim::Json::error_handler_t::replace) + "\n");
    if (!out->Close()) {
      std::cerr << "morwick-sim: cannot write the total to " << out->name() << ": " << out->error()
                << " (the output is incomplete)\n";
      return 2;
    }
  }
  if (!whole) {
    std::cerr << "morwick-sim: shard(s) " << missing << " of " << expected
              << " missing: the total is not the whole exploration\n";
    return 2;
  }
  return total.failedRuns ? 1 : 0;
}

}  // namespace morwick::tool
