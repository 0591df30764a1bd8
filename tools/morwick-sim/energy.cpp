/*
 * Turns the trace of a run into the charge each component drew, and formats that as text comparing
 * a run with the program and one without it. Meter walks the lines in time order: it charges the
 * stretch since the previous line at the currents then in force, applies the event, and works out
 * the new currents. EstimateEnergy feeds it the lines and calls Finish once at the end;
 * BatteryLifeOf derives a life from the finished estimate, and the Format functions print both.
 * Charge is held as whole µA·ms in 64 bits, in sums and products that saturate, until the
 * formatting turns it into mAh.
 */
#include "morwick-sim/energy.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/timeline.h"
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

// Tests by division, since the product itself would already have wrapped; the check of `a` against
// 0 keeps that division valid.
std::uint64_t SaturatingProduct(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) {
    return std::numeric_limits<std::uint64_t>::max();
  }
  return a * b;
}

// Sums saturate as the products do: a day of the fastest traffic at the dearest packet comes to
// more than 64 bits, and a total wrapped round would come out smaller than its parts.
std::uint64_t SaturatingSum(std::uint64_t a, std::uint64_t b) {
  // `max - a` cannot wrap, whereas testing `a + b` directly would come after the damage.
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

// Indexed by LaneId, so a new lane needs its entry here at the same position, and kLaneCount must
// stay last in the enum. The first text is the lane's short id, the second its title.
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

// A stretch that has begun and not yet ended; `line` is the index of the trace line that opened
// it.
struct OpenSegment {
  std::string state;
  std::uint64_t begin = 0;
  std::size_t line = 0;
};

// The state of everything that draws current, and what it has drawn so far.
class Meter {
 public:
  Meter(const PowerProfile& profile, bool keepLanes, bool keepCurve)
      : profile_(profile),
        keepLanes_(keepLanes),
        keepCurve_(keepLanes || keepCurve),
        capacity_(CapacityOf(profile)) {
    // Asking for lanes also turns the curve on, see keepCurve_ above; lanes_ stays empty
    // otherwise, so nothing may touch it unless keepLanes_ is set.
    if (keepLanes_) {
      for (std::size_t i = 0; i < kLaneCount; ++i) {
        lanes_.push_back(Lane{kLaneNames[i].first, kLaneNames[i].second, {}, 1});
      }
      // Two rows to match Close, which puts LED 0 on the first and every other LED on the second.
      lanes_[kLedLane].rows = 2;
    }
    // Without this the stretch before the first change of state would be charged at zero current.
    Recompute();
  }

  // Time moves first and the state second: the stretch up to this line belongs to the state before
  // it. Swapping the two would charge, say, a whole suspended night at the current of the resume
  // that ended it.
  void Take(const sim::TraceLine& line, std::size_t index) {
    AdvanceTo(line.t);
    // A call changes no state here; it has only moved the clock forward.
    if (line.isCall) return;
    std::string_view name = line.name;
    bool changed = true;
    if (name == sim::event::kPower) {
      const sim::TraceValue& state = Field(line, "state");
      if (state.is_string()) power_ = state.get<std::string>();
    } else if (name == sim::event::kSuspend) {
      // Kept apart from power_, so a resume without a new `power` event returns to the display
      // state last named.
      suspended_ = true;
    } else if (name == sim::event::kResume) {
      suspended_ = false;
    } else if (name == sim::event::kWlanPower || name == sim::event::kWlanRadio) {
      radioOn_ = Field(line, "on") == true;
    } else if (name == sim::event::kDialup) {
      dialupUp_ = Field(line, "up") == true;
    } else if (name == sim::event::kDialupHangUp) {
      // The dial-up rate is kept: if the link comes up again before another traffic event, packets
      // flow at the old rate.
      dialupUp_ = false;
    } else if (name == sim::event::kTraffic) {
      // Packets per second in both directions as one figure, a missing count taken as 0. It
      // replaces the link's former rate, and a link other than "dialup" counts as Wi-Fi.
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
      // These events alter no current, so they matter only to the thread and message box lanes and
      // add no point to the curve.
      if (keepLanes_) TakeProgramEvent(line, index);
    }
    if (!changed) return;
    Recompute();
    if (keepLanes_) DrawLanes(line.t, index);
    if (keepCurve_) {
      // One point after each change of state. The charge includes the stretch just ended, while
      // the current is the one that holds from here on.
      estimate_.battery.emplace_back(line.t, ChargeSoFar());
      estimate_.current.emplace_back(line.t, CurrentDrawn());
    }
  }

  // To be called once, after the last Take: it moves the lanes and the estimate out of the meter.
  EnergyEstimate Finish(std::uint64_t endMs) {
    AdvanceTo(endMs);
    estimate_.durationMs = endMs;
    // Rate times milliseconds gives thousandths of a packet. Dividing only the running total keeps
    // the fractions: 3 packets/s for two stretches of 500 ms is 1500 + 1500 = 3000, so 3 packets,
    // where rounding each stretch would give 2.
    estimate_.wifiPackets = wifiPacketMs_ / 1000;
    estimate_.dialupPackets = dialupPacketMs_ / 1000;
    if (keepCurve_) {
      estimate_.battery.emplace_back(endMs, ChargeSoFar());
      estimate_.current.emplace_back(endMs, CurrentDrawn());
    }
    // Written after the last curve point on purpose: ChargeSoFar adds the packets' charge itself
    // and would count it twice if these entries were already filled.
    Charge(Component::WifiTraffic) =
        SaturatingProduct(estimate_.wifiPackets, profile_.wifiPacketUAms);
    Charge(Component::DialupTraffic) =
        SaturatingProduct(estimate_.dialupPackets, profile_.dialupPacketUAms);
    if (keepLanes_) {
      for (std::size_t lane = 0; lane < kLaneCount; ++lane) {
        // Close leaves the map alone, so it may be called while iterating over it. What is still
        // open ends with the run.
        for (auto& [key, open] : open_[lane]) Close(lane, key, open, endMs);
      }
      // Rows can be given out only now, when each stretch has its end.
      StackRows(lanes_[kThreadLane]);
      StackRows(lanes_[kBoxLane]);
      estimate_.lanes = std::move(lanes_);
    }
    return std::move(estimate_);
  }

 private:
  std::uint64_t& Charge(Component c) { return estimate_.charge[static_cast<std::size_t>(c)]; }

  bool Awake() const { return !suspended_; }

  // Builds the currents afresh from the state, so a component whose condition no longer holds
  // falls back to 0. The two traffic components have no current at all: they are priced by the
  // packet in AdvanceTo and Finish.
  void Recompute() {
    current_.fill(0);
    auto set = [this](Component c, std::uint64_t microAmps) {
      current_[static_cast<std::size_t>(c)] = microAmps;
    };
    set(Component::System, Awake() ? profile_.systemAwakeUA : profile_.systemSuspendedUA);
    // The display draws only in these two power states and only while awake; in any other state it
    // stays at 0.
    if (Awake() && power_ == kOn) set(Component::Display, profile_.displayBacklightUA);
    if (Awake() && power_ == kUserIdle) set(Component::Display, profile_.displayDimmedUA);
    if (radioOn_) {
      set(Component::WifiRadio, Awake() ? profile_.wifiAwakeUA : profile_.wifiSuspendedUA);
    }
    if (dialupUp_) {
      set(Component::DialupLink, Awake() ? profile_.dialupAwakeUA : profile_.dialupSuspendedUA);
    }
    // The clock and the LEDs are charged whether or not the handset is suspended, unlike the
    // display.
    if (clockShown_) set(Component::Clock, profile_.clockUA);
    std::uint64_t leds = 0;
    for (const auto& [led, state] : leds_) {
      if (state == kLedOn) leds += profile_.ledUA;
      // A blinking LED counts as lit half the time; the division is whole, so 5 µA becomes 2.
      if (state == kLedBlink) leds += profile_.ledUA / 2;
    }
    set(Component::Leds, leds);
  }

  // Packets move only while the handset is awake and the link is up, as the counters do.
  bool WifiFlowing() const { return Awake() && radioOn_ && wifiRate_ > 0; }
  bool DialupFlowing() const { return Awake() && dialupUp_ && dialupRate_ > 0; }

  std::uint64_t CurrentDrawn() const {
    std::uint64_t total = 0;
    for (std::uint64_t c : current_) total = SaturatingSum(total, c);
    return total;
  }

  // Charges the time since the last call at the present currents, then moves the clock to `t`. It
  // must run before any change to the state that Recompute, WifiFlowing or DialupFlowing read.
  void AdvanceTo(std::uint64_t t) {
    // Lines with the same time add nothing, and an earlier time is ignored, which also keeps the
    // unsigned subtraction below from wrapping.
    if (t <= now_) return;
    std::uint64_t elapsed = t - now_;
    // What the stretch draws, kept as it goes: the moment the battery ran out needs it at every
    // stretch, and adding up every component again each time would cost as much as the rest.
    std::uint64_t drawn = 0;
    for (std::size_t c = 0; c < kComponentCount; ++c) {
      // For example, 25,000 µA over 2,000 ms is 50,000,000 µA·ms.
      const std::uint64_t charge = SaturatingProduct(current_[c], elapsed);
      estimate_.charge[c] = SaturatingSum(estimate_.charge[c], charge);
      drawn = SaturatingSum(drawn, charge);
    }
    if (WifiFlowing()) {
      // The whole packets before the stretch, so that only newly completed ones are priced. From
      // 700 thousandths, 3 packets/s for 500 ms leads to 2200: 2 packets are charged now and the
      // 200 left over wait for the next stretch.
      const std::uint64_t packets = wifiPacketMs_ / 1000;
      wifiPacketMs_ = SaturatingSum(wifiPacketMs_, SaturatingProduct(wifiRate_, elapsed));
      drawn = SaturatingSum(
          drawn, SaturatingProduct(wifiPacketMs_ / 1000 - packets, profile_.wifiPacketUAms));
    }
    if (DialupFlowing()) {
      const std::uint64_t packets = dialupPacketMs_ / 1000;
      dialupPacketMs_ = SaturatingSum(dialupPacketMs_, SaturatingProduct(dialupRate_, elapsed));
      drawn = SaturatingSum(
          drawn, SaturatingProduct(dialupPacketMs_ / 1000 - packets, profile_.dialupPacketUAms));
    }
    // Taken once, at the first stretch that reaches the capacity. Until then used_ has stayed
    // below it, so the subtraction that follows cannot wrap.
    if (!estimate_.emptyAtMs && drawn > 0 && SaturatingSum(used_, drawn) >= capacity_) {
      // The current is even over the stretch: the battery ran out that far into it.
      const double share = static_cast<double>(capacity_ - used_) / static_cast<double>(drawn);
      // With a capacity of 1000, 400 used and 1200 drawn over 600 ms, the share is 0.5 and the
      // battery is empty 300 ms in. Rounding up could pass the end of the stretch through
      // floating-point error, hence the minimum.
      estimate_.emptyAtMs = now_ + std::min(elapsed, static_cast<std::uint64_t>(std::ceil(
                                                         share * static_cast<double>(elapsed))));
    }
    used_ = SaturatingSum(used_, drawn);
    now_ = t;
  }

  // Everything drawn up to now_, for the curve. The traffic entries of the array are still 0 at
  // this point, so the packets' charge is added from the running counts.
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
      // The same state goes on as one stretch. DrawLanes relies on this, since it passes each
      // lane's state again after every change.
      if (it->second.state == state) return;
      Close(lane, key, it->second, t);
      open_[lane].erase(it);
    }
    // An empty state only ends a stretch. The key tells apart stretches that run side by side in
    // one lane: the LED number, the thread id, or 0 where there is just one.
    if (!state.empty()) open_[lane][key] = OpenSegment{state, t, index};
  }

  // Adds the finished stretch to its lane but does not remove it from open_; Set erases it itself.
  // Two changes at the same time leave a stretch of zero length.
  void Close(std::size_t lane, std::uint64_t key, const OpenSegment& open, std::uint64_t t) {
    LaneSegment segment{open.begin, t, open.state, open.line, 0};
    if (lane == kLedLane) segment.row = static_cast<int>(std::min<std::uint64_t>(key, 1));
    lanes_[lane].segments.push_back(std::move(segment));
  }

  static std::string Rate(std::uint64_t rate) { return std::to_string(rate) + " packets/s"; }

  // Draws from the state as it is after the event, so it must follow the assignments in Take.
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
      // Remembers the processes started from the program's path; later events of any other process
      // are dropped below.
      if (meaning::IsProgramPath(Field(line, meaning::field::kPath))) programs_.insert(line.pid);
      return;
    }
    if (programs_.count(line.pid) == 0) return;
    if (name == sim::event::kThreadStart) {
      auto tid = Unsigned(Field(line, "thread"));
      if (!tid) return;
      // The insertion succeeds only for the first thread seen of a process, which is the one
      // labelled as its main thread.
      bool first = mainThreads_.emplace(line.pid, *tid).second;
      std::string label = first ? "main thread " : "thread ";
      Set(kThreadLane, *tid,
          label + std::to_string(*tid) + " of " + line.proc + "#" + std::to_string(line.pid),
          line.t, index);
      // Needed at the process exit, whose event names no thread: this map says which stretches to
      // end.
      threadOwner_[*tid] = line.pid;
    } else if (name == sim::event::kThreadExit) {
      // Ends the thread's own stretch only; a box it still shows ends with its closing event or
      // with the process.
      if (auto tid = Unsigned(Field(line, "thread"))) Set(kThreadLane, *tid, "", line.t, index);
    } else if (name == sim::event::kProcessExit) {
      // What its threads still had open goes with the process.
      for (const auto& [tid, pid] : threadOwner_) {
        if (pid != line.pid) continue;
        Set(kThreadLane, tid, "", line.t, index);
        Set(kBoxLane, tid, "", line.t, index);
      }
    } else if (name == sim::event::kMessageBox) {
      // Does nothing when the thread is known already; otherwise it lets the process exit find and
      // end this box too.
      threadOwner_.emplace(line.tid, line.pid);
      // Boxes are keyed by thread, so one with another text replaces the one before it. The quotes
      // also keep the state from being empty, which Set would take as no box.
      Set(kBoxLane, line.tid, "\"" + Shown(Field(line, "text")) + "\"", line.t, index);
    } else if (name == sim::event::kMessageBoxClosed) {
      Set(kBoxLane, line.tid, "", line.t, index);
    }
  }

  // Stretches that overlap go to separate rows, the first free one from the top.
  static void StackRows(Lane& lane) {
    // The search for a free row is right only in order of beginning; the trace line settles ties,
    // so the layout is the same each time.
    std::sort(lane.segments.begin(), lane.segments.end(),
              [](const LaneSegment& a, const LaneSegment& b) {
                return a.begin != b.begin ? a.begin < b.begin : a.line < b.line;
              });
    std::vector<std::uint64_t> rowEnds;
    for (auto& segment : lane.segments) {
      std::size_t row = 0;
      while (row < rowEnds.size() && rowEnds[row] > segment.begin) ++row;
      // The 0 is a placeholder that the next statement overwrites. Stretches 0-10, 5-8 and 10-12
      // get rows 0, 1 and 0: one that begins just as another ends may follow it in the same row.
      if (row == rowEnds.size()) rowEnds.push_back(0);
      rowEnds[row] = segment.end;
      segment.row = static_cast<int>(row);
    }
    // A lane without stretches still takes up one row.
    lane.rows = std::max<int>(1, static_cast<int>(rowEnds.size()));
  }

  // Held by reference: the caller's profile must outlive the meter.
  const PowerProfile& profile_;
  bool keepLanes_;
  bool keepCurve_;
  std::uint64_t capacity_;
  std::uint64_t used_ = 0;  // the charge drawn so far, µA·ms, until the battery ran out
  EnergyEstimate estimate_;
  // µA for each component, valid for the state as of the last Recompute.
  std::array<std::uint64_t, kComponentCount> current_{};
  std::uint64_t now_ = 0;
  std::string power_ = kOn;  // the power manager starts on
  bool suspended_ = false;
  bool radioOn_ = false;
  bool dialupUp_ = false;
  // Packets per second. The rates outlast a suspend or a lost link; WifiFlowing and DialupFlowing
  // decide whether they count.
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
  // By process id, the first thread seen of each.
  std::map<std::uint32_t, std::uint64_t> mainThreads_;
  std::map<std::uint64_t, std::uint32_t> threadOwner_;
};

std::string Fixed(double value, int decimals) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  std::string out = buffer;
  // A tiny negative value rounds to a negative zero; the sign goes. Only results with one or two
  // decimals are covered.
  if (out == "-0.00" || out == "-0.0") out.erase(0, 1);
  return out;
}

// With a battery of 1,000,000 µAh, a charge of 36,000,000,000 µA·ms is 10 mAh and gives "1.00 %".
std::string PercentOf(std::uint64_t charge, const PowerProfile& profile) {
  // µA·ms over µAh: a µAh is 3,600,000 µA·ms.
  double percent =
      static_cast<double>(charge) / (static_cast<double>(profile.batteryUAh) * 3.6e6) * 100.0;
  return Fixed(percent, 2) + " %";
}

// `right` aligns the text to the right, with the fill in front. Text wider than the column is
// returned whole, so it shifts the rest of its row rather than being cut.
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
  // One mAh is 1,000 µA for 3,600,000 ms, so 3.6e9 µA·ms.
  return static_cast<double>(microAmpMs) / 3.6e9;
}

// The lines must be in time order, and the run is taken to end at the time of the last one. An
// empty trace gives an estimate of zero length and no charge.
EnergyEstimate EstimateEnergy(const sim::TraceLines& lines, const PowerProfile& profile,
                              bool keepLanes, bool keepCurve) {
  Meter meter(profile, keepLanes, keepCurve);
  if ((keepLanes || keepCurve) && !lines.empty()) {
    // The states the handset starts in, drawn from the first line.
    sim::Trace start;
    // The meter already starts in this state, so the made-up event leaves the currents as they
    // are; it serves to open the first lanes and to give the curve its first point.
    start.AddEvent(sim::Trace::Stamp{}, sim::event::kPower, {{"state", kOn}});
    meter.Take(start.Lines().front(), kStartOfRun);
  }
  for (std::size_t i = 0; i < lines.size(); ++i) meter.Take(lines[i], i);
  return meter.Finish(lines.empty() ? 0 : lines.back().t);
}

// Adds the length, charges and packets only. The moment of running empty, the curves and the lanes
// of `sum` stay as they were, so a battery life should be taken from each run and not from such a
// sum.
void AddEstimate(EnergyEstimate& sum, const EnergyEstimate& more) {
  sum.durationMs = SaturatingSum(sum.durationMs, more.durationMs);
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    sum.charge[c] = SaturatingSum(sum.charge[c], more.charge[c]);
  }
  sum.wifiPackets = SaturatingSum(sum.wifiPackets, more.wifiPackets);
  sum.dialupPackets = SaturatingSum(sum.dialupPackets, more.dialupPackets);
}

std::uint64_t CapacityOf(const PowerProfile& profile) {
  return SaturatingProduct(profile.batteryUAh, 3'600'000);
}

// Three outcomes: the moment the battery ran out if that fell within the run, an extrapolation
// from the average if it did not, or no life at all when nothing was drawn.
BatteryLife BatteryLifeOf(const EnergyEstimate& estimate, const PowerProfile& profile) {
  BatteryLife life;
  const std::uint64_t total = estimate.Total();
  const std::uint64_t capacity = CapacityOf(profile);
  if (estimate.durationMs > 0) {
    // µA·ms over ms gives µA, and the 1000 turns that into mA.
    life.averageMilliAmps =
        static_cast<double>(total) / static_cast<double>(estimate.durationMs) / 1000.0;
  }
  if (estimate.emptyAtMs) {
    life.ms = estimate.emptyAtMs;
    life.emptyWithinRun = true;
    return life;
  }
  // The minimum keeps the unsigned subtraction from wrapping when the total exceeds the capacity.
  life.leftPercent = 100.0 * static_cast<double>(capacity - std::min(capacity, total)) /
                     static_cast<double>(capacity);
  // Leaves `ms` unset, which LifeCell prints as no charge drawn, and avoids dividing by zero
  // below. Otherwise a run of 24 h that uses 600 of 1,500 mAh leaves 60 % and gives 24 × 1500 /
  // 600 = 60 h.
  if (total == 0 || estimate.durationMs == 0) return life;
  // Past the run's end the handset goes on at the run's average current.
  const double ms = static_cast<double>(estimate.durationMs) * static_cast<double>(capacity) /
                    static_cast<double>(total);
  // Converting a double beyond the range of the integer type is undefined, so values close to 2^64
  // are capped first.
  life.ms =
      ms >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : static_cast<std::uint64_t>(ms);
  return life;
}

// Whole minutes, rounded down: 3,690,000 ms is 61.5 minutes and prints "1 h 1 min".
std::string Hours(std::uint64_t ms) {
  const std::uint64_t minutes = ms / 60'000;
  if (minutes == 0) return "under 1 min";
  std::string out;
  if (minutes >= 60) out = std::to_string(minutes / 60) + " h ";
  return out + std::to_string(minutes % 60) + " min";
}

namespace {

// "59 h 38 min   (average 25.15 mA; 37.0 % of the battery left at the end of the run)"
std::string LifeCell(const BatteryLife& life) {
  if (!life.ms) return "no charge drawn";
  std::string out =
      Pad(Hours(*life.ms), 14, false) + " (average " + Fixed(life.averageMilliAmps, 2) + " mA; ";
  if (life.emptyWithinRun) return out + "empty at " + FormatTime(*life.ms) + ")";
  return out + Fixed(life.leftPercent, 1) + " % of the battery left at the end of the run)";
}

}  // namespace

namespace {

std::string LifeLines(const BatteryLife& a, const BatteryLife& b, const PowerProfile& profile,
                      std::string_view of) {
  std::string out = "battery life on this day, from a full " +
                    Fixed(static_cast<double>(profile.batteryUAh) / 1000.0, 0) + " mAh battery" +
                    std::string(of) + "\n";
  out += "  with Morwick   " + LifeCell(a) + "\n";
  out += "  without        " + LifeCell(b) + "\n";
  // The two are compared only when both have a life; the order of the subtraction follows the
  // larger, as the values are unsigned.
  if (a.ms && b.ms) {
    if (*a.ms >= *b.ms) {
      out += "  Morwick adds   " + Hours(*a.ms - *b.ms);
      // No ratio when the other life is 0, which would be a division by zero.
      if (*b.ms > 0) {
        out += " (" + Fixed(static_cast<double>(*a.ms) / static_cast<double>(*b.ms), 1) +
               " times as long)";
      }
      out += "\n";
    } else {
      out += "  Morwick takes  " + Hours(*b.ms - *a.ms) + " off it\n";
    }
  }
  return out;
}

// The mean of the runs' lives; "empty at" only when every run ran empty.
BatteryLife MeanLife(const std::vector<BatteryLife>& lives) {
  BatteryLife mean;
  mean.emptyWithinRun = true;
  double ms = 0;
  for (const BatteryLife& life : lives) {
    // One run without a life leaves the whole mean without one, rather than averaging the rest as
    // if they stood for all.
    if (!life.ms) return BatteryLife{};
    ms += static_cast<double>(*life.ms);
    mean.emptyWithinRun &= life.emptyWithinRun;
    mean.averageMilliAmps += life.averageMilliAmps;
    mean.leftPercent += life.leftPercent;
  }
  if (lives.empty()) return mean;
  const auto n = static_cast<double>(lives.size());
  mean.ms = static_cast<std::uint64_t>(ms / n);
  mean.averageMilliAmps /= n;
  mean.leftPercent /= n;
  return mean;
}

}  // namespace

std::string FormatBatteryLife(const EnergyEstimate& with, const EnergyEstimate& without,
                              const PowerProfile& profile) {
  return LifeLines(BatteryLifeOf(with, profile), BatteryLifeOf(without, profile), profile, "");
}

namespace {

// Wide enough for the longest labels, 21 characters each, with space to spare.
constexpr std::size_t kNameWidth = 24;
constexpr std::size_t kColumnWidth = 22;

std::string Cell(std::uint64_t charge, const PowerProfile& profile) {
  return Fixed(MilliAmpHours(charge), 2) + " mAh " + Pad(PercentOf(charge, profile), 7, true);
}

std::string Header(std::uint64_t durationMs, const PowerProfile& profile, std::string_view runs) {
  std::string out = "energy estimate";
  out += runs;
  out += " (" + FormatTime(durationMs) + " of virtual time; battery " +
         Fixed(static_cast<double>(profile.batteryUAh) / 1000.0, 0) + " mAh";
  // The text is the user's file's: shown with its control characters escaped.
  if (!profile.about.empty()) out += "; profile: " + EscapeControls(profile.about);
  return out + ")\n";
}

// The rows of charge used, each as mAh and as a share of the battery, and the saving.
std::string ChargeTable(const EnergyEstimate& with, const EnergyEstimate& without,
                        const PowerProfile& profile, std::string_view over) {
  std::string out = Pad("charge (% of battery)", kNameWidth, false) +
                    Pad("with Morwick", kColumnWidth, true) + Pad("without", kColumnWidth, true) +
                    "\n";
  // Relies on the components being numbered from 0 without gaps, in the order the table shows
  // them.
  for (std::size_t c = 0; c < kComponentCount; ++c) {
    auto component = static_cast<Component>(c);
    std::string name = ComponentName(component);
    out += Pad(name, kNameWidth, false) + Pad(Cell(with.charge[c], profile), kColumnWidth, true) +
           Pad(Cell(without.charge[c], profile), kColumnWidth, true);
    if (component == Component::WifiTraffic || component == Component::DialupTraffic) {
      bool wifi = component == Component::WifiTraffic;
      out += "   (" + std::to_string(wifi ? with.wifiPackets : with.dialupPackets) + " and " +
             std::to_string(wifi ? without.wifiPackets : without.dialupPackets) + " packets)";
    }
    out += "\n";
  }
  out += Pad("total", kNameWidth, false) + Pad(Cell(with.Total(), profile), kColumnWidth, true) +
         Pad(Cell(without.Total(), profile), kColumnWidth, true) + "\n";
  const std::uint64_t capacity = CapacityOf(profile);
  // A total can pass the capacity because the meter goes on charging after the battery has run
  // out.
  if (with.Total() > capacity || without.Total() > capacity) {
    out +=
        "(over 100 %: more than the battery holds; the handset would have run flat when its "
        "battery life says)\n";
  }
  // Decides which way to subtract, since the unsigned difference would wrap the other way.
  bool saved = with.Total() <= without.Total();
  std::uint64_t difference =
      saved ? without.Total() - with.Total() : with.Total() - without.Total();
  std::string mAh = Fixed(MilliAmpHours(difference), 2);
  // What rounds to nothing is no cost either: say it as a saving of zero.
  if (mAh == "0.00") saved = true;
  std::string amount =
      mAh + " mAh " + std::string(over) + " (" + PercentOf(difference, profile) + " of the battery";
  if (saved) {
    out += "Morwick saved " + amount;
    // Strictly less also means that the divisor is above 0. It skips the percentage when the two
    // are equal, or when a slight extra use was rounded to a saving of zero above.
    if (with.Total() < without.Total()) {
      out +=
          ", " +
          Fixed(100.0 * static_cast<double>(difference) / static_cast<double>(without.Total()), 1) +
          " % of what the handset used without it";
    }
    out += ")\n";
  } else {
    out += "Morwick used " + amount + ") more\n";
  }
  return out;
}

struct Spread {
  double mean = 0;
  double deviation = 0;  // the standard deviation of the runs
  double least = 0;
  double most = 0;
};

// In order first, so that the runs' finishing order cannot move the last digit.
Spread SpreadOf(std::vector<double> values) {
  Spread s;
  // No values give a spread of zeros instead of a division by zero.
  if (values.empty()) return s;
  std::sort(values.begin(), values.end());
  s.least = *std::min_element(values.begin(), values.end());
  s.most = *std::max_element(values.begin(), values.end());
  for (double v : values) s.mean += v;
  s.mean /= static_cast<double>(values.size());
  for (double v : values) s.deviation += (v - s.mean) * (v - s.mean);
  // Divides by the number of values, not one less: 2 and 4 give a mean of 3 and a deviation of 1,
  // and a single run gives 0.
  s.deviation = std::sqrt(s.deviation / static_cast<double>(values.size()));
  return s;
}

}  // namespace

std::string FormatEnergyComparison(const EnergyEstimate& with, const EnergyEstimate& without,
                                   const PowerProfile& profile) {
  return Header(with.durationMs, profile, "") + FormatBatteryLife(with, without, profile) +
         ChargeTable(with, without, profile, "over this run");
}

// Each pair holds the run with the program first and the one without it second; index 0 and 1 of
// the arrays below follow the same order.
std::string FormatEnergyOverRuns(const std::vector<std::pair<EnergyEstimate, EnergyEstimate>>& runs,
                                 const PowerProfile& profile) {
  if (runs.empty()) return "energy estimate: no run\n";
  // The mean run, component by component: the charges of a run are whole µA·ms.
  EnergyEstimate with;
  EnergyEstimate without;
  std::vector<double> totals[2];
  std::vector<double> lives[2];
  std::vector<BatteryLife> life[2];
  // Turns false once a run on that side has no life; the spread of lives is then left out, as it
  // would cover only some of the runs.
  bool lifeOfEach[2] = {true, true};
  for (const auto& run : runs) {
    AddEstimate(with, run.first);
    AddEstimate(without, run.second);
    for (int side = 0; side < 2; ++side) {
      const EnergyEstimate& e = side == 0 ? run.first : run.second;
      totals[side].push_back(MilliAmpHours(e.Total()));
      life[side].push_back(BatteryLifeOf(e, profile));
      if (life[side].back().ms) {
        lives[side].push_back(static_cast<double>(*life[side].back().ms));
      } else {
        lifeOfEach[side] = false;
      }
    }
  }
  const auto n = static_cast<std::uint64_t>(runs.size());
  for (EnergyEstimate* e : {&with, &without}) {
    e->durationMs /= n;
    // Whole division, so each mean loses less than one µA·ms; the packet counts are rounded down
    // in the same way.
    for (std::uint64_t& c : e->charge) c /= n;
    e->wifiPackets /= n;
    e->dialupPackets /= n;
  }
  std::string out = Header(with.durationMs, profile,
                           ", the mean run of " + std::to_string(runs.size()) + " runs");
  // The mean of the lives, not the life of the mean run, and the two differ. Days using 10 and 30
  // of 60 mAh last 144 h and 48 h, a mean of 96 h, while the mean day of 20 mAh would give 72 h.
  out += LifeLines(MeanLife(life[0]), MeanLife(life[1]), profile, " (the mean of the runs)");
  out += ChargeTable(with, without, profile, "in the mean run");
  out += "spread over the " + std::to_string(runs.size()) +
         " runs (mean, standard deviation, least to most):\n";
  const char* names[2] = {"with Morwick", "without"};
  for (int side = 0; side < 2; ++side) {
    const Spread t = SpreadOf(totals[side]);
    out += "  " + Pad(names[side], 13, false) + "charge used " + Fixed(t.mean, 2) + " mAh, sd " +
           Fixed(t.deviation, 2) + ", " + Fixed(t.least, 2) + " to " + Fixed(t.most, 2) + " mAh";
    if (lifeOfEach[side]) {
      const Spread l = SpreadOf(lives[side]);
      out += "; battery life " + Hours(static_cast<std::uint64_t>(l.mean)) + ", sd " +
             Hours(static_cast<std::uint64_t>(l.deviation)) + ", " +
             Hours(static_cast<std::uint64_t>(l.least)) + " to " +
             Hours(static_cast<std::uint64_t>(l.most));
    }
    out += "\n";
  }
  return out;
}

}  // namespace morwick::tool
