// Every committed scenario, run as it stands: the timeline's summary, the Perfetto trace and the
// run model the promises judge by tell the same episodes with the same boundaries. The model is
// built here as the promises build theirs (RunModel over the run's trace lines); the timeline and
// the Perfetto trace are read back from their text, so a renderer that draws a period from
// anything but the model shows up as a difference.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "morwick-sim/chrome_trace.h"
#include "morwick-sim/run_model.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "morwick-sim/timeline.h"
#include "support/scenario_files.h"

namespace {

namespace fs = std::filesystem;
using morwick::tool::Episode;
using morwick::tool::EpisodeKind;
using morwick::tool::RunModel;

// One episode as a renderer shows it: what, whose, from and to (ms), how it ended.
struct Bounds {
  std::string kind;
  std::uint32_t pid = 0;
  std::uint64_t begin = 0;
  std::uint64_t end = 0;
  std::string endedBy;
  std::string lines;  // "first-last" when the renderer tells them
  auto Key() const { return std::tie(kind, pid, begin, end, endedBy, lines); }
  bool operator<(const Bounds& other) const { return Key() < other.Key(); }
  bool operator==(const Bounds& other) const { return Key() == other.Key(); }
};

std::ostream& operator<<(std::ostream& out, const Bounds& b) {
  return out << b.kind << " of " << b.pid << " " << b.begin << ".." << b.end << " (" << b.endedBy
             << ")" << (b.lines.empty() ? "" : " lines " + b.lines);
}

std::string LinesOf(const Episode& e) {
  return std::to_string(e.beginLine) + "-" + (e.endLine ? std::to_string(*e.endLine) : "end");
}

Bounds FromModel(const Episode& e, bool withLines) {
  return {std::string(morwick::tool::EpisodeName(e.kind)), e.pid, e.begin, e.end, e.endedBy,
          withLines ? LinesOf(e) : std::string()};
}

std::uint64_t Ms(const std::string& text) {  // mm:ss.mmm, minutes past 59 as they are
  auto colon = text.find(':');
  return std::stoull(text.substr(0, colon)) * 60000 +
         std::stoull(text.substr(colon + 1, 2)) * 1000 + std::stoull(text.substr(colon + 4, 3));
}

// The residencies and locks the timeline's summary prints, per process.
std::vector<Bounds> FromTimeline(const std::string& timeline) {
  std::vector<Bounds> out;
  const std::regex process(R"(^\S+#(\d+): .*)");
  const std::regex period(
      R"(^  (resident|lock \d+) from (\d+:\d\d\.\d{3}) to (\d+:\d\d\.\d{3}) \(([^)]*)\): .*)");
  std::istringstream in(timeline.substr(timeline.find("── summary")));
  std::uint32_t pid = 0;
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (std::regex_match(line, m, process)) {
      pid = static_cast<std::uint32_t>(std::stoul(m[1]));
    } else if (std::regex_match(line, m, period)) {
      out.push_back(
          {m[1].str() == "resident" ? "residency" : "key lock", pid, Ms(m[2]), Ms(m[3]), m[4], ""});
    }
  }
  return out;
}

// Every span the Perfetto trace draws for an episode.
std::vector<Bounds> FromChromeTrace(const std::string& text) {
  std::vector<Bounds> out;
  const auto doc = nlohmann::json::parse(text);
  for (const auto& e : doc["traceEvents"]) {
    if (e["ph"] != "X" || !e["args"].contains("episode")) continue;
    const auto& args = e["args"];
    auto pid = e["pid"].get<std::uint32_t>();
    auto ts = e["ts"].get<std::uint64_t>();
    auto end = ts + e["dur"].get<std::uint64_t>();
    EXPECT_EQ(ts % 1000, 0u) << e.dump();
    EXPECT_EQ(end % 1000, 0u) << e.dump();
    out.push_back(
        {args["episode"], pid == morwick::tool::kHandsetPid ? 0 : pid, ts / 1000, end / 1000,
         args["endedBy"],
         std::to_string(args["beginLine"].get<std::size_t>()) + "-" +
             (args.contains("endLine") ? std::to_string(args["endLine"].get<std::size_t>())
                                       : std::string("end"))});
  }
  return out;
}

void ExpectSame(std::vector<Bounds> model, std::vector<Bounds> drawn, const char* where) {
  std::sort(model.begin(), model.end());
  std::sort(drawn.begin(), drawn.end());
  std::vector<Bounds> onlyModel, onlyDrawn;
  std::set_difference(model.begin(), model.end(), drawn.begin(), drawn.end(),
                      std::back_inserter(onlyModel));
  std::set_difference(drawn.begin(), drawn.end(), model.begin(), model.end(),
                      std::back_inserter(onlyDrawn));
  for (const auto& b : onlyModel) ADD_FAILURE() << where << " lacks the model's " << b;
  for (const auto& b : onlyDrawn) ADD_FAILURE() << where << " shows " << b << ", not the model's";
}

class EpisodesAgree : public testing::TestWithParam<std::string> {};

TEST_P(EpisodesAgree, InTheTimelineThePerfettoTraceAndThePromisesModel) {
  const std::string path = GetParam();
  const std::string text = testing_support::ReadWholeFile(path);
  auto scenario = morwick::tool::ParseScenario(text, path, fs::path(path).parent_path());
  auto outcome = morwick::tool::RunScenario(scenario, text, {});
  const auto& lines = outcome.handset->trace().Lines();
  const RunModel model(lines);

  std::vector<Bounds> all, summarised;
  for (const Episode* e : model.AllEpisodes()) {
    all.push_back(FromModel(*e, true));
    if (e->kind == EpisodeKind::kResidency || e->kind == EpisodeKind::kKeyLock)
      summarised.push_back(FromModel(*e, false));
  }
  ExpectSame(summarised, FromTimeline(morwick::tool::RenderTimeline(lines)), "the timeline");
  ExpectSame(all, FromChromeTrace(morwick::tool::RenderChromeTrace(lines)), "the Perfetto trace");

  // The key locks the promises ask about are the episodes the renderers draw, and the lock the
  // promises find at a line (a binary search) is the one that holds it.
  ASSERT_EQ(model.locks().size(), model.Episodes(EpisodeKind::kKeyLock).size());
  for (std::size_t n = 0; n < model.locks().size(); ++n) {
    EXPECT_EQ(FromModel(model.locks()[n], true),
              FromModel(model.Episodes(EpisodeKind::kKeyLock)[n], true));
  }
  for (const auto& [pid, program] : model.programs()) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const morwick::tool::KeyLock* holding = nullptr;
      for (const auto& lock : model.locks()) {
        if (lock.pid == pid && lock.Contains(i)) holding = &lock;
      }
      ASSERT_EQ(model.LockAt(pid, i), holding) << "line " << i << " of " << pid;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Committed, EpisodesAgree,
                         testing::ValuesIn(testing_support::CommittedScenarioPaths()),
                         testing_support::ScenarioTestName);

}  // namespace
