// locks-kept after a removal that failed: the instance is resident again from its failed restore,
// so a lock it takes afterwards needs a wake watcher at each wake like any other. The run as the
// program made it keeps the promise; the same run with the lock's watcher taken out breaks it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "morwick-sim/promises.h"
#include "support/scenario_run.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::CheckPromises;
using testing_support::OwnedLine;

// The first removal's restore fails on the live window: the instance says so and stays.
constexpr const char* kStaysAfterAFailedRemoval = R"(
fail SetWindowLongW skip 1
0    phone start
1    run "\Windows\Morwick.exe" /keylock
3    run "\Windows\Morwick.exe"
10   lock
20   wake
30   unlock
35   end
)";

std::string Broken(const morwick::tool::PromiseReport& report, const std::string& promise) {
  for (const auto& failure : report.failures) {
    if (failure.promise == promise) return failure.detail;
  }
  return {};
}

TEST(LocksKept, AfterAFailedRemovalTheLockStillNeedsItsWatcherAtEveryWake) {
  auto run = testing_support::RunScenarioText(kStaysAfterAFailedRemoval);
  const auto kept = CheckPromises(*run.handset, run.scenario);
  ASSERT_EQ(Broken(kept, "locks-kept"), "");

  auto lines = testing_support::Own(run.handset->trace().Lines());
  const auto launch = std::find_if(lines.begin(), lines.end(), [](const OwnedLine& l) {
    return l.isCall && l.name == "CreateProcessW" && l.proc == "Morwick.exe";
  });
  ASSERT_NE(launch, lines.end()) << "the wake at 20 s shows the clock";
  const std::uint32_t watcher = launch->tid;
  std::erase_if(lines, [&](const OwnedLine& l) {
    return l.tid == watcher || (l.name == "thread-start" && l.fields["thread"] == watcher);
  });
  const auto report = CheckPromises(testing_support::TraceOf(lines)->Lines(), run.scenario);
  EXPECT_NE(Broken(report, "locks-kept").find("found no wake watcher"), std::string::npos)
      << Broken(report, "locks-kept");
}

}  // namespace
