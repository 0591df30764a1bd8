#include "morwick-sim/energy_report.h"

#include <algorithm>
#include <map>

#include "morwick-sim/run_model.h"
#include "morwick-sim/trace_facts.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

std::string_view PageTemplate() {
  static constexpr char kText[] =
#include "report_page.inc"
      ;
  return {kText, sizeof(kText) - 1};
}

std::string HtmlEscaped(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '%':  // so that a title can never hold a marker of the page
        out += "&#37;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// JSON inside a script element: no "<" at all, so that no text can close the element.
std::string ScriptSafe(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (char c : json) {
    if (c == '<') {
      out += "\\u003c";
    } else {
      out += c;
    }
  }
  return out;
}

sim::Json Curve(const EnergyEstimate& estimate) {
  sim::Json points = sim::Json::array();
  for (const auto& [t, used] : estimate.battery) points.push_back(sim::Json::array({t, used}));
  return points;
}

void Replace(std::string& page, std::string_view marker, const std::string& with) {
  for (std::size_t at = page.find(marker); at != std::string::npos;
       at = page.find(marker, at + with.size())) {
    page.replace(at, marker.size(), with);
  }
}

// A thread's stretch named by what the thread is: "wake watcher (thread 296 of
// Morwick.exe#280)".
std::string ThreadRole(const RunModel& model, const sim::TraceLine& start,
                       const std::string& state) {
  const auto tid = Unsigned(Field(start, "thread"));
  if (!tid || !IsEvent(start, sim::event::kThreadStart)) return state;
  std::string role = "thread";
  if (model.IsMainThread(start.pid, static_cast<std::uint32_t>(*tid))) {
    role = "main thread";
  } else if (const WorkerThread* worker = model.Worker(static_cast<std::uint32_t>(*tid))) {
    role = worker->kind;
  }
  return role + " (thread " + std::to_string(*tid) + " of " + start.proc + "#" +
         std::to_string(start.pid) + ")";
}

// Texts that many stretches share are sent once: the states, and the lines that began them.
class Lanes {
 public:
  sim::Json Of(const std::vector<Lane>& lanes, const sim::TraceLines& lines, const RunModel* model,
               std::string_view run) {
    std::map<std::size_t, std::size_t> lineIndex;
    sim::Json out = sim::Json::array();
    for (const Lane& lane : lanes) {
      // The run without the program has no thread or box of it.
      if (model == nullptr && (lane.id == "threads" || lane.id == "boxes")) continue;
      sim::Json segs = sim::Json::array();
      for (const LaneSegment& segment : lane.segments) {
        const bool known = segment.line != kStartOfRun && segment.line < lines.size();
        std::string shown = segment.state;
        if (known && model != nullptr && lane.id == "threads") {
          shown = ThreadRole(*model, lines[segment.line], segment.state);
        }
        auto [state, newState] = stateIndex_.emplace(shown, states_.size());
        if (newState) states_.push_back(shown);
        std::int64_t shownLine = -1;
        if (known) {
          auto [it, newLine] = lineIndex.emplace(segment.line, lines_.size());
          if (newLine) {
            // Numbered as in the --trace file, one line per record from 1.
            lines_.push_back(std::string(run) + "trace line " + std::to_string(segment.line + 1) +
                             ": " + sim::Trace::ToJson(lines[segment.line]));
          }
          shownLine = static_cast<std::int64_t>(it->second);
        }
        segs.push_back(
            sim::Json::array({segment.begin, segment.end, state->second, shownLine, segment.row}));
      }
      out.push_back(sim::Json{
          {"id", lane.id}, {"title", lane.title}, {"rows", lane.rows}, {"segs", std::move(segs)}});
    }
    return out;
  }
  sim::Json TakeStates() { return std::move(states_); }
  sim::Json TakeLines() { return std::move(lines_); }

 private:
  std::map<std::string, std::size_t> stateIndex_;
  sim::Json states_ = sim::Json::array();
  sim::Json lines_ = sim::Json::array();
};

sim::Json EmptyAt(const EnergyEstimate& estimate) {
  return estimate.emptyAtMs ? sim::Json(*estimate.emptyAtMs) : sim::Json();
}

}  // namespace

std::string RenderEnergyReport(std::string_view title, const sim::TraceLines& lines,
                               const sim::TraceLines& withoutLines, const EnergyEstimate& with,
                               const EnergyEstimate& without, const PowerProfile& profile,
                               const sim::Json& comparison) {
  const RunModel model(lines);
  Lanes lanes;
  sim::Json withLanes = lanes.Of(with.lanes, lines, &model, "");
  sim::Json withoutLanes = lanes.Of(without.lanes, withoutLines, nullptr, "the run without it, ");
  // The battery life stands on its own at the top; the table below it.
  const std::string life = FormatBatteryLife(with, without, profile);
  std::string summary = FormatEnergyComparison(with, without, profile);
  if (auto at = summary.find(life); at != std::string::npos) summary.erase(at, life.size());
  sim::Json data{
      {"life", life},
      {"summary", summary},
      {"durationMs", std::max(with.durationMs, without.durationMs)},
      {"capacity", CapacityOf(profile)},  // µA·ms
      {"lanes", std::move(withLanes)},
      {"withoutLanes", std::move(withoutLanes)},
      {"states", lanes.TakeStates()},
      {"lines", lanes.TakeLines()},
      {"battery", sim::Json{{"with", Curve(with)}, {"without", Curve(without)}}},
      {"emptyAt", sim::Json{{"with", EmptyAt(with)}, {"without", EmptyAt(without)}}},
      {"comparison", comparison},
  };
  std::string page(PageTemplate());
  Replace(page, "%%TITLE%%", HtmlEscaped(title));
  // The data go in last and once, so that nothing in them is taken for a marker.
  constexpr std::string_view kDataMarker = "%%REPORT_DATA%%";
  page.replace(page.find(kDataMarker), kDataMarker.size(),
               ScriptSafe(data.dump(-1, ' ', false, sim::Json::error_handler_t::replace)));
  return page;
}

}  // namespace morwick::tool
