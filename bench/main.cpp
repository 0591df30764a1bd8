// morwick-bench: every figure of the program and the simulator, then the table of ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <thread>

#include "figures.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  std::printf("\nFigures beside their references, on a machine with %u cores:\n\n%s",
              std::thread::hardware_concurrency(), collector.Table().c_str());
  benchmark::Shutdown();
  return 0;
}
