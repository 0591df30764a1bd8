#pragma once
// Proof that the promises can fail: the program's own sources, built again with one known
// fault planted (src/planted.h), run as "\Windows\Morwick.exe" under many seeds; exploration
// must catch the fault under some of them, and the printed replay line must give the very same
// run again. Each planted build is a test binary of its own, with the planted program in place
// of the program itself; the unplanted one runs the same hunt on the product.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "morwick-sim/explore.h"
#include "morwick-sim/scenario.h"

namespace planted_hunt {

using morwick::tool::ExploreOne;
using morwick::tool::ExploreOneOptions;
using morwick::tool::ExploreRun;
using morwick::tool::Scenario;

// The unlock comes while the lock path still pauses in the override, so that the phone thread
// takes it straight after starting the wake watcher: how far the watcher has got by then is the
// schedule's choice.
inline constexpr const char* kQuickUnlock = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0    phone start
1    run "\Windows\Morwick.exe" /keylock
5    lock
6    unlock
12   lock
20   unlock
25   end
)";
// The same quick cycles twice, after quiet minutes: a check in chapters cut at every quiet point
// judges them in windows of their own.
inline constexpr const char* kQuickUnlockInChapters = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0    phone start
1    run "\Windows\Morwick.exe" /keylock
60   lock
61   unlock
67   lock
75   unlock
140  lock
141  unlock
147  lock
155  unlock
220  end
)";
// A pass shows the clock when a key-lock notification comes with the phone still reading locked
// (only the notification came, not the key-lock change): the unlock path runs and asks for
// display and backlight on while the pass runs on.
inline constexpr const char* kUnlockDuringThePass = R"(
0    phone start
1    run "\Windows\Morwick.exe" /keylock
5    lock
10   wake
12   message 0x632 0x1C5
20   end
)";
// A remover starts while a lock is in force.
inline constexpr const char* kRemovalDuringALock = R"(
0    phone start
1    run "\Windows\Morwick.exe" /keylock
5    lock
10   run "\Windows\Morwick.exe"
15   end
)";
inline constexpr const char* kPath = "planted.scn";
inline constexpr std::uint64_t kSeeds = 200;

inline Scenario ParseText(const char* text) {
  return morwick::tool::ParseScenario(text, kPath,
                                      [](const std::filesystem::path& path) -> std::string {
                                        throw std::runtime_error("no host files: " + path.string());
                                      });
}

inline Scenario Parse() {
  return morwick::tool::ParseScenario(kQuickUnlock, kPath,
                                      [](const std::filesystem::path& path) -> std::string {
                                        throw std::runtime_error("no host files: " + path.string());
                                      });
}

inline Scenario ParseInChapters() {
  return morwick::tool::ParseScenario(kQuickUnlockInChapters, kPath,
                                      [](const std::filesystem::path& path) -> std::string {
                                        throw std::runtime_error("no host files: " + path.string());
                                      });
}

// A seed of the cycles in chapters, checked in windows cut at every quiet point.
inline ExploreRun RunSeedInChapters(const Scenario& scenario, std::uint64_t seed) {
  ExploreOneOptions options;
  options.seed = seed;
  options.chapters.bound = 0;
  ExploreRun run = ExploreOne(scenario, kQuickUnlockInChapters, kPath, options);
  EXPECT_GE(run.windows, 3u) << "seed " << seed << ": the cycles were not checked apart";
  return run;
}

inline ExploreRun RunSeed(const Scenario& scenario, std::uint64_t seed, double faults = 0,
                          const char* text = kQuickUnlock) {
  ExploreOneOptions options;
  options.seed = seed;
  options.faults = faults;
  return ExploreOne(scenario, text, kPath, options);
}

inline bool Breaks(const ExploreRun& run, const std::string& promise) {
  for (const auto& failure : run.report.failures) {
    if (failure.promise == promise) return true;
  }
  return false;
}

// What the run's failure of `promise` says, or "" when it kept it.
inline std::string DetailOf(const ExploreRun& run, const std::string& promise) {
  for (const auto& failure : run.report.failures) {
    if (failure.promise == promise) return failure.detail;
  }
  return {};
}

struct Replay {
  std::string path;
  std::uint64_t seed = 0;
  double faults = 0;
};

// Reads back what a user would type: "morwick-sim run PATH --seed N [--faults R] --check".
inline std::optional<Replay> ParseReplay(const std::string& line) {
  static const std::regex form(
      R"(^morwick-sim run (\S+) --seed (\d+)(?: --faults (\S+))? --check$)");
  std::smatch match;
  if (!std::regex_match(line, match, form)) return std::nullopt;
  Replay replay;
  replay.path = match[1];
  replay.seed = std::stoull(match[2]);
  if (match[3].matched) replay.faults = std::strtod(match[3].str().c_str(), nullptr);
  return replay;
}

struct Hunt {
  std::vector<std::uint64_t> failing;
  std::optional<ExploreRun> first;  // the first failing run, as exploration printed it
};

inline Hunt Explore(const Scenario& scenario, const std::string& promise, std::uint64_t seeds,
                    double faults = 0, const char* text = kQuickUnlock) {
  Hunt hunt;
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    ExploreRun run = RunSeed(scenario, seed, faults, text);
    if (!Breaks(run, promise)) continue;
    hunt.failing.push_back(seed);
    if (!hunt.first) hunt.first = std::move(run);
  }
  return hunt;
}

inline void ExpectExactReplay(const Scenario& scenario, const ExploreRun& failed,
                              const char* text = kQuickUnlock) {
  auto replay = ParseReplay(failed.replay);
  ASSERT_TRUE(replay) << failed.replay;
  EXPECT_EQ(replay->path, kPath);
  ExploreRun again = RunSeed(scenario, replay->seed, replay->faults, text);
  EXPECT_EQ(again.handset->trace().ToJsonLines(), failed.handset->trace().ToJsonLines());
  ASSERT_EQ(again.report.failures.size(), failed.report.failures.size());
  for (std::size_t i = 0; i < failed.report.failures.size(); ++i) {
    EXPECT_EQ(again.report.failures[i].promise, failed.report.failures[i].promise);
    EXPECT_EQ(again.report.failures[i].detail, failed.report.failures[i].detail);
    EXPECT_EQ(again.report.failures[i].line, failed.report.failures[i].line);
  }
  EXPECT_EQ(again.replay, failed.replay);
}

}  // namespace planted_hunt
