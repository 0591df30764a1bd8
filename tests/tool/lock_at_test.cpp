// The model of a run: which key lock holds at a line.
#include <gtest/gtest.h>

#include <optional>

#include "morwick-sim/run_model.h"
#include "support/trace_builder.h"

namespace {

using sim::Json;
using testing_support::Actor;
using testing_support::TraceBuilder;

const Json kStopEvent = Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"});
const Json kWake = Json::array({nullptr, 0x02010000, 0});

// Two instances whose locks interleave: the first locks, unlocks, locks, and locks again
// without an unlock (the new lock ends the old), then ends inside its third lock.
TEST(RunModel, TheLockAtALineIsTheOneOfItsProcessThatHoldsIt) {
  const Actor first{256, "Morwick.exe", 260}, firstOnPhone{256, "Morwick.exe", 300};
  const Actor second{512, "Morwick.exe", 516}, secondOnPhone{512, "Morwick.exe", 300};
  TraceBuilder t;
  t.Start(first, "\\Windows\\Morwick.exe", "/keylock");             // 0, 1
  t.Start(second, "\\Windows\\Morwick.exe", "/keylock");            // 2, 3
  t.Call(firstOnPhone, "CreateEventW", kStopEvent, "h64");          // 4: first lock A
  t.Call(firstOnPhone, "Sleep", Json::array({20}), nullptr);        // 5
  t.Call(secondOnPhone, "CreateEventW", kStopEvent, "h68");         // 6: second lock S
  t.Call(firstOnPhone, "SetSystemPowerState", kWake, 0);            // 7: A ends
  t.Call(firstOnPhone, "GetTickCount", Json::array(), 5);           // 8
  t.Call(firstOnPhone, "CreateEventW", kStopEvent, "h72");          // 9: B
  t.Call(secondOnPhone, "SetSystemPowerState", kWake, 0);           // 10: S ends
  t.Call(firstOnPhone, "CreateEventW", kStopEvent, "h76");          // 11: B ends, C
  t.Call(firstOnPhone, "GetTickCount", Json::array(), 6);           // 12
  t.Event({256, "Morwick.exe", 0}, "process-exit", {{"code", 0}});  // 13: C ends
  t.Call(secondOnPhone, "GetTickCount", Json::array(), 7);          // 14
  morwick::tool::RunModel model(t.Lines());
  ASSERT_EQ(model.locks().size(), 4u);

  // Which lock (by its first line) holds each line, for each instance.
  const std::optional<std::size_t> none;
  const std::optional<std::size_t> firstWant[] = {none, none, none, none, none, 4,  4,   4,
                                                  none, none, 9,    9,    11,   11, none};
  const std::optional<std::size_t> secondWant[] = {none, none, none, none, none, none, none, 6,
                                                   6,    6,    6,    none, none, none, none};
  for (std::size_t line = 0; line < t.Lines().size(); ++line) {
    for (auto [pid, want] : {std::pair{256u, firstWant[line]}, std::pair{512u, secondWant[line]}}) {
      const morwick::tool::KeyLock* lock = model.LockAt(pid, line);
      EXPECT_EQ(lock ? std::optional(lock->beginLine) : none, want)
          << "pid " << pid << " line " << line;
      // The same as looking through every lock.
      const morwick::tool::KeyLock* scanned = nullptr;
      for (const auto& each : model.locks()) {
        if (each.pid == pid && each.Contains(line)) {
          scanned = &each;
          break;
        }
      }
      EXPECT_EQ(lock, scanned) << "pid " << pid << " line " << line;
    }
  }
  EXPECT_EQ(model.LockAt(1024, 5), nullptr) << "no such instance";
}

}  // namespace
