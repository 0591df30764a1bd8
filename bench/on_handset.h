#pragma once
// Benchmarks whose loop must run on a simulated thread: platform calls find their handset
// through the calling thread. The benchmark's own loop runs inside a program body; the driver
// holds the run token only while the body blocks, so the state is never touched by two
// threads at once.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>

#include "sim/handset.h"
#include "support/program_body.h"

namespace bench {

// Runs `body` as code of a process of "\Windows\Morwick.exe" with the program's own records
// (State(), Options()), and drives the handset until nothing is left to happen.
inline void RunAsProgram(sim::Handset& handset, std::function<void()> body) {
  testing_support::StartProgramBody(handset, [&body] {
    body();
    return 0;
  });
  handset.RunUntilQuiet();
}

// Keeps the trace from growing without bound in a loop of millions: once it holds `limit`
// lines they are dropped. Call Check() outside the timed part.
class TraceLimit {
 public:
  explicit TraceLimit(sim::Handset& handset, std::size_t limit = 8192)
      : handset_(handset), limit_(limit) {}
  void Check() {
    if (handset_.trace().Size() >= limit_) handset_.trace().Discard();
  }

 private:
  sim::Handset& handset_;
  std::size_t limit_;
};

}  // namespace bench
