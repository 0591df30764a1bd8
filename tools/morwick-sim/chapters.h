#pragma once
// Checking a long run in chapters, so that a checked run's memory stays flat however long it
// runs. Between two scenario steps, when the program is quiet (see QuietWatch::Quiet), the run
// may be cut; once the lines since the last cut pass a bound, the next cut checks the window
// (the lines kept from earlier chapters, then this chapter) with the promises, each line once,
// and drops the chapter's lines but those later windows still need; what the promises compare
// across a cut comes with the carry (promises.h). A run that breaks
// a promise in any window is run again keeping its whole trace, and reported from that whole
// check, so that what a failure says is the same whichever way the run was checked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"

namespace morwick::tool {

// A window that was checked: its lines as the trace's indices, and what the check found.
struct CheckedWindow {
  std::size_t number = 0;      // 0 for the first window checked
  std::size_t firstIndex = 0;  // the first line of its chapter (its prelude before)
  std::size_t endIndex = 0;    // one past its last line
  std::size_t linesKept = 0;   // lines the window held, prelude included
  bool final = false;          // the window that ends with the run
  const PromiseReport* report = nullptr;
};

struct ChapterOptions {
  // Lines a chapter holds before the next quiet point cuts it: a day of use (about 14,000
  // lines) is three or four chapters, a short story one; 0 cuts at every quiet point.
  std::size_t bound = std::size_t{1} << 12;
  // Called after each window is checked (spans per chapter, tests).
  std::function<void(const CheckedWindow&)> onWindow;
};

struct CheckedRun {
  RunOutcome outcome;  // the handset: whole trace when the run was checked again whole
  PromiseReport report;
  // What the windows found, together: the verdict (the report above is the whole run's when a
  // window failed).
  PromiseReport inChapters;
  std::size_t windows = 0;    // windows checked; 1: the run was one chapter
  bool checkedWhole = false;  // a window failed and the report is the whole run's
};

// Runs the scenario as RunScenario does (the options' keepTrace must be true and nothing may
// be streamed) and checks it in chapters.
CheckedRun RunCheckedInChapters(const Scenario& scenario, std::string_view sourceText,
                                const RunOptions& options, const ChapterOptions& chapters = {});

}  // namespace morwick::tool
