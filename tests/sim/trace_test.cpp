// The compact trace: what it writes is what the JSON library writes for the same line, what a
// reader sees is what was recorded, and a streamed trace keeps the order of the lines.
#include "sim/trace.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "sim/kernel/call.h"
#include "support/trace_builder.h"

namespace {

using sim::Json;
using testing_support::OwnedLine;

// The line as the JSON library writes it, field by field in the trace format's order.
std::string LibraryJson(const OwnedLine& line) {
  // The order of these assignments is the order of the keys in the output, so it has to follow the
  // trace format: the Sleep line checked further down has call, args, ret and returned in this
  // sequence.
  Json j;
  j["t"] = line.t;
  j["tick"] = line.tick;
  j["pid"] = line.pid;
  j["proc"] = line.proc;
  j["tid"] = line.tid;
  if (line.isCall) {
    j["kind"] = "call";
    j["call"] = line.name;
    // A call recorded without arguments is written with an empty array, not with null.
    j["args"] = line.args.is_null() ? Json::array() : line.args;
    j["ret"] = line.ret;
    // The next three keys are written only when they say something: an error that was set, a call
    // that has not returned, an injected fault. A plain successful call ends with its result.
    if (line.error) j["error"] = *line.error;
    if (!line.returned) j["returned"] = false;
    // The fields of a call may be null, and value() throws on anything but an object, so the kind
    // is tested first.
    if (line.fields.is_object() && line.fields.value("fault", false)) j["fault"] = true;
  } else {
    j["kind"] = "event";
    j["event"] = line.name;
    // Assigning to a key that exists replaces its value in place. For the fields x, t and kind of
    // the clash case, t and kind change where they stand and only x is added at the end.
    for (const auto& [key, value] : line.fields.items()) j[key] = value;
  }
  // No indentation, and non-ASCII text stays as it is. Bytes that are not UTF-8 become U+FFFD;
  // with the library's default handler dump would throw on the bad texts below.
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The stamp uses large values on purpose of range: t does not fit in 32 bits, and tick is the
// largest 32-bit number.
OwnedLine EventLine(std::string name, Json fields) {
  OwnedLine line;
  line.t = 86'400'000'123ull;
  line.tick = 4'294'967'295u;
  line.pid = 256;
  line.proc = "Morwick.exe";
  line.tid = 260;
  line.name = std::move(name);
  line.fields = std::move(fields);
  return line;
}

// Starts as an event line with null fields, then becomes a returned call. Cases that need an
// error, a fault or a pending call change the result afterwards.
OwnedLine CallLine(std::string name, Json args, Json ret) {
  OwnedLine line = EventLine(std::move(name), Json());
  line.isCall = true;
  line.args = std::move(args);
  line.ret = std::move(ret);
  line.returned = true;
  return line;
}

// Built once and handed out by reference. The last text is given an explicit length of 8, because
// a constructor that looks for the end of the string would stop at the embedded zero byte and keep
// only 4.
const std::vector<std::string>& Texts() {
  // Escapes, control characters, other scripts, and bytes that are not UTF-8.
  static const std::vector<std::string> texts = {"plain",
                                                 "quote \" backslash \\ slash /",
                                                 "\b\f\n\r\t \x01\x1f\x7f",
                                                 "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb1",
                                                 "bad \xff\xfe end",
                                                 "overlong \xc0\xaf",
                                                 "cut \xe2\x82",
                                                 "surrogate \xed\xa0\x80",
                                                 "past the end \xf4\x90\x80\x80",
                                                 std::string("", 0),
                                                 std::string("nul \0 in", 8)};
  return texts;
}

// Shared by the writing test and the reading test, and rebuilt with the same content on each call.
// The reading test picks one line by its place from the end and one by its call name, so order and
// names matter here.
std::vector<OwnedLine> Cases() {
  std::vector<OwnedLine> lines;
  for (const std::string& text : Texts()) {
    // Each text goes through three places: an event field here, then an argument and a result in
    // the call.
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
  // An event without fields, so its line ends after the event name.
  lines.push_back(EventLine("bare", Json::object()));
  // Calls: failed with an error, injected, never returned, with no arguments.
  OwnedLine failed =
      CallLine("RegistryGetDWORD", Json::array({2147483650u, "Key", "Value", "out"}), 2);
  // The error is separate from the result: here both are 2, while the next case has a null result
  // with error 8.
  failed.error = 2;
  lines.push_back(failed);
  OwnedLine injected = CallLine("CreateEventW", Json::array({nullptr, 0, 0, "X"}), nullptr);
  injected.error = 8;
  // On a call, this field is how an owned line says that the failure was injected.
  injected.fields = Json{{"fault", true}};
  lines.push_back(injected);
  OwnedLine pending = CallLine("WaitForSingleObject", Json::array({"h64", 4294967295u}), nullptr);
  // The null result stands for a result not yet known; this flag is what tells it from a call that
  // returned null.
  pending.returned = false;
  lines.push_back(pending);
  // Null arguments, not an empty array, to cover the change to an empty array on output. This must
  // stay the line before the last: the reading test takes it from there as a call without fields.
  lines.push_back(CallLine("GetTickCount", Json(), 0));
  lines.push_back(
      CallLine("GetExitCodeThread", Json::array({"h68", "out", Json{{"exitCode", 259}}}), true));
  return lines;
}

// Each line is compared as soon as it is appended, then the whole text, then every line as read
// back. The second pass would catch a later append that disturbs an earlier line.
TEST(CompactTrace, WritesEachLineAsTheJsonLibraryDoesAndReadsItBack) {
  sim::Trace trace;
  std::string expected;
  for (const auto& line : Cases()) {
    testing_support::Append(trace, line);
    EXPECT_EQ(sim::Trace::ToJson(trace.Lines().back()), LibraryJson(line)) << line.name;
    expected += LibraryJson(line) + "\n";
  }
  EXPECT_EQ(trace.ToJsonLines(), expected);
  const auto read = trace.Lines();
  // Asserted because the loop below indexes the expected cases by the position read.
  ASSERT_EQ(read.size(), Cases().size());
  for (std::size_t i = 0; i < read.size(); ++i) {
    const OwnedLine want = Cases()[i];
    const OwnedLine got = testing_support::Own(read[i]);
    // Compares everything that is written, stamp included; the checks after it then look at single
    // members without going through text.
    EXPECT_EQ(LibraryJson(got), LibraryJson(want)) << i;
    EXPECT_EQ(read[i].proc, want.proc);
    EXPECT_EQ(read[i].name, want.name);
    if (!want.isCall) {
      EXPECT_EQ(got.fields, want.fields) << i;
    } else {
      // Null and empty arguments are not told apart once recorded, so the expected value is
      // brought to the empty array first.
      EXPECT_EQ(got.args, want.args.is_null() ? Json::array() : want.args) << i;
      EXPECT_EQ(got.ret, want.ret) << i;
      EXPECT_EQ(read[i].returned, want.returned) << i;
      EXPECT_EQ(read[i].error, want.error) << i;
      // Compares only the meaning of the fault mark, since the fields of a call without one may be
      // null or an object.
      EXPECT_EQ(got.fields.is_object() && got.fields.value("fault", false),
                want.fields.is_object() && want.fields.value("fault", false))
          << i;
    }
  }
}

// A value read in place answers every question as the JSON library does for the same value.
void ExpectSameValue(const sim::TraceValue& view, const Json& json, const std::string& where) {
  // The function calls itself for nested values, and the scoped traces pile up, so a failure deep
  // inside shows the whole path to it.
  SCOPED_TRACE(where);
  // An ASSERT leaves only the current level of the recursion. It guards the branches below, which
  // choose by the kind of the JSON value and then use the view as that kind.
  ASSERT_EQ(view.is_null(), json.is_null());
  EXPECT_EQ(view.is_boolean(), json.is_boolean());
  EXPECT_EQ(view.is_number(), json.is_number());
  EXPECT_EQ(view.is_number_integer(), json.is_number_integer());
  EXPECT_EQ(view.is_number_unsigned(), json.is_number_unsigned());
  EXPECT_EQ(view.is_number_float(), json.is_number_float());
  EXPECT_EQ(view.is_string(), json.is_string());
  ASSERT_EQ(view.is_array(), json.is_array());
  ASSERT_EQ(view.is_object(), json.is_object());
  EXPECT_EQ(view.size(), json.size());
  EXPECT_EQ(view.empty(), json.empty());
  EXPECT_EQ(view.dump(), json.dump(-1, ' ', false, Json::error_handler_t::replace));
  EXPECT_EQ(view.ToJson(), json);
  EXPECT_TRUE(view == json);
  EXPECT_TRUE(view == view);
  if (json.is_string()) {
    EXPECT_EQ(view.get<std::string>(), json.get<std::string>());
    EXPECT_EQ(view.get<std::string_view>(), json.get<std::string>());
    EXPECT_TRUE(view == json.get<std::string>());
    // Asking for the wrong kind throws instead of converting: a text is not parsed as a number,
    // even if it reads "1".
    EXPECT_THROW(view.get<std::int64_t>(), std::domain_error);
  }
  if (json.is_boolean()) {
    EXPECT_EQ(view.get<bool>(), json.get<bool>());
    // A boolean may also be read as an integer, 1 or 0, but further down a number may not be read
    // as a boolean.
    EXPECT_EQ(view.get<int>(), json.get<int>());
    EXPECT_TRUE(view == json.get<bool>());
  }
  if (json.is_number()) {
    // Conversions between kinds of number must match the library's too: -5 read as unsigned 64-bit
    // is 18446744073709551611.
    EXPECT_EQ(view.get<std::uint64_t>(), json.get<std::uint64_t>());
    EXPECT_EQ(view.get<std::int64_t>(), json.get<std::int64_t>());
    EXPECT_EQ(view.get<double>(), json.get<double>());
    // These compare the two outcomes, not the values with each other, so one set of constants
    // serves every number, equal or not.
    EXPECT_EQ(view == 0, json == 0);
    EXPECT_EQ(view == 5u, json == 5u);
    EXPECT_EQ(view == -5, json == -5);
    EXPECT_EQ(view == 0.5, json == 0.5);
    EXPECT_THROW(view.get<bool>(), std::domain_error);
    EXPECT_FALSE(view == "5");
  }
  if (json.is_array()) {
    std::size_t i = 0;
    for (const auto& member : view) {
      // Each member is checked twice, once as the iterator gives it and once through the index,
      // since these are separate ways in.
      ExpectSameValue(member, json[i], where + "[" + std::to_string(i) + "]");
      ExpectSameValue(view[i], json[i], where + "[" + std::to_string(i) + "]");
      ++i;
    }
    EXPECT_EQ(i, json.size());
    // Checked on the view alone: the library gives no defined answer for an index past the end of
    // a constant array.
    EXPECT_TRUE(view[json.size()].is_null()) << "past the end reads as null";
  }
  if (json.is_object()) {
    // Walks the library's members side by side with the view's, so the order of the keys is
    // checked as well as their values.
    auto want = json.items().begin();
    for (const auto& [key, member] : view.items()) {
      // Stops before the library's iterator would be read past its end, should the view give too
      // many members.
      ASSERT_NE(want, json.items().end());
      EXPECT_EQ(key, want.key());
      ExpectSameValue(member, want.value(), where + "." + want.key());
      ExpectSameValue(view[key], want.value(), where + "." + want.key());
      EXPECT_TRUE(view.contains(key));
      ASSERT_NE(view.find(key), view.end());
      EXPECT_EQ(view.find(key).key(), key);
      ++want;
    }
    // Together with the check inside the loop this proves equal length: here the view would have
    // given too few.
    EXPECT_EQ(want, json.items().end());
    EXPECT_TRUE(view["no such key"].is_null());
    EXPECT_FALSE(view.contains("no such key"));
    EXPECT_EQ(view.find("no such key"), view.end());
  }
  // Scalars and null have no members: a lookup by index or key gives null and a loop runs zero
  // times, although the size checked above is 1 for a scalar.
  if (!json.is_array() && !json.is_object()) {
    EXPECT_TRUE(view[0].is_null());
    EXPECT_TRUE(view["key"].is_null());
    EXPECT_EQ(view.begin(), view.end());
  }
}

// The standard algorithms and ranges take the views' iterators.
static_assert(std::random_access_iterator<sim::TraceLines::iterator>);
static_assert(std::forward_iterator<sim::TraceValue::iterator>);

// Appends every case first and takes the views afterwards, so each is read from a trace that holds
// all the others too.
TEST(CompactTrace, ValuesReadInPlaceAnswerAsTheJsonLibrary) {
  sim::Trace trace;
  const auto cases = Cases();
  for (const auto& line : cases) testing_support::Append(trace, line);
  const auto read = trace.Lines();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const std::string where = cases[i].name + " line " + std::to_string(i);
    if (cases[i].isCall) {
      ExpectSameValue(read[i].args, cases[i].args.is_null() ? Json::array() : cases[i].args,
                      where + " args");
      ExpectSameValue(read[i].ret, cases[i].ret, where + " ret");
    } else {
      ExpectSameValue(read[i].fields, cases[i].fields, where + " fields");
      // An event has no arguments at all, which reads as null, unlike the empty array of a call
      // without any.
      EXPECT_TRUE(read[i].args.is_null());
    }
  }
  // This is the GetTickCount call. The fallback is true so that a result of true can only have
  // come from it.
  EXPECT_EQ(read[read.size() - 2].fields.value("fault", true), true) << "no fields: the fallback";
  const auto injected = std::find_if(read.begin(), read.end(), [](const sim::TraceLine& line) {
    return line.name == "CreateEventW";
  });
  ASSERT_NE(injected, read.end());
  EXPECT_TRUE((*injected).fields["fault"] == true) << "an injected fault shows among the fields";
  EXPECT_EQ((*injected).fields.value("fault", false), true);
}

// Compares each of the 21 values with every one, itself included and in both orders, 441 pairs in
// all. Among them 1, 1u and 1.0 are equal across kinds of number, while 1 equals neither true nor
// the text "1".
TEST(CompactTrace, NumbersAndTextsCompareAsTheJsonLibraryComparesThem) {
  const std::vector<Json> values = {nullptr,
                                    true,
                                    false,
                                    0,
                                    -1,
                                    1,
                                    1u,
                                    0.0,
                                    1.0,
                                    -1.0,
                                    0.5,
                                    18'446'744'073'709'551'615ull,
                                    INT64_MIN,
                                    "1",
                                    "",
                                    "a",
                                    Json::array({1}),
                                    Json::array({1.0}),
                                    Json{{"a", 1}},
                                    Json{{"a", 1u}},
                                    Json{{"b", 1}}};
  sim::Trace trace;
  // Each value sits under the same key of its own event, so line i of the trace holds value i.
  for (const auto& value : values) trace.AddEvent({}, "v", Json{{"v", value}});
  const auto read = trace.Lines();
  for (std::size_t i = 0; i < values.size(); ++i) {
    for (std::size_t j = 0; j < values.size(); ++j) {
      EXPECT_EQ(read[i].fields["v"] == read[j].fields["v"], values[i] == values[j])
          << values[i].dump() << " and " << values[j].dump();
    }
  }
}

// Records the same calls twice, once through typed arguments and once through JSON values, and
// expects identical text at the end.
TEST(CompactTrace, TypedArgumentsShowAsTheirJsonCounterparts) {
  sim::Trace typed, json;
  sim::Trace::Stamp stamp{.t = 5, .tick = 6, .pid = 256, .proc = "Morwick.exe", .tid = 260};
  // 0xD800 is half of a surrogate pair without its partner, so it has no UTF-8 form and must come
  // out as U+FFFD.
  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  // Handles are written as h and the decimal value: 0x48 gives h72. The next one, with all bits
  // set, gives h-1, and a null handle gives null.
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
  // Out-values known only after the call was recorded are added by its index, as one more argument
  // after the ten given above.
  typed.AddArgObject(a, {{"exitCode", 259u}});
  json.AddArgs(b, Json::array({Json{{"exitCode", 259u}}}));
  typed.Return(a, sim::TraceArg("h72"), true, 5u);
  json.Return(b, Json("h72"), true, 5u);
  typed.AddEvent(stamp, "led", {{"led", 1}, {"state", "on"}});
  json.AddEvent(stamp, "led", Json{{"led", 1}, {"state", "on"}});
  // Arrays and objects of typed values, empty ones and one inside another among them.
  const sim::TraceArg items[] = {sim::TraceArg::Handle(handle), 2u, "x"};
  // C++ has no arrays of length zero, so this has one element and is passed below with a count of
  // 0.
  const sim::TraceArg none[] = {nullptr};
  std::size_t c = typed.AddCall(
      stamp, "Nested",
      {sim::TraceArg::Array(items, 3), sim::TraceArg::Array(none, 0), sim::TraceArg::Object({}),
       sim::TraceArg::Object({{"dwSize", 20u}, {"inner", sim::TraceArg::Array(items, 2)}})});
  Json nested = Json::array({Json::array({"h72", 2u, "x"}), Json::array(), Json::object(),
                             Json{{"dwSize", 20u}, {"inner", Json::array({"h72", 2u})}}});
  // A count of 2 takes only the first two of the three items, hence the shorter inner array in the
  // expected value.
  std::size_t d = json.AddCall(stamp, "Nested", nested);
  typed.AddArgObject(c, {{"bytesRead", 12u},
                         {"record", sim::TraceArg::Object({{"message", 1u}, {"state", "on"}})}});
  json.AddArgs(
      d,
      Json::array({Json{{"bytesRead", 12u}, {"record", Json{{"message", 1u}, {"state", "on"}}}}}));
  EXPECT_EQ(Json(sim::TraceArg::Object({{"inner", sim::TraceArg::Array(items, 2)}})),
            (Json{{"inner", Json::array({"h72", 2u})}}))
      << "the JSON counterpart of a typed object";
  EXPECT_EQ(typed.ToJsonLines(), json.ToJsonLines());
  // Comparing the two traces would miss a mistake they share, so the spelling is checked literally
  // once. The string is split before the b because the \xBD escape would otherwise take that
  // letter as another hex digit.
  EXPECT_NE(typed.ToJsonLines().find("[\"h72\",\"h-1\",null,\"a\xEF\xBF\xBD"
                                     "b\""),
            std::string::npos)
      << "spelled as the trace format says: " << typed.ToJsonLines();
}

// The sink returns true to go on receiving. Lines leave in recorded order, so one open call holds
// back everything recorded after it.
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
  // This call is complete, but the older wait still blocks it; the return of the wait below
  // releases all three lines.
  trace.Return(tick, sim::TraceArg(0u), false, std::nullopt);
  trace.Return(wait, sim::TraceArg(0u), false, std::nullopt);
  EXPECT_EQ(written, trace.ToJsonLines()) << "all three complete, written in recorded order";
  // Never returned, so only Flush writes it, with a null result and marked as not returned.
  trace.AddCall(stamp, "Sleep", {sim::TraceArg(1000u)});
  trace.Flush();
  EXPECT_EQ(written, trace.ToJsonLines());
  EXPECT_NE(written.find(R"("call":"Sleep","args":[1000],"ret":null,"returned":false)"),
            std::string::npos);
  EXPECT_FALSE(trace.Failed());
}

// The first half keeps nothing and has no stream; the second half adds a stream whose sink fails
// part of the way.
TEST(CompactTrace, KeepingNoneHoldsNothingAndAFailedStreamIsTold) {
  sim::Trace none;
  none.KeepNone();
  sim::Trace::Stamp stamp{.proc = "handset"};
  for (int i = 0; i < 10000; ++i) {
    // The index stays valid for Return even though the line is not kept.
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
    // The write that fails is the 5000th, and its text has been counted by then. A total of 5000
    // lines thus also means one line to a write.
    return ++writes < 5000;
  });
  for (int i = 0; i < 10000; ++i) streamed.AddEvent(stamp, "led", {{"led", i}});
  streamed.Flush();
  EXPECT_EQ(lines, 5000u) << "nothing is written after the failed write";
  EXPECT_TRUE(streamed.Failed());
  // Of the 10000 events at most 4096 may still be held.
  EXPECT_LT(streamed.Size(), 4097u) << "written lines are not kept";
}

// Dropping lines in the middle: each kept line keeps its index and its values, a call still in
// progress takes its out-values and result afterwards, and a stream still writes every line in
// order, byte for byte as a trace that dropped nothing.
TEST(CompactTrace, CompactKeepsIndicesValuesAndTheStream) {
  // Both traces get the same records, but only the first is compacted; the second shows what the
  // stream and the values should be.
  sim::Trace trace, whole;
  std::string written, wholeWritten;
  trace.StreamTo([&](std::string_view text) {
    written += text;
    return true;
  });
  whole.StreamTo([&](std::string_view text) {
    wholeWritten += text;
    return true;
  });
  sim::Trace::Stamp stamp{.t = 5, .pid = 1, .proc = "Morwick.exe", .tid = 2};
  // Returns the index from the uncompacted trace and uses it for both, which works only while
  // dropping lines leaves the numbering alone.
  auto both = [&](auto&& record) {
    record(trace);
    return record(whole);
  };
  const std::size_t start = both([&](sim::Trace& t) {
    return t.AddEvent(stamp, "process-start", {{"path", "\\Windows\\Morwick.exe"}});
  });
  // Five finished calls, indices 1 to 5, which neither call of Compact names as lines to keep.
  for (int i = 0; i < 5; ++i) {
    both([&](sim::Trace& t) {
      const std::size_t call = t.AddCall(stamp, "GetTickCount", {});
      t.Return(call, sim::TraceArg(i), false, std::nullopt);
      return call;
    });
  }
  // Left open across the first Compact: it holds back the stream and still has to receive its
  // result.
  const std::size_t wait = both([&](sim::Trace& t) {
    return t.AddCall(stamp, "WaitForSingleObject", {sim::TraceArg("h64"), 0xFFFFFFFFu});
  });
  const std::size_t made = both([&](sim::Trace& t) {
    const std::size_t call = t.AddCall(stamp, "CreateEventW", {nullptr, 0, 0, "MorwickEvent"});
    t.Return(call, sim::TraceArg("h68"), false, std::nullopt);
    return call;
  });
  const std::size_t after = both([&](sim::Trace& t) {
    return t.AddEvent(stamp, "led", {{"led", 1}, {"state", "on"}});
  });

  // Nothing is written past the open wait, so nothing after it may go yet.
  trace.Compact(after, {start, made});
  // Four of nine lines stay: the two named, the line at the bound, and the open wait, which was
  // not named but is not written yet.
  ASSERT_EQ(trace.Lines().size(), 4u);
  EXPECT_EQ(trace.Lines()[0].index(), start);
  EXPECT_EQ(trace.Lines()[1].index(), wait);
  EXPECT_EQ(trace.Lines()[2].index(), made);
  EXPECT_EQ(trace.Lines()[2].ret, "h68");
  EXPECT_EQ(trace.Lines()[2].args[3], "MorwickEvent");
  EXPECT_EQ(trace.Lines()[3].index(), after);
  // Index and position now differ: made has index 7 but is third among the kept lines.
  EXPECT_EQ(trace.PositionOf(made), 2u);
  EXPECT_EQ(trace.PositionOf(start + 1), 1u) << "the first kept at or after a dropped index";

  both([&](sim::Trace& t) {
    // The original index still finds the wait, now at position 1, and the object becomes its third
    // argument, args[2].
    t.AddArgObject(wait, {{"signalled", true}});
    t.Return(wait, sim::TraceArg(0u), false, std::nullopt);
    return wait;
  });
  EXPECT_EQ(trace.Lines()[1].ret, 0);
  EXPECT_EQ(trace.Lines()[1].args[2]["signalled"], true);
  const std::size_t next = both([&](sim::Trace& t) { return t.AddEvent(stamp, "power", {}); });
  EXPECT_EQ(trace.Lines().back().index(), next);
  // New lines go on counting from the last index and do not fill the gaps.
  EXPECT_EQ(next, after + 1);

  // Now written, the lines between the kept ones go.
  trace.Compact(next, {start, made});
  // With the wait returned and written, neither it nor the led event is held any longer; the two
  // named lines and the one at the bound remain.
  ASSERT_EQ(trace.Lines().size(), 3u);
  EXPECT_EQ(trace.Lines()[0].index(), start);
  EXPECT_EQ(trace.Lines()[1].index(), made);
  EXPECT_EQ(trace.Lines()[2].index(), next);
  // In the uncompacted trace a position equals an index, so made can be used there directly.
  EXPECT_EQ(sim::Trace::ToJson(trace.Lines()[1]), sim::Trace::ToJson(whole.Lines()[made]));
  // Both streams are flushed before the comparison, so neither lacks lines that were still waiting
  // to be written.
  trace.Flush();
  whole.Flush();
  EXPECT_EQ(written, wholeWritten);
}

}  // namespace
