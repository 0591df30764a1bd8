// The notification LED driver.
#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/nled.h"
#include "sim/handset.h"
#include "sim/led/leds.h"
#include "support/test_program.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;
using testing_support::StartBody;

// Drives the notification LEDs through NLedSetDevice from a simulated program and checks the
// result, the error code, the trace events and the state the LED device holds. The helper builds a
// settings record with only the LED number and state filled in, leaving the cycle fields at 0.
// Successful requests must leave one event per real change; refused ones must leave neither an
// event nor a new state.
NLED_SETTINGS_INFO Record(UINT led, INT state) {
  return NLED_SETTINGS_INFO{led, state, 0, 0, 0, 0, 0};
}

TEST(Led, EveryChangeOfStateIsAnEvent) {
  sim::Handset hs;
  std::vector<BOOL> results;
  StartBody(hs, [&](const std::u16string&) {
    // The calls fall at 0, 200, 400, 600 and 800 ms. The one at 200 repeats state 1, so it
    // succeeds but has no entry in the expected events.
    for (INT state : {1, 1, 0, 2, 0}) {
      auto record = Record(1, state);
      results.push_back(NLedSetDevice(NLED_SETTINGS_INFO_ID, &record));
      Sleep(200);
    }
    // The last sleep ends at 1000 ms, when the other LED is switched on; each LED keeps its own
    // state.
    auto other = Record(0, 1);
    results.push_back(NLedSetDevice(NLED_SETTINGS_INFO_ID, &other));
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_EQ(results, std::vector<BOOL>(6, TRUE));
  auto leds = Events(hs, "led");
  const std::vector<std::tuple<unsigned, std::string, std::uint64_t>> expected = {
      {1, "on", 0}, {1, "off", 400}, {1, "blink", 600}, {1, "off", 800}, {0, "on", 1000}};
  ASSERT_EQ(leds.size(), expected.size()) << "setting the state it already has is no change";
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(leds[i].fields["led"], std::get<0>(expected[i]));
    EXPECT_EQ(leds[i].fields["state"], std::get<1>(expected[i]));
    EXPECT_EQ(leds[i].t, std::get<2>(expected[i]));
  }
  EXPECT_EQ(hs.Get<sim::Leds>().State(1), sim::LedState::Off);
  EXPECT_EQ(hs.Get<sim::Leds>().State(0), sim::LedState::On);
  auto calls = Calls(hs, "NLedSetDevice");
  ASSERT_FALSE(calls.empty());
  // Fixes how the trace prints the call: the request number first, then the record with its fields
  // in order.
  EXPECT_EQ(
      calls[0].args.dump(),
      R"([2,{"LedNum":1,"OffOnBlink":1,"TotalCycleTime":0,"OnTime":0,"OffTime":0,"MetaCycleOn":0,"MetaCycleOff":0}])");
}

TEST(Led, RequestsTheDriverCannotServeFailAndChangeNothing) {
  struct Case {
    const char* name;
    UINT id;
    bool withRecord;
    UINT led;
    INT state;
    bool injected;
    DWORD error;
  };
  // Each row spoils one thing in a request that would otherwise work. The LED and state rows sit
  // just outside the accepted ranges, 0 to 1 and 0 to 2.
  const Case cases[] = {
      {"another request", 1, true, 1, 1, false, ERROR_INVALID_PARAMETER},
      {"no record", NLED_SETTINGS_INFO_ID, false, 1, 1, false, ERROR_INVALID_PARAMETER},
      {"no such LED", NLED_SETTINGS_INFO_ID, true, 2, 1, false, ERROR_INVALID_PARAMETER},
      {"no such state", NLED_SETTINGS_INFO_ID, true, 1, 3, false, ERROR_INVALID_PARAMETER},
      {"negative state", NLED_SETTINGS_INFO_ID, true, 1, -1, false, ERROR_INVALID_PARAMETER},
      {"fault", NLED_SETTINGS_INFO_ID, true, 1, 1, true, ERROR_GEN_FAILURE},
  };
  for (const auto& c : cases) {
    sim::Handset hs;
    // The request in this case is valid, so the failure and its different error code come from the
    // injected fault.
    if (c.injected) {
      sim::FaultRule rule;
      rule.call = "NLedSetDevice";
      hs.faults().Add(rule);
    }
    // Starts as TRUE so that FALSE can only come from the call.
    BOOL result = TRUE;
    DWORD error = 0;
    StartBody(hs, [&](const std::u16string&) {
      auto record = Record(c.led, c.state);
      result = NLedSetDevice(c.id, c.withRecord ? &record : nullptr);
      error = GetLastError();
      return 0;
    });
    hs.RunUntilQuiet();
    EXPECT_EQ(result, FALSE) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_TRUE(Events(hs, "led").empty()) << c.name;
    // LED 1 starts off, and a refused request to switch it on must leave it so.
    EXPECT_EQ(hs.Get<sim::Leds>().State(1), sim::LedState::Off) << c.name;
  }
}

}  // namespace
