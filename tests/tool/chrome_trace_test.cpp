// The trace file for timeline viewers: valid JSON, named tracks, spans that pair up and nest,
// time in order on every track, counters for the power state and the LEDs.
#include "morwick-sim/chrome_trace.h"

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <set>

#include "morwick-sim/energy.h"
#include "morwick-sim/run_model.h"
#include "platform/kernel.h"
#include "platform/registry.h"
#include "support/chrome_trace_events.h"
#include "support/chrome_trace_reference.h"
#include "support/test_program.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::RenderChromeTrace;
using nlohmann::json;
using sim::Json;
using testing_support::Actor;
using testing_support::TraceBuilder;

// An actor is a process id, a process name and a thread id. The handset's own events have 0 for
// both ids, which the renderer has to turn into other ids before they reach the file.
const Actor kHandset{0, "handset", 0};
const Actor kMain{256, "Morwick.exe", 260};
const Actor kPhone{300, "Phone.exe", 304};
// The program's code running on the phone's thread: tid 304 as in kPhone, but pid 256. It is the
// case that would put one tid under two processes.
const Actor kOnPhone{256, "Morwick.exe", 304};
const Actor kWatcher{256, "Morwick.exe", 312};
const Actor kProcess{256, "Morwick.exe", 0};

const char kTimeoutsKey[] = "System\\CurrentControlSet\\Control\\Power\\Timeouts";

// The checks are EXPECTs because ASSERT needs a function returning void; a wrong shape is reported
// and the document still goes back to the caller.
json Parse(const sim::TraceLines& lines) {
  std::string text = RenderChromeTrace(lines);
  json doc = json::parse(text);  // throws on anything a viewer could not read
  EXPECT_TRUE(doc.is_object());
  EXPECT_EQ(doc.value("displayTimeUnit", ""), "ms");
  EXPECT_TRUE(doc["traceEvents"].is_array());
  return doc;
}

// One lock in the suspend mode, told by hand and rendered: the program installs itself, the keys
// lock, the time-outs are shortened, a watcher thread runs, the handset suspends and wakes, the
// clock shows, the keys unlock and the time-outs come back; then a removal notice.
json LockStory() {
  // At sets the time in milliseconds for the lines after it until the next At, so the first LED
  // event falls at 100. Handles such as h64 tie later calls to the call that returned them.
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe", "/klsuspend");
  t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
  t.Event(kPhone, "phone-message", {{"msg", 1}, {"wParam", 0}, {"lParam", 0}, {"result", 0}});
  t.Call(kMain, "GetWindowLongW", Json::array({"w3", -4}), "proc:Phone.exe");
  t.At(100).Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}),
                 "proc:Phone.exe");
  t.Event(kMain, "led", {{"led", 1}, {"state", 1}});
  t.At(300).Event(kMain, "led", {{"led", 1}, {"state", 0}});
  // The expected "resident" span starts at this wait, at 300, and runs until the message box at
  // 80000.
  t.Call(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}), 0);  // until removal
  t.At(10000).Call(kOnPhone, "CreateEventW",
                   Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h66");
  t.Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, 0x00100000, 0}), 0);
  t.Event(kHandset, "power", {{"flags", 0x00100000}, {"state", "idle"}});
  // The old values, 60 and 30, are read before 10 is written over them. Writing them back at 13000
  // closes the span of shortened time-outs after 3000 ms.
  t.Call(kOnPhone, "RegistryGetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", {{"value", 60}}}), 0);
  t.Call(kOnPhone, "RegistryGetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "BattSuspendTimeout", {{"value", 30}}}), 0);
  t.Call(kOnPhone, "RegistrySetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", 10}), 0);
  t.Call(kOnPhone, "RegistrySetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "BattSuspendTimeout", 10}), 0);
  t.Call(kOnPhone, "Sleep", Json::array({3000}), nullptr);
  t.At(13000).Call(kOnPhone, "RegistrySetDWORD",
                   Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", 60}), 0);
  t.Call(kOnPhone, "RegistrySetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "BattSuspendTimeout", 30}), 0);
  t.Call(kOnPhone, "CreateThread", Json::array({nullptr, 0, "routine", nullptr, 0, nullptr}),
         "h68");
  t.Event(kWatcher, "thread-start", {{"thread", 312}});
  t.Call(kWatcher, "CreateMsgQueue", Json::array({nullptr, {{"dwSize", 20}}}), "h69");
  t.Call(kWatcher, "WaitForMultipleObjects", Json::array({2, {"h69", "h66"}, 0, 0xFFFFFFFFu}), 0);
  // Suspend and resume bound the "suspended" span, 23000 to 60000. The power event and the suspend
  // event at 23000 are each expected to add a point to the power counter, the resume event none.
  t.At(23000).Event(kHandset, "power", {{"flags", 0x00200000}, {"state", "suspend"}});
  t.Event(kHandset, "suspend");
  t.At(60000).Event(kHandset, "resume");
  t.Event(kHandset, "power", {{"flags", 0x02010000}, {"state", "on"}});
  t.Call(kWatcher, "CreateMutexW", Json::array({nullptr, 1, "MorwickPowerNotifyMutex"}), "h71");
  t.Event(kHandset, "clock", {{"shown", true}});
  t.At(66000).Event(kHandset, "clock", {{"shown", false}});
  t.At(70000).Event(kPhone, "phone-message",
                    {{"msg", 0x632}, {"wParam", 0x1C5}, {"lParam", 0}, {"result", 0}});
  // The time-outs were already back at 13000, so this second restore closes nothing and is
  // expected as a span of length zero at 70000.
  t.Call(kOnPhone, "RegistrySetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", 60}), 0);
  t.Call(kOnPhone, "RegistrySetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "BattSuspendTimeout", 30}), 0);
  t.Call(kOnPhone, "CreateEventW",
         Json::array({nullptr, 0, 0, "PowerManager/ReloadActivityTimeouts"}), "h70", 183);
  t.Call(kOnPhone, "EventModify", Json::array({"h70", 3}), true);
  t.Call(kOnPhone, "CloseHandle", Json::array({"h70"}), true);
  // h66 was created at 10000 on this thread; the instant drawn here takes the event's name from
  // that call, since this one carries only the handle.
  t.Call(kOnPhone, "EventModify", Json::array({"h66", 3}), true);
  t.Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, 0x02010000, 0}), 0);
  t.Event(kWatcher, "thread-exit", {{"thread", 312}, {"code", 0}});
  // The box ends "resident" and starts "removal", which lasts until 81000. Its line break must
  // come through unchanged in the span's name.
  t.At(80000).Event(kMain, "message-box",
                    {{"text", "A\r\nB"}, {"caption", "Morwick"}, {"flags", 0x40}, {"answer", 1}});
  t.At(81000).Event(kMain, "message-box-closed", {{"answer", 1}});
  t.Event(kProcess, "process-exit", {{"code", 1}, {"openHandles", 0}});
  return Parse(t.Lines());
}

// A small program on a real handset: a worker thread that sleeps 40 ms while main waits for it.
json RealRun() {
  sim::Handset hs;
  testing_support::StartBody(hs, [](const std::u16string&) {
    auto worker = [](LPVOID) -> DWORD {
      Sleep(40);
      return 0;
    };
    HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
    return 0;
  });
  hs.RunUntilQuiet();
  return Parse(hs.trace().Lines());
}

// Takes complete events, phase "X", whose name matches exactly; an instant or counter of that name
// is left out. The events are copied, in document order.
std::vector<json> Spans(const json& doc, const std::string& name) {
  std::vector<json> out;
  for (const auto& e : doc["traceEvents"]) {
    if (e["ph"] == "X" && e["name"] == name) out.push_back(e);
  }
  return out;
}

// Times are in milliseconds as in the story; the file has microseconds and a duration instead of
// an end, so "suspended" from 23000 to 60000 is compared as ts 23000000 and dur 37000000.
struct SpanCase {
  const char* name;
  std::uint32_t pid;
  std::uint32_t tid;
  std::uint64_t beginMs;
  std::uint64_t endMs;
};

TEST(ChromeTrace, SpansOfTheStory) {
  json doc = LockStory();
  using morwick::tool::kHandsetPid;
  const SpanCase cases[] = {
      {"key lock", 256, morwick::tool::OwnTrack(256, morwick::tool::kKeyLockTrack), 10000, 70000},
      {"suspend time-outs at 10 s", 256,
       morwick::tool::OwnTrack(256, morwick::tool::kTimeoutsTrack), 10000, 13000},
      {"suspend time-outs restored", 256,
       morwick::tool::OwnTrack(256, morwick::tool::kTimeoutsTrack), 70000, 70000},
      {"resident", 256, morwick::tool::OwnTrack(256, morwick::tool::kResidencyTrack), 300, 80000},
      {"removal", 256, morwick::tool::OwnTrack(256, morwick::tool::kResidencyTrack), 80000, 81000},
      {"wake pass", 256, 312, 60000, 70000},
      {"window procedure installed", 256,
       morwick::tool::OwnTrack(256, morwick::tool::kResidentTrack), 100, 81000},
      {"wake watcher", 256, 312, 13000, 70000},
      {"main thread", 256, 260, 0, 81000},
      {"suspended", kHandsetPid,
       morwick::tool::OwnTrack(kHandsetPid, morwick::tool::kSuspendedTrack), 23000, 60000},
      {"clock shown", kHandsetPid, morwick::tool::OwnTrack(kHandsetPid, morwick::tool::kClockTrack),
       60000, 66000},
      {"message box A\r\nB", 256, 260, 80000, 81000},
  };
  for (const auto& c : cases) {
    auto spans = Spans(doc, c.name);
    ASSERT_EQ(spans.size(), 1u) << c.name;
    EXPECT_EQ(spans[0]["pid"], c.pid) << c.name;
    EXPECT_EQ(spans[0]["tid"], c.tid) << c.name;
    EXPECT_EQ(spans[0]["ts"], c.beginMs * 1000) << c.name;
    EXPECT_EQ(spans[0]["dur"], (c.endMs - c.beginMs) * 1000) << c.name;
    EXPECT_FALSE(spans[0]["args"].contains("unfinished")) << c.name;
  }
}

TEST(ChromeTrace, EveryTrackIsNamedAndEveryEventSitsOnANamedTrack) {
  json doc = LockStory();
  std::set<std::uint32_t> processes;
  using Track = std::pair<std::uint32_t, std::uint32_t>;
  std::map<Track, std::string> threads;
  for (const auto& e : doc["traceEvents"]) {
    if (e["name"] == "process_name") processes.insert(e["pid"].get<std::uint32_t>());
    if (e["name"] == "thread_name")
      threads[Track(e["pid"].get<std::uint32_t>(), e["tid"].get<std::uint32_t>())] =
          e["args"]["name"];
  }
  for (const auto& e : doc["traceEvents"]) {
    if (e["ph"] == "M" || e["ph"] == "C") continue;
    auto track = std::make_pair(e["pid"].get<std::uint32_t>(), e["tid"].get<std::uint32_t>());
    EXPECT_TRUE(processes.count(track.first)) << e.dump();
    EXPECT_TRUE(threads.count(track)) << e.dump();
  }
  EXPECT_EQ(threads[Track(256, 260)], "main thread 260");
  EXPECT_EQ(threads[Track(256, 312)], "wake watcher 312") << "a thread named by what it is";
  EXPECT_EQ(threads[Track(256, morwick::tool::OwnTrack(256, morwick::tool::kResidencyTrack))],
            "resident");
  EXPECT_EQ(threads[Track(256, morwick::tool::kForeignThreadTracks)], "on Phone.exe thread 304");
  EXPECT_EQ(threads[Track(300, 304)], "thread 304");
  EXPECT_EQ(threads[Track(256, 256)], "process events");
  EXPECT_EQ(threads[Track(256, morwick::tool::OwnTrack(256, morwick::tool::kKeyLockTrack))],
            "key lock");
  using morwick::tool::kHandsetPid;
  EXPECT_EQ(threads[Track(kHandsetPid, kHandsetPid)], "handset events");
  EXPECT_EQ(
      threads[Track(kHandsetPid, morwick::tool::OwnTrack(kHandsetPid, morwick::tool::kClockTrack))],
      "clock application");
}

// Perfetto takes pid 0 and tid 0 for the kernel's and ties a tid to one process: a tid drawn
// under two processes would split its track, so the phone thread running the program's code
// gets a track of its own.
TEST(ChromeTrace, NoKernelIdsAndEveryTidUnderOneProcess) {
  for (const json& doc : {LockStory(), RealRun()}) {
    std::map<std::uint64_t, std::uint64_t> processOfTid;
    for (const auto& e : doc["traceEvents"]) {
      EXPECT_NE(e["pid"], 0) << e.dump();
      EXPECT_NE(e["tid"], 0) << e.dump();
      // try_emplace keeps the first process seen for a tid. Were the program's code drawn on tid
      // 304 itself, 300 and 256 would meet here and differ.
      auto [it, added] =
          processOfTid.try_emplace(e["tid"].get<std::uint64_t>(), e["pid"].get<std::uint64_t>());
      EXPECT_EQ(it->second, e["pid"].get<std::uint64_t>()) << e.dump();
    }
  }
}

// Viewers draw a track from its events in order; a span must start no earlier than the one
// before it, and two spans on one track must either nest or not meet.
TEST(ChromeTrace, TimeRunsForwardOnEveryTrackAndSpansNest) {
  for (const json& doc : {LockStory(), RealRun()}) {
    using Track = std::pair<std::uint64_t, std::uint64_t>;
    // Events are grouped in file order and not sorted, since that order is what is tested.
    std::map<Track, std::vector<json>> tracks;
    for (const auto& e : doc["traceEvents"]) {
      if (e["ph"] == "M") continue;
      tracks[Track(e["pid"].get<std::uint64_t>(), e["tid"].get<std::uint64_t>())].push_back(e);
    }
    for (const auto& [track, events] : tracks) {
      // A stack of enclosing spans. Those that ended at or before the new begin are popped, so
      // spans may touch; the new one must then end within the innermost left. The wake pass, 60000
      // to 70000, fits in thread 312's 13000 to 70000; a span 5 to 15 after one of 0 to 10 would
      // fail, 15 being past 10.
      std::vector<std::pair<std::uint64_t, std::uint64_t>> open;  // spans still around
      for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_LE(events[i - 1]["ts"], events[i]["ts"]) << events[i].dump();
      }
      for (const auto& e : events) {
        if (e["ph"] != "X") continue;
        std::uint64_t begin = e["ts"];
        std::uint64_t end = begin + e["dur"].get<std::uint64_t>();
        while (!open.empty() && open.back().second <= begin) open.pop_back();
        if (!open.empty()) {
          EXPECT_LE(end, open.back().second) << "overlapping spans: " << e.dump();
        }
        open.emplace_back(begin, end);
      }
    }
  }
}

TEST(ChromeTrace, CountersFollowPowerStateAndLed) {
  json doc = LockStory();
  std::vector<std::pair<std::uint64_t, std::uint64_t>> power, led;
  for (const auto& e : doc["traceEvents"]) {
    if (e["ph"] != "C") continue;
    auto point = std::make_pair(e["ts"].get<std::uint64_t>() / 1000,
                                e["args"]["state"].get<std::uint64_t>());
    if (e["name"] == "power state") power.push_back(point);
    if (e["name"] == "LED 1") led.push_back(point);
  }
  using P = std::pair<std::uint64_t, std::uint64_t>;
  // Idle is plotted as 1, suspend as 0 and on as 2. The order of the points counts too, and so
  // does the repeated 23000.
  EXPECT_EQ(power, (std::vector<P>{{10000, 1}, {23000, 0}, {23000, 0}, {60000, 2}}));
  EXPECT_EQ(led, (std::vector<P>{{100, 1}, {300, 0}}));
}

// Each start of the clock application is a process of its own on the handset; in the file
// they are one process on one track, beside the clock's showings on the handset's track.
TEST(ChromeTrace, EveryStartOfTheClockIsOneProcessOnOneTrack) {
  TraceBuilder t;
  const Actor first{400, "Halvane.exe", 404};
  const Actor second{408, "Halvane.exe", 412};
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe", "/klsuspend");
  for (const auto& [clock, at] : {std::pair{first, 1000u}, std::pair{second, 5000u}}) {
    t.At(at).Event(clock, "thread-start", {{"thread", clock.tid}});
    t.Event(clock, "clock", {{"shown", true}});
    t.At(at + 2000).Event(clock, "clock", {{"shown", false}});
  }
  t.At(9000).Event(kProcess, "process-exit", {{"code", 0}, {"openHandles", 0}});
  json doc = Parse(t.Lines());
  std::set<std::pair<std::uint64_t, std::uint64_t>> clockTracks;
  std::vector<std::string> clockProcessNames;
  for (const auto& e : doc["traceEvents"]) {
    if (e["name"] == "process_name" && e["pid"] == morwick::tool::kClockPid) {
      clockProcessNames.push_back(e["args"]["name"]);
    }
    const auto pid = e["pid"].get<std::uint64_t>();
    EXPECT_TRUE(pid != 400 && pid != 408) << e.dump();
    if (e["ph"] == "i" && pid == morwick::tool::kClockPid) {
      clockTracks.insert({pid, e["tid"].get<std::uint64_t>()});
    }
  }
  EXPECT_EQ(clockProcessNames, std::vector<std::string>{"clock application (Halvane.exe)"});
  EXPECT_EQ(clockTracks.size(), 1u);
  EXPECT_EQ(Spans(doc, "clock shown").size(), 2u);
  testing_support::ExpectSameEvents(
      testing_support::chrome_reference::RenderChromeTraceAsJsonValues(t.Lines()),
      RenderChromeTrace(t.Lines()));
}

// With an estimate, the current drawn and the charge left are counters on the handset, from
// the estimate's own curve; the charge left stops at empty.
TEST(ChromeTrace, CountersOfTheCurrentDrawnAndTheChargeLeft) {
  TraceBuilder t;
  t.At(2000).Event(kHandset, "power", {{"flags", 0x00200000}, {"state", "suspend"}});
  t.Event(kHandset, "suspend");
  t.At(10000).Event(kHandset, "run-end");
  morwick::tool::PowerProfile profile = morwick::tool::DefaultPowerProfile();
  profile.systemAwakeUA = 1'000'000;  // 1 A awake, and 0.1 A more for the display
  profile.displayBacklightUA = 100'000;
  profile.systemSuspendedUA = 500'000;
  profile.batteryUAh = 1000;  // 3.6e9 µA·ms: empty at 4.8 s
  const morwick::tool::EnergyEstimate estimate =
      morwick::tool::EstimateEnergy(t.Lines(), profile, false, true);
  std::string text;
  morwick::tool::WriteChromeTrace(
      t.Lines(),
      [&text](std::string_view bytes) {
        text += bytes;
        return true;
      },
      &estimate, morwick::tool::CapacityOf(profile));
  json doc = json::parse(text);
  std::vector<std::pair<std::uint64_t, double>> current, left;
  for (const auto& e : doc["traceEvents"]) {
    if (e["ph"] != "C" || !e["args"].contains("value")) continue;
    auto point =
        std::make_pair(e["ts"].get<std::uint64_t>() / 1000, e["args"]["value"].get<double>());
    if (e["name"] == "current drawn (mA)") current.push_back(point);
    if (e["name"] == "battery left (%)") left.push_back(point);
  }
  using P = std::pair<std::uint64_t, double>;
  EXPECT_EQ(current, (std::vector<P>{{0, 1100.0}, {2000, 1000.0}, {2000, 500.0}, {10000, 500.0}}));
  // 2.2e9 of 3.6e9 µA·ms used by 2 s: 38.89 % left; empty before the end.
  EXPECT_EQ(left, (std::vector<P>{{0, 100.0}, {2000, 38.89}, {2000, 38.89}, {10000, 0.0}}));
  EXPECT_EQ(RenderChromeTrace(t.Lines()).find("battery left"), std::string::npos)
      << "no counters without an estimate";
}

TEST(ChromeTrace, InstantsCarryWordsAndTheCallItself) {
  json doc = LockStory();
  const json* set = nullptr;
  for (const auto& e : doc["traceEvents"]) {
    // The pointer reaches into doc, which stays unchanged to the end of the test. If several
    // instants had this name, the last would be taken.
    if (e["ph"] == "i" && e["name"] == "sets MorwickRemovePowerNofityEvent") set = &e;
  }
  ASSERT_NE(set, nullptr);
  EXPECT_EQ((*set)["ts"], 70000 * 1000);
  EXPECT_EQ((*set)["s"], "t");
  EXPECT_EQ((*set)["args"]["args"], json::array({"h66", 3}));
  EXPECT_EQ((*set)["args"]["ret"], true);
}

TEST(ChromeTrace, PeriodsOpenAtTheEndCloseThereMarkedUnfinished) {
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe");
  t.At(1000).Call(kOnPhone, "RegistryGetDWORD",
                  Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", 60}), 0);
  t.Call(kOnPhone, "RegistrySetDWORD",
         Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", 10}), 0);
  t.At(2000).Event(kHandset, "suspend");
  // The last line sets where open periods are closed. The three start at 1000, 2000 and 0 and none
  // is ended by the trace, so all must reach 5000 and last 4000, 3000 and 5000 ms.
  t.At(5000).Event(kHandset, "step", {{"line", 3}, {"text", "end"}});
  json doc = Parse(t.Lines());
  for (const char* name : {"suspend time-outs at 10 s", "suspended", "main thread"}) {
    auto spans = Spans(doc, name);
    ASSERT_EQ(spans.size(), 1u) << name;
    EXPECT_EQ(spans[0]["ts"].get<std::uint64_t>() + spans[0]["dur"].get<std::uint64_t>(),
              5000u * 1000)
        << name;
    EXPECT_EQ(spans[0]["args"]["unfinished"], true) << name;
  }
}

TEST(ChromeTrace, TextThatIsNotUtf8StillGivesValidJson) {
  // The JSON library's dump throws on invalid UTF-8 by default; the check spans rendering and
  // parsing both.
  TraceBuilder t;
  t.Event(kHandset, "step", {{"line", 1}, {"text", std::string("bad \xFF byte")}});
  EXPECT_NO_THROW(Parse(t.Lines()));
}

// Texts reach the file escaped as JSON needs, and bytes that are not UTF-8 replaced as the JSON
// library replaces them, in the words, the names and the args alike.
TEST(ChromeTrace, TextsAreEscapedAsTheJsonLibraryEscapesThem) {
  // Malformed sequences are mixed with text that only needs escaping and one well-formed string of
  // two-, three- and four-byte characters, which has to pass unreplaced.
  const std::string texts[] = {
      "bad \xFF byte",
      "cut short \xE2\x82",
      "\xC0\x80 overlong",
      "quote \" backslash \\",
      "controls \x01\b\f\n\r\t\x1F\x7F",
      "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80",
      "\xED\xA0\x80 surrogate",
  };
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe");
  // Each text goes in as a step's text, an event's name and field, a created event's name, a
  // call's name, argument and result, and an LED's id, since these reach the file in different
  // places.
  for (const std::string& text : texts) {
    t.Event(kHandset, "step", {{"line", 1}, {"text", text}});
    t.Event(kHandset, text, {{text, text}});
    t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, text}), "h64");
    t.Call(kMain, text, Json::array({text}), text);
    t.Event(kHandset, "led", {{"led", text}, {"state", 1}});
  }
  const std::string file = RenderChromeTrace(t.Lines());
  testing_support::ExpectSameEvents(
      testing_support::chrome_reference::RenderChromeTraceAsJsonValues(t.Lines()), file);
  const json doc = json::parse(file);
  // Agreement with the reference would not show an error both share, so one replaced name is
  // checked literally.
  bool replaced = false;
  for (const auto& e : doc["traceEvents"]) {
    replaced |= e["name"] == "\u2500\u2500 scenario: bad \uFFFD byte";
  }
  EXPECT_TRUE(replaced);
}

// An event's own field named "tick" gives way to the line's tick, as before.
TEST(ChromeTrace, FieldsNamedLikeTheTickGiveWay) {
  TraceBuilder t;
  t.Event(kHandset, "odd", {{"tick", "mine"}, {"other", 1}});
  const std::string file = RenderChromeTrace(t.Lines());
  testing_support::ExpectSameEvents(
      testing_support::chrome_reference::RenderChromeTraceAsJsonValues(t.Lines()), file);
  // The raw text is searched because parsing would fold two equal keys into one and hide the
  // repeat.
  EXPECT_EQ(file.find(R"("tick":"mine")"), std::string::npos) << "a key written twice: " << file;
}

// Lines fed in windows make the same file as all of them at once.
TEST(ChromeTrace, WindowsOfLinesMakeTheSameFile) {
  sim::Handset hs;
  testing_support::StartBody(hs, [](const std::u16string&) {
    auto worker = [](LPVOID) -> DWORD {
      Sleep(40);
      return 0;
    };
    for (int i = 0; i < 3; ++i) {
      HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
    }
    return 0;
  });
  hs.RunUntilQuiet();
  const sim::TraceLines lines = hs.trace().Lines();
  const std::string whole = RenderChromeTrace(lines);
  const morwick::tool::RunModel model(lines);
  const std::size_t n = lines.size();
  // Cuts near both ends, at the thirds, and at 0 and n. The last gives the windows 0 to 0, 0 to n
  // and n to n, so empty windows are covered first and last.
  for (const std::vector<std::size_t>& cuts :
       {std::vector<std::size_t>{1}, {n / 3, 2 * n / 3}, {n - 1}, {0, n}}) {
    std::string text;
    morwick::tool::ChromeTraceWriter writer(model, [&text](std::string_view bytes) {
      text += bytes;
      return true;
    });
    // Windows are half-open and adjoin: each starts where the one before stopped, and the call
    // after the loop takes what is left.
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
      writer.WriteLines(from, cut);
      from = cut;
    }
    writer.WriteLines(from, n);
    EXPECT_TRUE(writer.Finish());
    EXPECT_EQ(text, whole) << "cut at " << cuts.front();
  }
}

// A write that fails ends the writing: nothing more goes to the sink and the end says so.
TEST(ChromeTrace, AFailedWriteStopsTheFileAndIsReported) {
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe");
  // Enough lines that the sink gets called a second time; with one write only, the case failing at
  // 2 would never fail.
  for (std::uint64_t ms = 1; ms <= 3000; ++ms) {
    t.At(ms).Call(kMain, "Sleep", Json::array({1}), nullptr);
  }
  const morwick::tool::RunModel model(t.Lines());
  for (int failing : {1, 2}) {
    int calls = 0;
    // The sink refuses at call number failing: with 2, call 1 gives 1 < 2 and passes, call 2 gives
    // 2 < 2 and fails.
    morwick::tool::ChromeTraceWriter writer(model,
                                            [&](std::string_view) { return ++calls < failing; });
    writer.WriteLines(0, model.lines().size());
    EXPECT_FALSE(writer.Finish()) << failing;
    // Asking again must neither forget the failure nor write; the count below is taken after both
    // calls.
    EXPECT_FALSE(writer.Finish()) << "still";
    EXPECT_EQ(calls, failing);
  }
}

TEST(ChromeTrace, RendersARealRun) {
  json doc = RealRun();
  bool named = false;
  for (const auto& e : doc["traceEvents"]) {
    if (e["name"] == "process_name" && e["pid"] == 256) {
      named = e["args"]["name"] == "Test.exe#256 \\Windows\\Test.exe";
    }
  }
  EXPECT_TRUE(named);
  auto worker = Spans(doc, "thread 264");
  ASSERT_EQ(worker.size(), 1u);
  // Time on the handset is simulated, so Sleep(40) gives exactly 40000 microseconds however slow
  // the machine.
  EXPECT_EQ(worker[0]["dur"], 40 * 1000);
}

}  // namespace
