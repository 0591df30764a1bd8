// morwick-bench: every figure of the program and the simulator, then the table of ratios.
#include <benchmark/benchmark.h>
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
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
  // Under `taskset`, exploration's "every core" is every core the run was given.
  cpu_set_t set;
  CPU_ZERO(&set);
  const unsigned machine = std::thread::hardware_concurrency();
  const unsigned given = sched_getaffinity(0, sizeof set, &set) == 0
                             ? static_cast<unsigned>(CPU_COUNT(&set))
                             : machine;
  std::string cores = std::to_string(machine) + " cores";
  if (given != machine) cores += ", " + std::to_string(given) + " of them given to this run";
  std::printf("\nFigures beside their references, on a machine with %s:\n\n%s%s", cores.c_str(),
              collector.Table().c_str(), counted.c_str());
  benchmark::Shutdown();
  return 0;
}
