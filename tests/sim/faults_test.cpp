// The fault table's two tiers, and the handset faults that fail no call: a phone application
// that hangs or ends, power notifications that come late or are lost.
#include "sim/faults.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/power.h"
#include "platform/window.h"
#include "sim/phone/phone_app.h"
#include "support/power_fixture.h"
#include "support/test_program.h"

namespace {

using testing_support::Events;
using testing_support::PoweredHandset;
using testing_support::StartBody;

// Checks the fault table on its own first, then through whole simulated handsets. A handset test
// sets its mishaps up before the virtual clock runs, starts a lambda as the program with StartBody
// and lets time pass with RunUntil; the lambda writes to captured locals, which the test compares
// after the run. TwoTransitions packs this sequence for the power tests, so that runs under
// different mishaps can be held against an undisturbed one. Always gives a mishap the rate 1.0, so
// that its coming does not depend on the fixed seed 3.
void Always(sim::Handset& hs, sim::Mishap mishap) {
  hs.faults().SetRate(mishap, 1.0, sim::SeedStream(3));
}

// Both tables have the same seed and differ only in the last argument of AddSeeded. Contract draws
// come between the CreateEventW draws of one of them, so equal answers show that the tiers do not
// share a sequence of draws.
TEST(FaultTiers, TheContractTierIsDrawnOnlyWhenAskedAndLeavesTheHandsetTierAsItWas) {
  sim::Faults handsetOnly;
  sim::Faults both;
  handsetOnly.AddSeeded(11, 1.0);
  both.AddSeeded(11, 1.0, true);
  std::vector<bool> alone, beside;
  bool contractFailed = false;
  for (int i = 0; i < 200; ++i) {
    alone.push_back(handsetOnly.ShouldFail("CreateEventW", {}));
    beside.push_back(both.ShouldFail("CreateEventW", {}));
    EXPECT_FALSE(handsetOnly.ShouldFail("EventModify", {}));
    EXPECT_FALSE(handsetOnly.ShouldFail("WaitForSingleObject", {}));
    // The short circuit stops asking for EventModify after its first failure; the CreateEventW
    // draws go on for all 200 rounds.
    contractFailed = contractFailed || both.ShouldFail("EventModify", {});
  }
  EXPECT_EQ(alone, beside);
  EXPECT_TRUE(contractFailed);
  // Two tables that failed nothing would also compare equal, so at least one failure is required.
  EXPECT_NE(std::count(alone.begin(), alone.end(), true), 0);
}

TEST(FaultTiers, EachNamedContractCallIsOfTheContractTier) {
  for (const char* call : {"EventModify", "WaitForSingleObject", "WaitForMultipleObjects",
                           "SendMessageW", "SetWindowLongW", "GetWindowLongW"}) {
    EXPECT_EQ(sim::TierOf(call), sim::Tier::kContract) << call;
    EXPECT_FALSE(sim::IsFaultable(call)) << call;
    EXPECT_TRUE(sim::IsFaultable(call, true)) << call;
  }
  for (const char* call : {"CreateEventW", "LocalAlloc", "ReadFile", "RegistryGetDWORD"}) {
    EXPECT_EQ(sim::TierOf(call), sim::Tier::kHandset) << call;
  }
  // A call outside both tiers has no tier at all, which is an empty optional and not a default
  // tier.
  EXPECT_EQ(sim::TierOf("CloseHandle"), std::nullopt);
  for (const auto& faultClass : sim::FaultClasses()) {
    EXPECT_GT(std::strlen(faultClass.why), 20u) << faultClass.name << " says why it is in its tier";
  }
}

// A hung phone application takes no message, sent or posted, until it answers again.
TEST(Mishaps, AHungPhoneTakesItsMessagesWhenTheHangEnds) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  ASSERT_TRUE(phone.Start());
  ASSERT_TRUE(phone.Hang(2000));
  phone.Key(3);
  // Written only once SendMessageW has returned, so it holds the time at which the sender was let
  // go.
  std::uint64_t sentBack = 0;
  StartBody(hs, [&](const std::u16string&) {
    SendMessageW(hs.Get<sim::PhoneApp>().Window(), 0x4406, 0, 0);
    sentBack = hs.Now();
    return 0;
  });
  hs.RunUntil(5000);
  auto received = Events(hs, "phone-message");
  // One message comes from the key and one from the program's send; both were made during the
  // hang, which runs from 0 to 2000 ms.
  ASSERT_EQ(received.size(), 2u);
  for (const auto& line : received) EXPECT_EQ(line->t, 2000u);
  EXPECT_EQ(sentBack, 2000u);
  auto noted = Events(hs, "handset-fault");
  ASSERT_EQ(noted.size(), 1u);
  EXPECT_EQ(noted[0]->fields["fault"], "phone hangs");
  EXPECT_EQ(noted[0]->fields["ms"], 2000);
}

// A window of the phone application that another process names can be gone by then: the
// application ended. One whose thread is busy (hung, or running a procedure) has not ended.
TEST(Mishaps, TheWindowAnotherProcessNamesCanBeGoneWhenItsApplicationIsIdle) {
  for (bool hung : {false, true}) {
    sim::Handset hs;
    auto& phone = hs.Get<sim::PhoneApp>();
    ASSERT_TRUE(phone.Start());
    if (hung) phone.Hang(1000);
    Always(hs, sim::Mishap::kWindowGone);
    LONG_PTR proc = 0;
    DWORD error = 0;
    StartBody(hs, [&](const std::u16string&) {
      // GetWindowLongW returns 0 both for a failure and for a stored value of 0. Clearing the last
      // error first lets the test tell them apart.
      SetLastError(0);
      proc = GetWindowLongW(hs.Get<sim::PhoneApp>().Window(), GWL_WNDPROC);
      error = GetLastError();
      return 0;
    });
    hs.RunUntil(3000);
    EXPECT_EQ(proc == 0, !hung) << hung;
    EXPECT_EQ(error, hung ? 0u : DWORD{ERROR_INVALID_WINDOW_HANDLE}) << hung;
    EXPECT_EQ(phone.Running(), hung) << hung;
    auto noted = Events(hs, "handset-fault");
    // Exactly one fault is noted, so in the hung case the window mishap, though its rate is 1.0,
    // leaves no event.
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_EQ(noted[0]->fields["fault"], hung ? "phone hangs" : "windows gone");
  }
}

// What a program's power queue gets of two transitions, and when.
struct Delivered {
  // The two vectors run in parallel: states[i] was read at virtual millisecond at[i]. They are
  // shorter than two when a read gave nothing.
  std::vector<std::string> states;
  std::vector<std::uint64_t> at;
};

Delivered TwoTransitions(const std::function<void(sim::Handset&)>& setUp) {
  PoweredHandset f;
  setUp(f.hs);
  Delivered out;
  StartBody(f.hs, [&](const std::u16string&) {
    // Room for four messages of up to 536 bytes, the size of the read buffer below, with the
    // handle opened for reading.
    MSGQUEUEOPTIONS options{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, 4, 536, TRUE};
    HANDLE q = CreateMsgQueue(nullptr, &options);
    RequestPowerNotifications(q, PBT_TRANSITION);
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
    for (int i = 0; i < 2; ++i) {
      char buffer[536] = {};
      DWORD bytes = 0, flags = 0;
      // A lost notification ends the loop after 5 s instead of blocking the program for good; the
      // 20 s run leaves time for both waits.
      if (!ReadMsgQueue(q, buffer, sizeof buffer, &bytes, 5000, &flags)) break;
      // The state name follows three DWORD fields, so it starts at byte 12. The zeroed buffer ends
      // the name.
      std::u16string name(reinterpret_cast<const char16_t*>(buffer + 3 * sizeof(DWORD)));
      out.states.push_back(sim::Utf8(name));
      out.at.push_back(f.hs.Now());
    }
    CloseMsgQueue(q);
    return 0;
  });
  f.hs.RunUntil(20000);
  return out;
}

// Captures the mishap by value, since the returned function is called after this one has ended.
std::function<void(sim::Handset&)> AlwaysSo(sim::Mishap mishap) {
  return [mishap](sim::Handset& hs) { Always(hs, mishap); };
}

TEST(Mishaps, ALateNotificationComesLaterWithTheOnesBehindItInOrder) {
  Delivered late = TwoTransitions(AlwaysSo(sim::Mishap::kLateNotification));
  Delivered onTime = TwoTransitions(AlwaysSo(sim::Mishap::kShortRead));  // no power mishap
  ASSERT_EQ(onTime.states.size(), 2u);
  EXPECT_EQ(late.states, onTime.states);
  ASSERT_EQ(late.at.size(), 2u);
  EXPECT_GT(late.at[0], onTime.at[0]);
  EXPECT_EQ(late.at[0], late.at[1]) << "the second waited behind the first";
  // Forced, as a scenario's `notifications late S` makes it: exactly that late.
  Delivered forced = TwoTransitions(
      [](sim::Handset& hs) { hs.faults().Force(sim::Mishap::kLateNotification, 1, 700); });
  ASSERT_EQ(forced.at.size(), 2u);
  EXPECT_EQ(forced.states, onTime.states);
  // Only the first notification is forced late, by 700 ms after its time in the undisturbed run.
  EXPECT_EQ(forced.at[0], onTime.at[0] + 700);
}

TEST(Mishaps, ADroppedNotificationNeverComes) {
  EXPECT_TRUE(TwoTransitions(AlwaysSo(sim::Mishap::kDroppedNotification)).states.empty());
  // Forced once: only the first is lost.
  Delivered once = TwoTransitions(
      [](sim::Handset& hs) { hs.faults().Force(sim::Mishap::kDroppedNotification, 1); });
  // The transition to idle came first and was lost, so the one entry left is the second.
  ASSERT_EQ(once.states.size(), 1u);
  EXPECT_EQ(once.states[0], "on");
}

}  // namespace
