// Generated scenarios: the same seed writes the same text on every standard library, every
// text is a scenario the language takes, the swarm turns kinds of step on and off, and a
// shrink keeps only what the failure needs.
#include "morwick-sim/generate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>

#include "morwick-sim/explore.h"
#include "morwick-sim/scenario.h"
#include "morwick-sim/verbs.h"
#include "sim/seeded_random.h"

namespace {

using morwick::tool::Generate;
using morwick::tool::GeneratedScenario;
using morwick::tool::Render;

morwick::tool::Scenario Parse(const std::string& text) {
  return morwick::tool::ParseScenario(text, "generated.scn",
                                      [](const std::filesystem::path& path) -> std::string {
                                        throw std::runtime_error("no host file: " + path.string());
                                      });
}

TEST(Generate, TheSameSeedWritesTheSameTextByteForByte) {
  for (std::uint64_t seed : {1u, 2u, 77u, 1000u})
    EXPECT_EQ(Render(Generate(seed)), Render(Generate(seed)));
  EXPECT_NE(Render(Generate(1)), Render(Generate(2)));
  // A fixed fingerprint of one story: a generator that leaned on the standard library's
  // distributions or hashes would write another text elsewhere, and this would say so. (A
  // change of the generator itself changes it too: then take the new value.)
  EXPECT_EQ(sim::StableHash(Render(Generate(1))), 10635434931847396338ull) << Render(Generate(1));
}

TEST(Generate, EveryStoryIsAScenarioAndTheSwarmTurnsKindsOnAndOff) {
  // Each kind of step the stories are made of, by how its line starts.
  const std::vector<std::string> kinds = {"phone start",
                                          "phone exit",
                                          "run ",
                                          "lock",
                                          "unlock",
                                          "wake",
                                          "key ",
                                          "message 0x4406",
                                          "message 0x632 0x1C5",
                                          "registry HKCU",
                                          "dialup up",
                                          "dialup down",
                                          "wifi on",
                                          "wifi off",
                                          "traffic",
                                          "window",
                                          "registry HKLM",
                                          "clock exit",
                                          "end"};
  const std::vector<std::string> setups = {"registry HKLM", "power-source ac", "tick-start 42949",
                                           "adapter",       "answer ",         "answer-delay",
                                           "file "};
  std::map<std::string, int> storiesWith;
  std::map<std::string, int> setupsWith;
  std::set<std::string> starts;
  const int kStories = 400;
  for (int seed = 1; seed <= kStories; ++seed) {
    GeneratedScenario story = Generate(seed);
    std::string text = Render(story);
    morwick::tool::Scenario scenario;
    ASSERT_NO_THROW(scenario = Parse(text)) << text;
    ASSERT_EQ(scenario.steps.size(), story.steps.size()) << text;
    std::set<std::string> here;
    for (const auto& step : story.steps) {
      std::string line;
      for (const auto& token : step.tokens) line += token + " ";
      for (const auto& kind : kinds) {
        if (line.rfind(kind, 0) == 0) here.insert(kind);
      }
      if (step.tokens.front() == "run") {
        for (std::size_t k = 2; k < step.tokens.size(); ++k) starts.insert(step.tokens[k]);
      }
    }
    for (const auto& kind : here) ++storiesWith[kind];
    std::set<std::string> setupHere;
    for (const auto& line : story.setup) {
      std::string text;
      for (const auto& token : line.tokens) text += token + " ";
      for (const auto& setup : setups) {
        if (text.rfind(setup, 0) == 0) setupHere.insert(setup);
      }
    }
    for (const auto& setup : setupHere) ++setupsWith[setup];
  }
  for (const auto& kind : kinds) {
    EXPECT_GT(storiesWith[kind], kStories / 20) << kind << " is (nearly) never written";
    if (kind != "run ") {
      EXPECT_LT(storiesWith[kind], kStories) << kind << " is never switched off";
    }
  }
  for (const auto& setup : setups) EXPECT_GT(setupsWith[setup], kStories / 20) << setup;
  for (const char* option : {"/keylock", "/klsuspend", "/klscreenoff", "/klforce", "/notify",
                             "/notify_fail", "/denwa10key", "/wlan_reconnect", "/w", "/i"})
    EXPECT_TRUE(starts.count(option)) << option;
}

// Some stories make an unlock's set of the stop event fail and lock again within two seconds,
// so that a lock goes on beside a watcher no set reached; the rest are the stories they were.
// A failed set of a valid event is the contract's fault, not the handset's: only stories written
// for the contract tier have it.
TEST(Generate, SomeStoriesFailAnUnlocksSetsAndLockAgainSoonAfter) {
  int shaped = 0;
  for (std::uint64_t seed = 1; seed <= 200; ++seed) {
    EXPECT_EQ(Render(Generate(seed)).find("fail EventModify"), std::string::npos) << seed;
    const GeneratedScenario story = Generate(seed, true);
    for (std::size_t i = 0; i < story.steps.size(); ++i) {
      if (story.steps[i].tokens.size() < 2 || story.steps[i].tokens[1] != "EventModify") continue;
      ++shaped;
      const std::uint64_t failAt = *story.steps[i].ms;
      std::optional<std::uint64_t> unlock, relock;
      for (std::size_t j = i + 1; j < story.steps.size(); ++j) {
        const auto& step = story.steps[j];
        if (!unlock && step.tokens == std::vector<std::string>{"unlock"}) unlock = *step.ms;
        if (unlock && !relock && step.tokens == std::vector<std::string>{"lock"}) relock = *step.ms;
      }
      ASSERT_TRUE(unlock && relock) << Render(story);
      EXPECT_EQ(*unlock - failAt, 100u) << Render(story);
      EXPECT_LE(*relock - *unlock, 2000u) << Render(story);
    }
  }
  EXPECT_GT(shaped, 10);
  EXPECT_LT(shaped, 100);
}

// The generator writes its stories with the verbs of the scenario language's own table: each
// verb is written by some story, or listed with the reason none is.
TEST(Generate, EveryVerbIsWrittenOrListedWithAReason) {
  std::map<std::string, const char*> listed;
  for (const auto& use : morwick::tool::GeneratorVerbs()) {
    EXPECT_NE(morwick::tool::FindVerb(use.verb), nullptr) << use.verb << " is no verb";
    EXPECT_TRUE(listed.emplace(std::string(use.verb), use.notWritten).second) << use.verb;
  }
  std::set<std::string> written;
  for (std::uint64_t seed = 1; seed <= 600; ++seed) {
    for (bool contract : {false, true}) {
      const GeneratedScenario story = Generate(seed, contract);
      for (const auto* lines : {&story.setup, &story.steps}) {
        for (const auto& line : *lines) written.insert(line.tokens.front());
      }
    }
  }
  for (const auto& verb : morwick::tool::Verbs()) {
    const std::string name(verb.name);
    auto use = listed.find(name);
    if (use == listed.end()) {
      ADD_FAILURE() << name << " is neither written by the generator nor listed with a reason";
    } else if (use->second == nullptr) {
      EXPECT_TRUE(written.count(name)) << name << " is listed as written but no story has it";
    } else {
      EXPECT_FALSE(written.count(name)) << name << " is listed as never written";
    }
  }
}

// Stories that come near a removal: one in the first seconds of a lock, then a start and a lock
// in one millisecond; one in the same millisecond as a lock, an unlock or a wake; and the phone
// application ending and starting again while a lock is in force.
TEST(Generate, SomeStoriesComeNearARemoval) {
  const std::vector<std::string> removal = {"run", "\"\\Windows\\Morwick.exe\""};
  auto is = [](const morwick::tool::GeneratedLine& line, std::initializer_list<const char*> t) {
    return line.tokens == std::vector<std::string>(t.begin(), t.end());
  };
  int earlyInALock = 0, sameMillisecond = 0, phoneRestartedWhileLocked = 0;
  for (std::uint64_t seed = 1; seed <= 400; ++seed) {
    const GeneratedScenario story = Generate(seed);
    const auto& steps = story.steps;
    bool early = false, same = false, restarted = false;
    std::optional<std::uint64_t> lockedAt, exitAt;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const std::uint64_t ms = *steps[i].ms;
      if (is(steps[i], {"lock"})) lockedAt = lockedAt.value_or(ms);
      if (is(steps[i], {"unlock"})) {
        lockedAt.reset();
        exitAt.reset();
      }
      if (lockedAt && is(steps[i], {"phone", "exit"})) exitAt = ms;
      if (exitAt && is(steps[i], {"phone", "start"})) restarted = true;
      if (steps[i].tokens != removal) continue;
      for (std::size_t j = 0; j < steps.size(); ++j) {
        if (j != i && *steps[j].ms == ms &&
            (is(steps[j], {"lock"}) || is(steps[j], {"unlock"}) || is(steps[j], {"wake"}))) {
          same = true;
        }
      }
      if (lockedAt && ms - *lockedAt <= 3500) {
        for (std::size_t j = i + 1; j + 1 < steps.size(); ++j) {
          if (steps[j].tokens.size() > 2 && steps[j].tokens[0] == "run" &&
              is(steps[j + 1], {"lock"}) && *steps[j + 1].ms == *steps[j].ms) {
            early = true;
          }
        }
      }
    }
    earlyInALock += early;
    sameMillisecond += same;
    phoneRestartedWhileLocked += restarted;
  }
  // Without the shapes, 400 stories have about 0, 27 and 39 of these by chance.
  EXPECT_GT(earlyInALock, 20);
  EXPECT_GT(sameMillisecond, 60);
  EXPECT_GT(phoneRestartedWhileLocked, 60);
}

TEST(Generate, AStoryRunsTheSameTwiceUnderItsSeed) {
  for (std::uint64_t seed = 1; seed <= 30; ++seed) {
    std::string text = Render(Generate(seed));
    morwick::tool::ExploreOneOptions options;
    options.seed = seed;
    options.faults = 0.05;
    options.twice = true;
    auto run = morwick::tool::ExploreOne(Parse(text), text, "generated.scn", options);
    for (const auto& failure : run.report.failures)
      EXPECT_NE(failure.promise, "deterministic") << "seed " << seed;
  }
}

TEST(Shrink, KeepsOnlyWhatTheFailureNeeds) {
  // A stand-in failure: a suspend-mode start and, later, a lock.
  auto fails = [](const GeneratedScenario& s) {
    bool started = false;
    for (const auto& step : s.steps) {
      const auto& t = step.tokens;
      if (t.front() == "run" && std::find(t.begin(), t.end(), "/keylock") != t.end())
        started = true;
      if (t.front() == "lock" && started && step.ms.value_or(0) >= 5000) return true;
    }
    return false;
  };
  std::uint64_t seed = 1;
  while (!fails(Generate(seed))) ++seed;
  GeneratedScenario story = Generate(seed);
  std::size_t tries = 0;
  GeneratedScenario shrunk = morwick::tool::Shrink(story, fails, 4000, &tries);
  EXPECT_TRUE(fails(shrunk));
  EXPECT_TRUE(shrunk.setup.empty()) << Render(shrunk);
  ASSERT_EQ(shrunk.steps.size(), 2u) << Render(shrunk);
  EXPECT_THAT(shrunk.steps[0].tokens,
              testing::ElementsAre("run", "\"\\Windows\\Morwick.exe\"", "/keylock"));
  EXPECT_EQ(shrunk.steps[0].ms, 0u);
  EXPECT_THAT(shrunk.steps[1].tokens, testing::ElementsAre("lock"));
  EXPECT_EQ(shrunk.steps[1].ms, 5000u)
      << "times are merged and made whole down to what still fails";
  EXPECT_GT(tries, 0u);
  EXPECT_LE(tries, 4000u);

  // A budget is kept: with one try only one candidate runs.
  morwick::tool::Shrink(story, fails, 1, &tries);
  EXPECT_EQ(tries, 1u);
}

TEST(Shard, TakesKOverN) {
  std::uint64_t k = 0, n = 0;
  EXPECT_TRUE(morwick::tool::ParseShard("3/8", k, n));
  EXPECT_EQ(k, 3u);
  EXPECT_EQ(n, 8u);
  for (const char* bad : {"0/4", "5/4", "1/0", "/4", "1/", "1-4", "a/4", "1/4x", "", "-1/4"})
    EXPECT_FALSE(morwick::tool::ParseShard(bad, k, n)) << bad;
}

}  // namespace
