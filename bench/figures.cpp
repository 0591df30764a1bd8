/*
 * Gathers the declared figures and the finished benchmark runs, and joins the two by name into a
 * Markdown table. Figure declarations fill one shared list during static initialisation, before
 * the collector is asked for anything. The collector then files each usable run under its function
 * and arguments as the runs are reported. The table is built last, since a figure whose run or
 * reference has not been filed is silently left out of it.
 */
#include "figures.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bench {

namespace {

// A static inside the function is made on first use, so figures declared in other source files can
// be added whatever order their static initialisers run in.
std::vector<std::pair<int, Figure>>& Declared() {
  static std::vector<std::pair<int, Figure>> figures;
  return figures;
}

// The adjusted time is already per iteration, in the run's own unit; the multiplier is that unit's
// count per second. So 77 ms becomes 77 / 1e3 * 1e9 = 7.7e7 ns.
double Nanoseconds(const benchmark::BenchmarkReporter::Run& run) {
  return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e9;
}

std::string Time(double ns) {
  char text[32];
  if (ns < 1e3) {
    std::snprintf(text, sizeof text, "%.1f ns", ns);
  } else if (ns < 1e6) {
    std::snprintf(text, sizeof text, "%.2f µs", ns / 1e3);
  } else if (ns < 1e9) {
    std::snprintf(text, sizeof text, "%.1f ms", ns / 1e6);
  } else {
    std::snprintf(text, sizeof text, "%.2f s", ns / 1e9);
  }
  return text;
}

// Whole values print without decimals, so 0 gives "0"; otherwise small values keep more digits:
// 0.004 gives "0.0040", 1.254 "1.25" and 123.4 "123".
std::string Number(double value) {
  char text[32];
  if (value == std::floor(value) && std::fabs(value) < 1e15) {
    std::snprintf(text, sizeof text, "%.0f", value);
  } else if (std::fabs(value) < 0.01) {
    std::snprintf(text, sizeof text, "%.4f", value);
  } else if (std::fabs(value) < 100) {
    std::snprintf(text, sizeof text, "%.2f", value);
  } else {
    std::snprintf(text, sizeof text, "%.0f", value);
  }
  return text;
}

}  // namespace

Figures::Figures(int order, std::vector<Figure> figures) {
  for (auto& figure : figures) Declared().emplace_back(order, std::move(figure));
  // The sort must be stable: figures of equal order keep the sequence they were declared in.
  std::stable_sort(Declared().begin(), Declared().end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Leaves out suffixes such as the iteration count and "manual_time", so a figure can name
// "Run/Day" plainly.
std::string RunKey(const benchmark::BenchmarkReporter::Run& run) {
  const auto& name = run.run_name;
  return name.args.empty() ? name.function_name : name.function_name + "/" + name.args;
}

void Collector::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const auto& run : runs) {
    if (run.error_occurred) continue;
    // With repetitions the median stands for the benchmark; without, its one run does.
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
    // A median already filed is not overwritten by a single run; otherwise the latest run wins.
    if (run.run_type == Run::RT_Iteration && runs_.count(RunKey(run)) &&
        runs_.at(RunKey(run)).run_type == Run::RT_Aggregate)
      continue;
    runs_[RunKey(run)] = run;
  }
}

std::string Collector::Table() const {
  std::string out =
      "| figure | measured | reference | ratio | goal | counters |\n"
      "|---|---|---|---|---|---|\n";
  for (const auto& [order, figure] : Declared()) {
    auto measured = runs_.find(figure.measured);
    if (measured == runs_.end()) continue;
    if (!figure.measuredCounter.empty()) {
      const auto& counters = measured->second.counters;
      auto value = counters.find(figure.measuredCounter);
      auto reference = counters.find(figure.referenceCounter);
      if (value == counters.end() || reference == counters.end()) continue;
      double ratio = value->second.value / reference->second.value;
      out += "| " + figure.title + " | " + Number(value->second.value) + " " + figure.unit + " | " +
             Number(reference->second.value) + " " + figure.unit + " " + figure.referenceTitle +
             " | " + Number(ratio) + "x | ";
      if (figure.goal > 0)
        out += "≤ " + Number(figure.goal) + "x: " + (ratio <= figure.goal ? "met" : "**missed**");
      out += " |  |\n";
      continue;
    }
    // Each side is divided by its own units: a step of 64 sleeps that makes 128 jumps is divided
    // by 128, its 64 reference rounds by 64.
    double ns = Nanoseconds(measured->second) / figure.measuredPer;
    double referenceNs = figure.referenceNs;
    if (!figure.referenceCounter.empty()) {
      auto counter = measured->second.counters.find(figure.referenceCounter);
      if (counter == measured->second.counters.end()) continue;
      referenceNs = counter->second.value / figure.referencePer;
    } else if (!figure.reference.empty()) {
      auto reference = runs_.find(figure.reference);
      if (reference == runs_.end()) continue;
      referenceNs = Nanoseconds(reference->second) / figure.referencePer;
    }
    std::string row = "| " + figure.title + " | " + Time(ns);
    // With a scale of 84600 and 0.02 s per unit, the note shows 4230000.
    if (!figure.note.empty() && ns > 0)
      row += " (" + Number(figure.noteScale / (ns / 1e9)) + " " + figure.note + ")";
    row += " | ";
    if (referenceNs > 0) {
      double ratio = ns / referenceNs;
      row += Time(referenceNs) + " " + figure.referenceTitle + " | " + Number(ratio) + "x | ";
      if (figure.goal > 0) {
        row += "≤ " + Number(figure.goal) + "x: " + (ratio <= figure.goal ? "met" : "**missed**");
      }
    } else {
      row += figure.referenceTitle + " | | ";
    }
    row += " | ";
    bool first = true;
    for (const auto& name : figure.counters) {
      auto counter = measured->second.counters.find(name);
      if (counter == measured->second.counters.end()) continue;
      row += (first ? "" : ", ") + name + " " + Number(counter->second.value);
      first = false;
    }
    out += row + " |\n";
  }
  return out;
}

}  // namespace bench
