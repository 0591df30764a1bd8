#include "morwick-sim/energy.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/trace_facts.h"
#include "morwick-sim/utf8.h"
#include "sim/led/leds.h"
#include "sim/power/power_manager.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

// The power states as `power` events name them.
const std::string kOn = sim::PowerStateName(sim::PowerState::On);
const std::string kUserIdle = sim::PowerStateName(sim::PowerState::UserIdle);
const std::string kLedOn = sim::LedStateName(sim::LedState::On);
const std::string kLedBlink = sim::LedStateName(sim::LedState::Blink);
const std::string kLedOff = sim::LedStateName(sim::LedState::Off);

std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Sums saturate as the products do: a day of the fastest traffic at the dearest packet comes to
// more than 64 bits, and a total wrapped round would come out smaller than its parts.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// The lanes of the report, each a sequence of stretches in one state ("" for none).
enum LaneId : std::size_t {
  kPowerLane,
  kBacklightLane,
  kKeyLockLane,
  kWifiLane,
  kWifiTrafficLane,
  kDialupLane,
  kDialupTrafficLane,
  kClockLane,
  kLedLane,
  kThreadLane,
  kBoxLane,
  kLaneCount
};

const std::pair<const char*, const char*> kLaneNames[kLaneCount] = {
    {"power", "power state"},
    {"backlight", "backlight"},
    {"keylock", "key lock"},
    {"wifi", "Wi-Fi radio"},
    {"wifi-traffic", "Wi-Fi traffic"},
    {"dialup", "dial-up link"},
    {"dialup-traffic", "dial-up traffic"},
    {"clock", "clock on screen"},
    {"leds", "LEDs"},
    {"threads", "Morwick's threads"},
    {"boxes", "message boxes"},
};

struct OpenSegment {
  std::string state;
  std::uint64_t begin = 0;
  std::size_t line = 0;
};

// The state of everything that draws current, and what it has drawn so far.
class Meter {
 public:
  Meter(const PowerProfile& profile, bool keepLanes) : profile_(profile), keepLanes_(keepLanes) {
    if (keepLanes_) {
      for (std::size_t i = 0; i < kLaneCount; ++i) {
        lanes_.push_back(Lane{kLaneNames[i].first, kLaneNames[i].second, {}, 1});
      }
      lanes_[kLedLane].rows = 2;
    }
    Recompute();
  }

  void Take(const sim::TraceLine& line, std::size_t index) {
    AdvanceTo(line.t);
    if (line.isCall) return;
    std::string_view name = line.name;
    bool changed = true;
    if (name == sim::event::kPower) {
      const sim::TraceValue& state = Field(line, "state");
      if (state.is_string()) power_ = state.get<std::string>();
    } else if (name == sim::event::kSuspend) {
      suspended_ = true;
    } else if (name == sim::event::kResume) {
      suspended_ = false;
    } else if (name == sim::event::kWlanPower || name == sim::event::kWlanRadio) {
      radioOn_ = Field(line, "on") == true;
    } else if (name == sim::event::kDialup) {
      dialupUp_ = Field(line, "up") == true;
    } else if (name == sim::event::kDialupHangUp) {
      dialupUp_ = false;
    } else if (name == sim::event::kTraffic) {
      std::uint64_t rate =
          Unsigned(Field(line, "sent")).value_or(0) + Unsigned(Field(line, "received")).value_or(0);
      (Field(line, "link") == "dialup" ? dialupRate_ : wifiRate_) = rate;
    } else if (name == sim::event::kClock) {
      clockShown_ = Field(line, "shown") == true;
    } else if (name == sim::event::kLed) {
      auto led = Unsigned(Field(line, "led"));
      const sim::TraceValue& state = Field(line, "state");
      if (led && state.is_string()) leds_[*led] = state.get<std::string>();
    } else if (name == sim::event::kKeyLock) {
      locked_ = Field(line, "locked") == true;
    } else {
      changed = false;
      if (keepLanes_) TakeProgramEvent(line, index);
    }
    if (!changed) return;
    Recompute();
    if (keepLanes_) {
      DrawLanes(line.t, index);
      estimate_.battery.emplace_back(line.t, ChargeSoFar());
    }
  }

  EnergyEstimate Finish(std::uint64_t endMs) {
    AdvanceTo(endMs);
    estimate_.durationMs = endMs;
    estimate_.wifiPackets = wifiPacketMs_ / 1000;
    estimate_.dialupPackets = dialupPacketMs_ / 1000;
    if (keepLanes_) estimate_.battery.emplace_back(endMs, ChargeSoFar());
    Charge(Component::WifiTraffic) =
        SaturatingProduct(estimate_.wifiPackets, profile_.wifiPacketUAms);
    Charge(Component::DialupTraffic) =
        SaturatingProduct(estimate_.dialupPackets, profile_.dialupPacketUAms);
    if (keepLanes_) {
      for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        for (auto& [key, open] : open_[lane]) Close(lane, key, open, endMs);
      }
      StackRows(lanes_[kThreadLane]);
      StackRows(lanes_[kBoxLane]);
      estimate_.lanes = std::move(lanes_);
    }
    return std::move(estimate_);
  }

 private:
  std::uint64_t& Charge(Component c) { return estimate_.charge[static_cast<std::size_t>(c)]; }

  bool Awake() const { return !suspended_; }

  void Recompute() {
    current_.fill(0);
    auto set = [this](Component c, std::uint64_t microAmps) {
      current_[static_cast<std::size_t>(c)] = microAmps;
    };
    set(Component::System, Awake() ? profile_.systemAwakeUA : profile_.systemSuspendedUA);
    if (Awake() && power_ == kOn) set(Component::Display, profile_.displayBacklightUA);
    if (Awake() && power_ == kUserIdle) set(Component::Display, profile_.displayDimmedUA);
    if (radioOn_) {
      set(Component::WifiRadio, Awake() ? profile_.wifiAwakeUA : profile_.wifiSuspendedUA);
    }
    if (dialupUp_) {
      set(Component::DialupLink, Awake() ? profile_.dialupAwakeUA : profile_.dialupSuspendedUA);
    }
    if (clockShown_) set(Component::Clock, profile_.clockUA);
    std::uint64_t leds = 0;
    for (const auto& [led, state] : leds_) {
      if (state == kLedOn) leds += profile_.ledUA;
      if (state == kLedBlink) leds += profile_.ledUA / 2;
    }
    set(Component::Leds, leds);
  }

  // Packets move only while the handset is awake and the link is up, as the counters do.
  bool WifiFlowing() const { return Awake() && radioOn_ && wifiRate_ > 0; }
  bool DialupFlowing() const { return Awake() && dialupUp_ && dialupRate_ > 0; }

  void AdvanceTo(std::uint64_t t) {
    if (t <= now_) return;
    std::uint64_t elapsed = t - now_;
    for (std::size_t c = 0; c < kComponentCount; ++c) {
      estimate_.charge[c] =
          SaturatingSum(estimate_.charge[c], SaturatingProduct(current_[c], elapsed));
    }
    if (WifiFlowing()) {
      wifiPacketMs_ = SaturatingSum(wifiPacketMs_, SaturatingProduct(wifiRate_, elapsed));
    }
    if (DialupFlowing()) {
      dialupPacketMs_ = SaturatingSum(dialupPacketMs_, SaturatingProduct(dialupRate_, elapsed));
    }
    now_ = t;
  }

  std::uint64_t ChargeSoFar() const {
    std::uint64_t total = 0;
    for (std::size_t c = 0; c < kComponentCount; ++c) {
      total = SaturatingSum(total, estimate_.charge[c]);
    }
    total = SaturatingSum(total, SaturatingProduct(wifiPacketMs_ / 1000, profile_.wifiPacketUAms));
    total =
        SaturatingSum(total, SaturatingProduct(dialupPacketMs_ / 1000, profile_.dialupPacketUAms));
    return total;
  }

  // --- Lanes --------------------------------------------------------------------------------

  void Set(std::size_t lane, std::uint64_t key, const std::string& state, std::uint64_t t,
           std::size_t index) {
    auto it = open_[lane].find(key);
    if (it != open_[lane].end()) {
      if (it->second.state == state) return;
      Close(lane, key, it->second, t);
      open_[lane].erase(it);
    }
    if (!state.empty()) open_[lane][key] = OpenSegment{state, t, index};
  }

  void Close(std::size_t lane, std::uint64_t key, const OpenSegment& open, std::uint64_t t) {
    LaneSegment segment{open.begin, t, open.state, open.line, 0};
    if (lane == kLedLane) segment.row = static_cast<int>(std::min<std::uint64_t>(key, 1));
    lanes_[lane].segments.push_back(std::move(segment));
  }

  static std::string Rate(std::uint64_t rate) { return std::to_string(rate) + " packets/s"; }

  void DrawLanes(std::uint64_t t, std::size_t index) {
    Set(kPowerLane, 0, power_, t, index);
    std::string backlight;
    if (Awake() && power_ == kOn) backlight = "on";
    if (Awake() && power_ == kUserIdle) backlight = "dimmed";
    Set(kBacklightLane, 0, backlight, t, index);
    Set(kKeyLockLane, 0, locked_ ? "locked" : "", t, index);
    Set(kWifiLane, 0, radioOn_ ? "radio on" : "", t, index);
    Set(kWifiTrafficLane, 0, WifiFlowing() ? Rate(wifiRate_) : "", t, index);
    Set(kDialupLane, 0, dialupUp_ ? "link up" : "", t, index);
    Set(kDialupTrafficLane, 0, DialupFlowing() ? Rate(dialupRate_) : "", t, index);
    Set(kClockLane, 0, clockShown_ ? "shown" : "", t, index);
    for (const auto& [led, state] : leds_) {
      Set(kLedLane, led, state == kLedOff ? "" : "LED " + std::to_string(led) + " " + state, t,
          index);
    }
  }

  // The program's threads and message boxes, which draw nothing themselves.
  void TakeProgramEvent(const sim::TraceLine& line, std::size_t index) {
    std::string_view name = line.name;
    if (name == sim::event::kProcessStart) {
      if (meaning::IsProgramPath(Field(line, meaning::field::kPath))) programs_.insert(line.pid);
      return;
    }
    if (programs_.count(line.pid) == 0) return;
    if (name == sim::event::kThreadStart) {
      auto tid = Unsigned(Field(line, "thread"));
      if (!tid) return;
      bool first = mainThreads_.emplace(line.pid, *tid).second;
      std::string label = first ? "main thread " : "thread ";
      Set(kThreadLane, *tid,
          label + std::to_string(*tid) + " of " + line.proc + "#" + std::to_string(line.pid),
          line.t, index);
      threadOwner_[*tid] = line.pid;
    } else if (name == sim::event::kThreadExit) {
      if (auto tid = Unsigned(Field(line, "thread"))) Set(kThreadLane, *tid, "", line.t, index);
    } else if (name == sim::event::kProcessExit) {
      // What its threads still had open goes with the process.
      for (const auto& [tid, pid] : threadOwner_) {
        if (pid != line.pid) continue;
        Set(kThreadLane, tid, "", line.t, index);
        Set(kBoxLane, tid, "", line.t, index);
      }
    } else if (name == sim::event::kMessageBox) {
      threadOwner_.emplace(line.tid, line.pid);
      Set(kBoxLane, line.tid, "\"" + Shown(Field(line, "text")) + "\"", line.t, index);
    } else if (name == sim::event::kMessageBoxClosed) {
      Set(kBoxLane, line.tid, "", line.t, index);
    }
  }

  // Stretches that overlap go to separate rows, the first free one from the top.
  static void StackRows(Lane& lane) {
    std::sort(lane.segments.begin(), lane.segments.end(),
              [](const LaneSegment& a, const LaneSegment& b) {
                return a.begin != b.begin ? a.begin < b.begin : a.line < b.line;
              });
    std::vector<std::uint64_t> rowEnds;
    for (auto& segment : lane.segments) {
      std::size_t row = 0;
      while (row < rowEnds.size() && rowEnds[row] > segment.begin) ++row;
      if (row == rowEnds.size()) rowEnds.push_back(0);
      rowEnds[row] = segment.end;
      segment.row = static_cast<int>(row);
    }
    lane.rows = std::max<int>(1, static_cast<int>(rowEnds.size()));
  }

  const PowerProfile& profile_;
  bool keepLanes_;
  EnergyEstimate estimate_;
  std::array<std::uint64_t, kComponentCount> current_{};
  std::uint64_t now_ = 0;
  std::string power_ = kOn;  // the power manager starts on
  bool suspended_ = false;
  bool radioOn_ = false;
  bool dialupUp_ = false;
  std::uint64_t wifiRate_ = 0;
  std::uint64_t dialupRate_ = 0;
  std::uint64_t wifiPacketMs_ = 0;  // packets times 1000
  std::uint64_t dialupPacketMs_ = 0;
  bool clockShown_ = false;
  bool locked_ = false;
  std::map<std::uint64_t, std::string> leds_;

  std::vector<Lane> lanes_;
  std::array<std::map<std::uint64_t, OpenSegment>, kLaneCount> open_;
  std::set<std::uint32_t> programs_;
  std::map<std::uint32_t, std::uint64_t> mainThreads_;
  std::map<std::uint64_t, std::uint32_t> threadOwner_;
};

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string out = buffer;
  if (out == "-0.00" || out == "-0.0") out.erase(0, 1);
  return out;
}

// A run's length as hours, minutes and seconds: runs of a day are the usual case.
std::string Duration(std::uint64_t ms) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, "%llu:%02llu:%02llu.%03llu",
                static_cast<unsigned long long>(ms / 3'600'000),
                static_cast<unsigned long long>(ms / 60'000 % 60),
                static_cast<unsigned long long>(ms / 1000 % 60),
                static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

std::string PercentOf(std::uint64_t charge, const PowerProfile& profile) {
  // µA·ms over µAh: a µAh is 3,600,000 µA·ms.
  double percent =
      static_cast<double>(charge) / (static_cast<double>(profile.batteryUAh) * 3.6e6) * 100.0;
  return Fixed(percent, 2) + " %";
}

std::string Pad(std::string text, std::size_t width, bool right) {
  if (text.size() >= width) return text;
  std::string fill(width - text.size(), ' ');
  return right ? fill + text : text + fill;
}

}  // namespace

const char* ComponentName(Component component) {
  switch (component) {
    case Component::System:
      return "system";
    case Component::Display:
      return "display and backlight";
    case Component::WifiRadio:
      return "Wi-Fi radio";
    case Component::WifiTraffic:
      return "Wi-Fi traffic";
    case Component::DialupLink:
      return "dial-up link";
    case Component::DialupTraffic:
      return "dial-up traffic";
    case Component::Clock:
      return "clock application";
    case Component::Leds:
      return "LEDs";
  }
  return "";
}

std::uint64_t EnergyEstimate::Total() const {
  std::uint64_t total = 0;
  for (std::uint64_t c : charge) total = SaturatingSum(total, c);
  return total;
}

double MilliAmpHours(std::uint64_t microAmpMs) {
  return static_cast<double>(microAmpMs) / 3.6e9;
}

EnergyEstimate EstimateEnergy(const sim::TraceLines& lines, const PowerProfile& profile,
                              bool keepLanes) {
  Meter meter(profile, keepLanes);
  if (keepLanes && !lines.empty()) {
    // The states the handset starts in, drawn from the first line.
    sim::Trace start;
    start.AddEvent(sim::Trace::Stamp{}, sim::event::kPower, {{"state", kOn}});
    meter.Take(start.Lines().front(), kStartOfRun);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) meter.Take(lines[i], i);
  return meter.Finish(lines.empty() ? 0 : lines.back().t);
}

void AddEstimate(EnergyEstimate& sum, const EnergyEstimate& more) {
  sum.durationMs = SaturatingSum(sum.durationMs, more.durationMs);
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    sum.charge[c] = SaturatingSum(sum.charge[c], more.charge[c]);
  }
  sum.wifiPackets = SaturatingSum(sum.wifiPackets, more.wifiPackets);
  sum.dialupPackets = SaturatingSum(sum.dialupPackets, more.dialupPackets);
}

std::string FormatEnergyComparison(const EnergyEstimate& with, const EnergyEstimate& without,
                                   const PowerProfile& profile, std::size_t runs) {
  constexpr std::size_t kNameWidth = 24;
  constexpr std::size_t kColumnWidth = 22;
  auto cell = [&profile](std::uint64_t charge) {
    return Fixed(MilliAmpHours(charge), 2) + " mAh " + Pad(PercentOf(charge, profile), 7, true);
  };
  std::string out = "energy estimate";
  if (runs > 1) out += ", summed over " + std::to_string(runs) + " runs";
  out += " (" + Duration(with.durationMs) + " of virtual time; battery " +
         Fixed(static_cast<double>(profile.batteryUAh) / 1000.0, 0) + " mAh";
  // The text is the user's file's: shown with its control characters escaped.
  if (!profile.about.empty()) out += "; profile: " + EscapeControls(profile.about);
  out += ")\n";
  out += Pad("", kNameWidth, false) + Pad("with Morwick", kColumnWidth, true) +
         Pad("without", kColumnWidth, true) + "\n";
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    auto component = static_cast<Component>(c);
    std::string name = ComponentName(component);
    out += Pad(name, kNameWidth, false) + Pad(cell(with.charge[c]), kColumnWidth, true) +
           Pad(cell(without.charge[c]), kColumnWidth, true);
    if (component == Component::WifiTraffic || component == Component::DialupTraffic) {
      bool wifi = component == Component::WifiTraffic;
      out += "   (" + std::to_string(wifi ? with.wifiPackets : with.dialupPackets) + " and " +
             std::to_string(wifi ? without.wifiPackets : without.dialupPackets) + " packets)";
    }
    out += "\n";
  }
  out += Pad("total", kNameWidth, false) + Pad(cell(with.Total()), kColumnWidth, true) +
         Pad(cell(without.Total()), kColumnWidth, true) + "\n";
  bool saved = with.Total() <= without.Total();
  std::uint64_t difference =
      saved ? without.Total() - with.Total() : with.Total() - without.Total();
  std::string mAh = Fixed(MilliAmpHours(difference), 2);
  // What rounds to nothing is no cost either: say it as a saving of zero.
  if (mAh == "0.00") saved = true;
  std::string amount = mAh + " mAh (" + PercentOf(difference, profile) + ")";
  std::string over = runs > 1 ? " over these runs" : " over this run";
  if (saved) {
    out += "Morwick saved " + amount + over;
    if (with.Total() < without.Total()) {
      out +=
          ", " +
          Fixed(100.0 * static_cast<double>(difference) / static_cast<double>(without.Total()), 1) +
          " % of what the handset used without it";
    }
    out += "\n";
  } else {
    out += "Morwick used " + amount + " more" + over + "\n";
  }
  return out;
}

}  // namespace morwick::tool
