#pragma once
// The figures `make bench` ends with: each measurement beside its reference, and the ratio.
// A reference is another benchmark of the same run, or a fixed time (a goal in wall time), so
// that the ratios hold however busy the machine is.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench {

struct Figure {
  std::string title{};
  std::string measured{};  // benchmark name, with its arguments ("Scale/Days/10")
  double measuredPer = 1;  // units of work in one iteration: the figure is the time of one
  // A counter of the measured run standing for the figure instead of its time; its reference
  // is then the counter named by referenceCounter, in the same unit.
  std::string measuredCounter{};
  std::string reference{};  // benchmark name; empty: the counter below, else referenceNs
  // A counter of the measured run holding its reference's time per iteration (see Alternate).
  std::string referenceCounter{};
  double referencePer = 1;
  double referenceNs = 0;
  std::string referenceTitle{};
  double goal = 0;                      // the highest ratio that meets the goal; 0: no goal
  std::vector<std::string> counters{};  // counters of the measured run shown beside it
  std::string note{};                   // what else the row says, computed from the time
  double noteScale = 0;                 // note value = noteScale / seconds of one unit
  std::string unit{};                   // the unit of measuredCounter
};

// Figures are declared beside their benchmarks, at static initialisation; the table shows
// them by `order`, then as declared.
struct Figures {
  Figures(int order, std::vector<Figure> figures);
};

// Prints the runs as the console reporter does and keeps them for the table.
class Collector : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  // The table of every declared figure whose runs were made, in Markdown.
  std::string Table() const;

 private:
  std::map<std::string, Run> runs_;
};

// The name a run is filed under: its function and arguments.
std::string RunKey(const benchmark::BenchmarkReporter::Run& run);

}  // namespace bench
