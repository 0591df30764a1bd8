// The do-not-suspend list: a lock in the suspend mode looks for a window of each listed class;
// with none found it looks through the whole list.
#include <benchmark/benchmark.h>

#include "alternate.h"
#include "config/configuration.h"
#include "figures.h"
#include "on_handset.h"
#include "records.h"
#include "sim/phone/phone_app.h"

namespace {

// Measured: one look through a list of N classes. Reference: N looks through a list of one.
void NoWindowFound(benchmark::State& state) {
  const auto classes = static_cast<std::size_t>(state.range(0));
  sim::Handset handset;
  handset.Get<sim::PhoneApp>().Start();
  handset.RunReady();
  bench::RunAsProgram(handset, [&] {
    std::vector<std::u16string> many, one{u"NotRunning"};
    for (std::size_t i = 0; i < classes; ++i)
      many.push_back(u"NotRunning" + sim::Utf16(std::to_string(i)));
    auto& list = morwick::State().doNotSuspendClasses;
    bool found = false;
    bench::TraceLimit trace(handset);
    bench::Alternate(
        state, 1,
        [&] {
          list.swap(many);
          found |= morwick::config::IsDoNotSuspendAppRunning();
          list.swap(many);
        },
        [&] {
          list.swap(one);
          for (std::size_t i = 0; i < classes; ++i)
            found |= morwick::config::IsDoNotSuspendAppRunning();
          list.swap(one);
        },
        [&] { trace.Check(); });
    if (found) state.SkipWithError("a listed window was found");
  });
}

BENCHMARK(NoWindowFound)
    ->Name("DoNotSuspend/Classes")
    ->Arg(1)
    ->Arg(100)
    ->Arg(10000)
    ->UseManualTime();

bench::Figure PerClass(std::string title, std::string benchmark, double classes) {
  return {.title = std::move(title),
          .measured = std::move(benchmark),
          .measuredPer = classes,
          .referenceCounter = bench::kReferenceCounter,
          .referencePer = classes,
          .referenceTitle = "per look through a list of one",
          .goal = 1.25};
}

const bench::Figures figures(
    4,
    {
        PerClass("Do-not-suspend list of 1 class, no window found, per class",
                 "DoNotSuspend/Classes/1", 1),
        PerClass("Do-not-suspend list of 100 classes, per class", "DoNotSuspend/Classes/100", 100),
        PerClass("Do-not-suspend list of 10,000 classes, per class", "DoNotSuspend/Classes/10000",
                 10000),
    });

}  // namespace
