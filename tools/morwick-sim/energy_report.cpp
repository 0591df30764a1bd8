#include "morwick-sim/energy_report.h"

#include <map>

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

}  // namespace

std::string RenderEnergyReport(std::string_view title, const sim::TraceLines& lines,
                               const EnergyEstimate& with, const EnergyEstimate& without,
                               const PowerProfile& profile) {
  // Texts that many stretches share are sent once: the states, and the lines that began them.
  std::map<std::string, std::size_t> stateIndex;
  sim::Json states = sim::Json::array();
  std::map<std::size_t, std::size_t> lineIndex;
  sim::Json lineTexts = sim::Json::array();
  sim::Json lanes = sim::Json::array();
  for (const Lane& lane : with.lanes) {
    sim::Json segs = sim::Json::array();
    for (const LaneSegment& segment : lane.segments) {
      auto [state, newState] = stateIndex.emplace(segment.state, states.size());
      if (newState) states.push_back(segment.state);
      std::int64_t shownLine = -1;
      if (segment.line != kStartOfRun && segment.line < lines.size()) {
        auto [it, newLine] = lineIndex.emplace(segment.line, lineTexts.size());
        if (newLine) {
          const sim::TraceLine& line = lines[segment.line];
          // Numbered as in the --trace file, one line per record from 1.
          lineTexts.push_back("trace line " + std::to_string(segment.line + 1) + ": " +
                              sim::Trace::ToJson(line));
        }
        shownLine = static_cast<std::int64_t>(it->second);
      }
      segs.push_back(
          sim::Json::array({segment.begin, segment.end, state->second, shownLine, segment.row}));
    }
    lanes.push_back(sim::Json{
        {"id", lane.id}, {"title", lane.title}, {"rows", lane.rows}, {"segs", std::move(segs)}});
  }
  sim::Json data{
      {"summary", FormatEnergyComparison(with, without, profile)},
      {"durationMs", with.durationMs},
      {"capacity", profile.batteryUAh * 3'600'000},  // µA·ms
      {"lanes", std::move(lanes)},
      {"states", std::move(states)},
      {"lines", std::move(lineTexts)},
      {"battery", sim::Json{{"with", Curve(with)}, {"without", Curve(without)}}},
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
