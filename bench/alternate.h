#pragma once
// Times a measurement and its reference in alternating batches within one benchmark, so that
// both see the same machine at the same moment: the ratio holds while other work comes and
// goes. The benchmark's time is the measurement's (manual time); the reference's goes into
// the counter "reference ns", per iteration like the time.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

namespace bench {

inline constexpr char kReferenceCounter[] = "reference ns";

template <class Measured, class Reference, class Between>
void Alternate(benchmark::State& state, std::int64_t batch, Measured measured, Reference reference,
               Between between) {
  using Clock = std::chrono::steady_clock;
  auto timed = [batch](auto& work) {
    auto start = Clock::now();
    for (std::int64_t i = 0; i < batch; ++i) work();
    return std::chrono::duration<double>(Clock::now() - start).count();
  };
  double referenceSeconds = 0;
  bool measuredFirst = false;
  for (auto _ : state) {
    // Each goes first every other time, so that neither always finds the caches (and the heap)
    // the other left; the reference first, for a measurement of one long iteration.
    double seconds = 0;
    if (measuredFirst) {
      seconds = timed(measured);
      referenceSeconds += timed(reference);
    } else {
      referenceSeconds += timed(reference);
      seconds = timed(measured);
    }
    measuredFirst = !measuredFirst;
    state.SetIterationTime(seconds);
    between();
  }
  state.counters[kReferenceCounter] =
      benchmark::Counter(referenceSeconds * 1e9, benchmark::Counter::kAvgIterations);
}

}  // namespace bench
