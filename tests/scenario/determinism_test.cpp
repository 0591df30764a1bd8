// A seed fixes the whole trace: a run gives the same bytes alone as inside a batch of other
// runs on other threads, whatever the heap looked like when it started.
#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

std::string TraceOf(const std::string& text, std::uint64_t seed, double faults) {
  morwick::tool::RunOptions options;
  options.seed = seed;
  options.faultRate = faults;
  return testing_support::RunScenarioText(text, options)->trace().ToJsonLines();
}

// Two clocks close at one `clock exit`: the order they end in once followed the addresses of
// their processes.
TEST(Determinism, ASeedGivesTheSameTraceAloneAndInABatch) {
  const std::string text = testing_support::ReadScenarioFile("clocks-after-removal.scn");
  {
    auto run = testing_support::RunScenarioText(text);
    std::vector<bool> shown;
    for (const auto& line : testing_support::Events(*run, "clock"))
      shown.push_back(line.fields["shown"].get<bool>());
    ASSERT_EQ(shown, (std::vector<bool>{true, true, false, false})) << "two clocks at once";
  }
  constexpr std::uint64_t kWatched = 6;  // seeds 1..6, without faults and with
  constexpr std::uint64_t kBatch = 24;
  std::map<std::pair<std::uint64_t, double>, std::string> alone;
  for (double faults : {0.0, 0.05}) {
    for (std::uint64_t seed = 1; seed <= kWatched; ++seed)
      alone[{seed, faults}] = TraceOf(text, seed, faults);
  }

  // Each worker runs the whole batch from its own starting point, as `explore` hands out jobs.
  std::mutex mutex;
  std::vector<std::string> differences;
  std::vector<std::thread> workers;
  for (std::uint64_t worker = 0; worker < 4; ++worker) {
    workers.emplace_back([&, worker] {
      for (std::uint64_t i = 0; i < kBatch; ++i) {
        const std::uint64_t seed = (i + worker * 5) % kBatch + 1;
        const double faults = (i + worker) % 2 ? 0.05 : 0.0;
        const std::string trace = TraceOf(text, seed, faults);
        auto expected = alone.find({seed, faults});
        if (expected == alone.end() || expected->second == trace) continue;
        std::lock_guard lock(mutex);
        differences.push_back("seed " + std::to_string(seed) + " faults " + std::to_string(faults));
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_TRUE(differences.empty())
      << differences.size() << " runs differ, first " << differences.front();
}

}  // namespace
