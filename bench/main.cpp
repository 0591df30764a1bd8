// morwick-bench: every figure of the program and the simulator, then the table of ratios.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "figures.h"

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  // Rows counted under Callgrind before this run (make bench), when there are any.
  std::string counted;
  if (const char* path = std::getenv("MORWICK_INSTRUCTIONS")) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    counted = text.str();
  }
  std::printf("\nFigures beside their references, on a machine with %u cores:\n\n%s%s",
              std::thread::hardware_concurrency(), collector.Table().c_str(), counted.c_str());
  benchmark::Shutdown();
  return 0;
}
