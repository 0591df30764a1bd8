// The compact trace: what it writes is what the JSON library writes for the same line, what a
// reader sees is what was recorded, and a streamed trace keeps the order of the lines.
#include "sim/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sim/kernel/call.h"

namespace {

using sim::Json;
using sim::TraceLine;

// The line as the JSON library writes it, field by field in the trace format's order.
std::string LibraryJson(const TraceLine& line) {
  Json j;
  j["t"] = line.t;
  j["tick"] = line.tick;
  j["pid"] = line.pid;
  j["proc"] = line.proc;
  j["tid"] = line.tid;
  if (line.isCall) {
    j["kind"] = "call";
    j["call"] = line.name;
    j["args"] = line.args.is_null() ? Json::array() : line.args;
    j["ret"] = line.ret;
    if (line.error) j["error"] = *line.error;
    if (!line.returned) j["returned"] = false;
    if (line.fields.is_object() && line.fields.value("fault", false)) j["fault"] = true;
  } else {
    j["kind"] = "event";
    j["event"] = line.name;
    for (const auto& [key, value] : line.fields.items()) j[key] = value;
  }
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

TraceLine EventLine(std::string name, Json fields) {
  TraceLine line;
  line.t = 86'400'000'123ull;
  line.tick = 4'294'967'295u;
  line.pid = 256;
  line.proc = "Morwick.exe";
  line.tid = 260;
  line.name = std::move(name);
  line.fields = std::move(fields);
  return line;
}

TraceLine CallLine(std::string name, Json args, Json ret) {
  TraceLine line = EventLine(std::move(name), Json());
  line.isCall = true;
  line.args = std::move(args);
  line.ret = std::move(ret);
  line.returned = true;
  return line;
}

std::vector<TraceLine> Cases() {
  std::vector<TraceLine> lines;
  // Texts: escapes, control characters, other scripts, and bytes that are not UTF-8.
  for (std::string text :
       {std::string("plain"), std::string("quote \" backslash \\ slash /"),
        std::string("\b\f\n\r\t \x01\x1f\x7f"),
        std::string("caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb1"), std::string("bad \xff\xfe end"),
        std::string("overlong \xc0\xaf"), std::string("cut \xe2\x82"),
        std::string("surrogate \xed\xa0\x80"), std::string("past the end \xf4\x90\x80\x80"),
        std::string("", 0), std::string("nul \0 in", 8)}) {
    lines.push_back(EventLine("step", Json{{"line", 3}, {"text", text}}));
    lines.push_back(CallLine("FindWindowW", Json::array({text, nullptr}), text));
  }
  // Numbers of every kind, nested values.
  lines.push_back(EventLine(
      "numbers", Json{{"neg", -5},
                      {"big", 18'446'744'073'709'551'615ull},
                      {"min", INT64_MIN},
                      {"half", 0.5},
                      {"tenth", 0.1},
                      {"whole", 3.0},
                      {"huge", 1e300},
                      {"nested", Json{{"a", Json::array({1, Json::array(), Json::object()})}}},
                      {"yes", true},
                      {"none", nullptr}}));
  // A field named like one of the line's own keys takes that key's place.
  lines.push_back(EventLine("clash", Json{{"x", 1}, {"t", "early"}, {"kind", 7}}));
  lines.push_back(EventLine("bare", Json::object()));
  // Calls: failed with an error, injected, never returned, with no arguments.
  TraceLine failed =
      CallLine("RegistryGetDWORD", Json::array({2147483650u, "Key", "Value", "out"}), 2);
  failed.error = 2;
  lines.push_back(failed);
  TraceLine injected = CallLine("CreateEventW", Json::array({nullptr, 0, 0, "X"}), nullptr);
  injected.error = 8;
  injected.fields = Json{{"fault", true}};
  lines.push_back(injected);
  TraceLine pending = CallLine("WaitForSingleObject", Json::array({"h64", 4294967295u}), nullptr);
  pending.returned = false;
  lines.push_back(pending);
  lines.push_back(CallLine("GetTickCount", Json(), 0));
  lines.push_back(
      CallLine("GetExitCodeThread", Json::array({"h68", "out", Json{{"exitCode", 259}}}), true));
  return lines;
}

TEST(CompactTrace, WritesEachLineAsTheJsonLibraryDoesAndReadsItBack) {
  sim::Trace trace;
  std::string expected;
  for (const auto& line : Cases()) {
    EXPECT_EQ(sim::Trace::ToJson(line), LibraryJson(line)) << line.name;
    trace.Add(line);
    expected += LibraryJson(line) + "\n";
  }
  EXPECT_EQ(trace.ToJsonLines(), expected);
  const auto& read = trace.Lines();
  ASSERT_EQ(read.size(), Cases().size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const TraceLine want = Cases()[i];
    EXPECT_EQ(LibraryJson(read[i]), LibraryJson(want)) << i;
    if (!want.isCall) {
      EXPECT_EQ(read[i].fields, want.fields) << i;
    } else {
      EXPECT_EQ(read[i].args, want.args.is_null() ? Json::array() : want.args) << i;
      EXPECT_EQ(read[i].ret, want.ret) << i;
      EXPECT_EQ(read[i].returned, want.returned) << i;
      EXPECT_EQ(read[i].error, want.error) << i;
    }
  }
}

TEST(CompactTrace, TypedArgumentsShowAsTheirJsonCounterparts) {
  sim::Trace typed, json;
  sim::Trace::Stamp stamp{.t = 5, .tick = 6, .pid = 256, .proc = "Morwick.exe", .tid = 260};
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  HANDLE handle = reinterpret_cast<HANDLE>(std::uintptr_t{0x48});
  HANDLE all = reinterpret_cast<HANDLE>(UINTPTR_MAX);
  std::size_t a = typed.AddCall(
      stamp, "Call",
      {sim::TraceArg::Handle(handle), sim::TraceArg::Handle(all), sim::TraceArg::Handle(nullptr),
       sim::TraceArg::Text16(lone), sim::TraceArg::Text16(nullptr), -3, 7u, true, "ptr", nullptr});
  std::size_t b = json.AddCall(
      stamp, "Call",
      Json::array({sim::HandleArg(handle), sim::HandleArg(all), sim::HandleArg(nullptr),
                   sim::TextArg(lone), sim::TextArg(nullptr), -3, 7u, true, "ptr", nullptr}));
  typed.AddArgObject(a, {{"exitCode", 259u}});
  json.AddArgs(b, Json::array({Json{{"exitCode", 259u}}}));
  typed.Return(a, sim::TraceArg("h72"), true, 5u);
  json.Return(b, Json("h72"), true, 5u);
  typed.AddEvent(stamp, "led", {{"led", 1}, {"state", "on"}});
  json.AddEvent(stamp, "led", Json{{"led", 1}, {"state", "on"}});
  EXPECT_EQ(typed.ToJsonLines(), json.ToJsonLines());
  EXPECT_NE(typed.ToJsonLines().find("[\"h72\",\"h-1\",null,\"a\xEF\xBF\xBD"
                                     "b\""),
            std::string::npos)
      << "spelled as the trace format says: " << typed.ToJsonLines();
}

TEST(CompactTrace, AStreamWritesLinesInOrderOnceEachIsComplete) {
  sim::Trace trace;
  std::string written;
  trace.StreamTo([&](std::string_view text) {
    written += text;
    return true;
  });
  sim::Trace::Stamp stamp{.proc = "Morwick.exe"};
  std::size_t wait = trace.AddCall(stamp, "WaitForSingleObject", {sim::TraceArg("h64"), 100u});
  trace.AddEvent(stamp, "power", {{"state", "on"}});
  EXPECT_EQ(written, "") << "the call has not returned, so nothing after it is written";
  std::size_t tick = trace.AddCall(stamp, "GetTickCount", {});
  trace.Return(tick, sim::TraceArg(0u), false, std::nullopt);
  trace.Return(wait, sim::TraceArg(0u), false, std::nullopt);
  EXPECT_EQ(written, trace.ToJsonLines()) << "all three complete, written in recorded order";
  trace.AddCall(stamp, "Sleep", {sim::TraceArg(1000u)});
  trace.Flush();
  EXPECT_EQ(written, trace.ToJsonLines());
  EXPECT_NE(written.find(R"("call":"Sleep","args":[1000],"ret":null,"returned":false)"),
            std::string::npos);
  EXPECT_FALSE(trace.Failed());
}

TEST(CompactTrace, KeepingNoneHoldsNothingAndAFailedStreamIsTold) {
  sim::Trace none;
  none.KeepNone();
  sim::Trace::Stamp stamp{.proc = "handset"};
  for (int i = 0; i < 10000; ++i) {
    std::size_t call = none.AddCall(stamp, "GetTickCount", {});
    none.Return(call, sim::TraceArg(i), false, std::nullopt);
    none.AddEvent(stamp, "led", {{"led", i}});
  }
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_TRUE(none.Lines().empty());

  // Streamed with nothing kept: written, then dropped; a failed write is remembered.
  sim::Trace streamed;
  streamed.KeepNone();
  std::size_t lines = 0;
  int writes = 0;
  streamed.StreamTo([&](std::string_view text) {
    lines += static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
    return ++writes < 5000;
  });
  for (int i = 0; i < 10000; ++i) streamed.AddEvent(stamp, "led", {{"led", i}});
  streamed.Flush();
  EXPECT_EQ(lines, 5000u) << "nothing is written after the failed write";
  EXPECT_TRUE(streamed.Failed());
  EXPECT_LT(streamed.Size(), 4097u) << "written lines are not kept";
}

}  // namespace
