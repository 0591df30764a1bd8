// Seeded faults reach every platform call the program makes that can fail on a handset: each
// call belongs to a fault class or is listed, with its reason, as one that never fails, and
// every call of a class fails when the fault table says so.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "morwick-sim/call_names.h"
#include "morwick-sim/generate.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "sim/faults.h"

namespace {

namespace fs = std::filesystem;
using morwick::tool::Scenario;

struct Story {
  std::string name;
  std::string text;
  Scenario scenario;
};

// The committed scenarios and a batch of generated ones: between them they reach every path
// the program has, the error paths too.
const std::vector<Story>& Stories() {
  static const std::vector<Story> stories = [] {
    std::vector<Story> out;
    for (const auto& entry : fs::directory_iterator(fs::path(MORWICK_SOURCE_DIR) / "scenarios")) {
      if (entry.path().extension() != ".scn" || entry.path().stem() == "day") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      std::ostringstream text;
      text << in.rdbuf();
      out.push_back({entry.path().string(), text.str(), {}});
      out.back().scenario = morwick::tool::ParseScenario(out.back().text, out.back().name,
                                                         entry.path().parent_path());
    }
    for (std::uint64_t seed = 1; seed <= 60; ++seed) {
      std::string text = morwick::tool::Render(morwick::tool::Generate(seed));
      out.push_back({"generated seed " + std::to_string(seed), text, {}});
      out.back().scenario = morwick::tool::ParseScenario(
          text, "generated.scn",
          [](const fs::path&) -> std::string { throw std::runtime_error("no host file"); });
    }
    return out;
  }();
  return stories;
}

// Which stories (under seed 1 with faults, so that error paths run too) make each call.
const std::map<std::string, std::size_t>& CallsMade() {
  static const std::map<std::string, std::size_t> made = [] {
    std::map<std::string, std::size_t> out;
    for (std::size_t i = 0; i < Stories().size(); ++i) {
      for (double faults : {0.0, 0.2}) {
        morwick::tool::RunOptions options;
        options.seed = 1;
        options.faultRate = faults;
        auto outcome =
            morwick::tool::RunScenario(Stories()[i].scenario, Stories()[i].text, options);
        for (const auto& line : outcome.handset->trace().Lines()) {
          if (line.isCall) out.emplace(line.name, i);
        }
      }
    }
    return out;
  }();
  return made;
}

TEST(FaultClasses, NameRealCallsEachOnce) {
  std::set<std::string> seen;
  for (const auto& faultClass : sim::FaultClasses()) {
    for (const char* call : faultClass.calls) {
      EXPECT_TRUE(morwick::tool::IsPlatformCallName(call)) << call;
      EXPECT_TRUE(seen.insert(call).second) << call << " is listed twice";
    }
  }
  for (const auto& unfailed : sim::UnfailedCalls()) {
    EXPECT_TRUE(morwick::tool::IsPlatformCallName(unfailed.call)) << unfailed.call;
    EXPECT_TRUE(seen.insert(unfailed.call).second)
        << unfailed.call << " is in a class and never failed";
    EXPECT_GT(std::string(unfailed.why).size(), 10u) << unfailed.call;
  }
}

TEST(FaultClasses, CoverEveryCallTheProgramMakes) {
  std::set<std::string> covered;
  for (const auto& faultClass : sim::FaultClasses())
    covered.insert(faultClass.calls.begin(), faultClass.calls.end());
  for (const auto& unfailed : sim::UnfailedCalls()) covered.insert(unfailed.call);
  ASSERT_GT(CallsMade().size(), 20u);
  for (const auto& [call, story] : CallsMade()) {
    EXPECT_TRUE(covered.count(call))
        << "the program calls " << call << " (in " << Stories()[story].name
        << ") but no fault class has it and it is not listed as never failing";
  }
  // The waits and the window-long calls in particular: a failed wait or restore is a path.
  for (const char* call :
       {"WaitForSingleObject", "WaitForMultipleObjects", "GetWindowLongW", "SetWindowLongW"}) {
    bool inClass = false;
    for (const auto& faultClass : sim::FaultClasses()) {
      for (const char* c : faultClass.calls) inClass = inClass || std::string(c) == call;
    }
    EXPECT_TRUE(inClass) << call;
  }
}

TEST(FaultClasses, EveryCallOfAClassFailsAsTheHandsetsWould) {
  for (const auto& faultClass : sim::FaultClasses()) {
    for (const char* call : faultClass.calls) {
      auto made = CallsMade().find(call);
      if (made == CallsMade().end()) {
        ADD_FAILURE() << call << " (" << faultClass.name
                      << ") is never made by the program in any story";
        continue;
      }
      const Story& story = Stories()[made->second];
      Scenario scenario = story.scenario;
      morwick::tool::FailRule rule;
      rule.call = call;
      rule.always = true;
      scenario.setup.failures.push_back(rule);
      morwick::tool::RunOptions options;
      options.seed = 1;
      auto outcome = morwick::tool::RunScenario(scenario, story.text, options);
      bool failed = false;
      for (const auto& line : outcome.handset->trace().Lines()) {
        if (!line.isCall || line.name != call) continue;
        EXPECT_TRUE(line.fields.value("fault", false))
            << call << " in " << story.name << " was not failed";
        EXPECT_TRUE(line.error.has_value()) << call << " failed without a last error";
        failed = true;
      }
      EXPECT_TRUE(failed) << call << " was not made in " << story.name << " under the rule";
    }
  }
}

}  // namespace
