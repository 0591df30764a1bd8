// Controlled schedules, forced faults and systematic exploration, on the whole program.
#include "morwick-sim/systematic.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "morwick-sim/choice_list.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "sim/fault_plan.h"
#include "sim/faults.h"
#include "support/scenario_run.h"

namespace {

using morwick::tool::ChoiceList;
using morwick::tool::RunOptions;
using testing_support::ReadScenarioFile;
using testing_support::RunScenarioText;

std::string TraceText(const sim::Handset& handset) {
  std::string text;
  for (const auto& line : handset.trace().Lines()) text += sim::Trace::ToJson(line) + "\n";
  return text;
}

const std::string kStory = ReadScenarioFile("systematic-a-watcher-event-closed.scn");

TEST(ChoiceListTest, AllDefaultsGiveTheDefaultScheduleAndAListedChoiceIsTaken) {
  const std::string plain = TraceText(*RunScenarioText(kStory));
  ChoiceList defaults({});
  RunOptions options;
  options.chooser = &defaults;
  EXPECT_EQ(TraceText(*RunScenarioText(kStory, options)), plain);
  ASSERT_GT(defaults.Positions(), 3u);

  // Some single departure changes the run; the same departure from a `choices` line (in
  // place of the story's first line, a comment, so that every step keeps its line) gives the
  // same run.
  std::optional<std::uint64_t> changes;
  std::string listed;
  for (std::uint64_t p = 0; p < defaults.Positions() && !changes; ++p) {
    ChoiceList departed({{p, 1}});
    options.chooser = &departed;
    listed = TraceText(*RunScenarioText(kStory, options));
    if (listed != plain) changes = p;
  }
  ASSERT_TRUE(changes);
  const std::string line = "choices " + std::to_string(*changes) + ":1";
  EXPECT_EQ(TraceText(*RunScenarioText(line + kStory.substr(kStory.find('\n')))), listed);
  // An option the point does not offer is taken as the default.
  ChoiceList beyond({{2, 1000}});
  options.chooser = &beyond;
  EXPECT_EQ(TraceText(*RunScenarioText(kStory, options)), plain);
  EXPECT_EQ(beyond.Unusable(), 1u);
}

bool IsFaultable(std::string_view call) {
  for (const auto& faultClass : sim::FaultClasses()) {
    for (const char* name : faultClass.calls) {
      if (call == name) return true;
    }
  }
  return false;
}

// Which faultable calls failed, by their number among them.
std::vector<std::uint64_t> Failed(const sim::FaultPlan& plan) {
  std::vector<std::uint64_t> failed;
  for (std::uint64_t i = 0; i < plan.Calls().size(); ++i) {
    if (plan.Calls()[i].failed) failed.push_back(i);
  }
  return failed;
}

TEST(FaultPlanTest, ASingleFaultFailsOneCallAndALastingOneEveryLaterOfItsNameToTheUnlock) {
  // Three lock cycles: the lasting fault must end with its own.
  const std::string kStory =
      "registry HKLM \"System\\CurrentControlSet\\Control\\Power\\Timeouts\" "
      "\"BattSuspendTimeout\" 600\n"
      "0 phone start\n"
      "1 run \"\\Windows\\Morwick.exe\" /klsuspend\n"
      "5 lock\n6 unlock\n7 lock\n8 unlock\n9 lock\n10 unlock\n12 end\n";
  sim::FaultPlan base(IsFaultable);
  RunOptions options;
  options.faultPlan = &base;
  RunScenarioText(kStory, options);
  const auto& calls = base.Calls();
  // The first EventModify of the first lock cycle that comes again in it.
  std::uint64_t at = calls.size();
  for (std::uint64_t i = 0; i < calls.size() && at == calls.size(); ++i) {
    for (std::uint64_t j = i + 1; j < calls.size() && calls[j].cycle == calls[i].cycle; ++j) {
      if (calls[i].call == "EventModify" && calls[j].call == calls[i].call) at = i;
    }
  }
  ASSERT_LT(at, calls.size());
  EXPECT_TRUE(Failed(base).empty());

  sim::FaultPlan single(IsFaultable);
  single.Force({at, false});
  options.faultPlan = &single;
  auto run = RunScenarioText(kStory, options);
  EXPECT_EQ(Failed(single), std::vector<std::uint64_t>{at});
  std::size_t injected = 0;
  for (const auto& line : run->trace().Lines()) {
    if (line.isCall && line.fields.is_object() && line.fields.contains("fault")) ++injected;
  }
  EXPECT_EQ(injected, 1u);

  sim::FaultPlan lasting(IsFaultable);
  lasting.Force({at, true});
  options.faultPlan = &lasting;
  RunScenarioText(kStory, options);
  const auto& seen = lasting.Calls();
  const std::uint32_t cycle = seen[at].cycle;
  bool laterCycleSeen = false;
  for (std::uint64_t i = 0; i < seen.size(); ++i) {
    const bool expected = i >= at && seen[i].call == "EventModify" && seen[i].cycle == cycle;
    EXPECT_EQ(seen[i].failed, expected) << "faultable call " << i << " " << seen[i].call;
    laterCycleSeen = laterCycleSeen || (seen[i].cycle > cycle && seen[i].call == "EventModify");
  }
  EXPECT_TRUE(laterCycleSeen) << "the story should set an event after the unlock too";
}

TEST(SystematicLinesTest, TheLinesOfAScenarioRenderToTheSameScenario) {
  const std::string text =
      "# a comment\n"
      "registry HKLM \"K\" \"V\" 5  # and another\n"
      "file \"\\Windows\\Morwick.xml\" <<END\n"
      "<a># not a comment</a>\n"
      "END\n"
      "0 phone start\n"
      "+1.5 run \"\\Windows\\Morwick.exe\" /klsuspend\n"
      "+0.25 lock\n";
  auto parse = [](const std::string& source) {
    return morwick::tool::ParseScenario(source, "t.scn",
                                        [](const std::filesystem::path&) { return std::string(); });
  };
  const auto scenario = parse(text);
  const auto again = parse(morwick::tool::Render(morwick::tool::LinesOf(text, scenario)));
  ASSERT_EQ(again.setup.registry.size(), 1u);
  EXPECT_EQ(again.setup.registry[0].data, 5u);
  ASSERT_EQ(again.setup.files.size(), 1u);
  EXPECT_EQ(again.setup.files[0].bytes, scenario.setup.files[0].bytes);
  EXPECT_EQ(again.setup.files[0].path, scenario.setup.files[0].path);
  ASSERT_EQ(again.steps.size(), scenario.steps.size());
  for (std::size_t i = 0; i < again.steps.size(); ++i) {
    EXPECT_EQ(again.steps[i].timeMs, scenario.steps[i].timeMs);
    EXPECT_EQ(again.steps[i].action, scenario.steps[i].action);
  }
}

// PCT makes the schedule from its seed alone: the same seed gives the same run, and some seed
// gives another run than the default schedule's.
TEST(PctTest, TheSeedAndDepthMakeTheSchedule) {
  const std::string plain = TraceText(*RunScenarioText(kStory));
  RunOptions options;
  options.pctDepth = 3;
  bool departed = false;
  for (std::uint64_t seed = 1; seed <= 5; ++seed) {
    options.seed = seed;
    const std::string first = TraceText(*RunScenarioText(kStory, options));
    EXPECT_EQ(TraceText(*RunScenarioText(kStory, options)), first) << "seed " << seed;
    departed = departed || first != plain;
  }
  EXPECT_TRUE(departed);
}

}  // namespace
