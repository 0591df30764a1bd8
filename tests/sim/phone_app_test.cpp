// The phone application: its window, the messages it records, the user's steps.
#include "sim/phone/phone_app.h"

#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "sim/handset.h"
#include "sim/registry/registry.h"
#include "sim/windows/windows.h"
#include "support/test_program.h"
#include "support/trace_query.h"

namespace {

using testing_support::Events;
using testing_support::StartBody;

// Empty when the value does not exist, which the tests keep apart from a stored 0 (unlocked).
std::optional<std::uint32_t> PhoneStatus(sim::Handset& hs) {
  return hs.Get<sim::Registry>().Get(HKEY_CURRENT_USER, sim::kPhoneStatusKey,
                                     sim::kPhoneStatusValue);
}

struct Message {
  UINT msg;
  WPARAM wParam;
  LPARAM lParam;
};

// Keeps the order in which the phone's own procedure recorded the messages. A message that another
// procedure swallows before it gets there is missing here.
std::vector<Message> Received(const sim::Handset& hs) {
  std::vector<Message> out;
  for (const auto& line : Events(hs, "phone-message")) {
    out.push_back(Message{line.fields["msg"].get<UINT>(), line.fields["wParam"].get<WPARAM>(),
                          line.fields["lParam"].get<LPARAM>()});
  }
  return out;
}

// Lets whole vectors of messages be compared, so a missing, extra or reordered message fails as
// well as a wrong parameter.
bool operator==(const Message& a, const Message& b) {
  return a.msg == b.msg && a.wParam == b.wParam && a.lParam == b.lParam;
}

TEST(PhoneApp, StartShowsTheWindowAndItsOwnProcedureRecordsEveryMessage) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  ASSERT_TRUE(phone.Start());
  ASSERT_NE(phone.Window(), nullptr) << "the window is there as soon as the application";
  EXPECT_EQ(hs.Get<sim::Windows>().Find(sim::kPhoneWindowClass, u"\u96FB\u8A71 "), phone.Window());
  auto shown = Events(hs, "window");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].proc, "Phone.exe");
  EXPECT_EQ(shown[0].fields["class"], "AfxFrameOrView80su");
  EXPECT_EQ(shown[0].fields["title"], "\u96FB\u8A71 ");

  phone.Key(1);
  phone.Key(12);
  phone.Message(0x4406, 1, -2);
  phone.Lock();
  // Checked before RunReady: the call itself writes the status, without waiting for the phone to
  // handle the message it also causes.
  EXPECT_EQ(PhoneStatus(hs), 1u);
  phone.Unlock();
  EXPECT_EQ(PhoneStatus(hs), 0u);
  hs.RunReady();

  // A key press carries the key number in the high word and 1 in the low word, so key 12 gives
  // 0x000C0001. Lock and unlock cause identical messages; only the registry status tells them
  // apart.
  const std::vector<Message> expected = {{0x502, 0x00010001, 0},
                                         {0x502, 0x000C0001, 0},
                                         {0x4406, 1, -2},
                                         {0x632, 0x1C5, 0},
                                         {0x632, 0x1C5, 0}};
  EXPECT_EQ(Received(hs), expected);
  auto messages = Events(hs, "phone-message");
  auto dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    // The results count up from the base, so the first message gets base + 1 and the fifth base +
    // 5. A result therefore identifies its message.
    EXPECT_EQ(messages[i].fields["result"], sim::kPhoneResultBase + 1 + static_cast<LRESULT>(i))
        << "every result tells which message it answered";
    EXPECT_EQ(messages[i].tid, phone.process()->threads.front()->id);
    EXPECT_EQ(dispatches[i].fields["msg"], expected[i].msg);
    EXPECT_EQ(dispatches[i].fields["result"], messages[i].fields["result"]);
    // Both results agree because no other procedure has been put in front of the phone's own.
    EXPECT_EQ(dispatches[i].fields["ownResult"], messages[i].fields["result"]);
  }
}

TEST(PhoneApp, StepsTheHandsetCannotTakeAreIgnoredAndSaySo) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  EXPECT_FALSE(phone.Key(3));
  EXPECT_FALSE(phone.Lock());
  EXPECT_FALSE(phone.Unlock());
  EXPECT_FALSE(phone.Message(0x4406, 0x10, -1));
  EXPECT_FALSE(phone.Exit());
  EXPECT_EQ(PhoneStatus(hs), std::nullopt) << "no phone application, no status change";
  EXPECT_TRUE(phone.Start());
  EXPECT_FALSE(phone.Start());
  EXPECT_TRUE(phone.Exit());
  // Exit has been accepted but the application has not run since, so the second request meets it
  // still ending. The end itself comes with RunReady below.
  EXPECT_FALSE(phone.Exit());

  // Five steps come before the start, one is a second start and one a second exit. The lParam of
  // -1 is written as 32 bits, 0xFFFFFFFF.
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"key 3", "the phone application is not running"},
      {"lock", "the phone application is not running"},
      {"unlock", "the phone application is not running"},
      {"message 0x4406 0x10 0xFFFFFFFF", "the phone application is not running"},
      {"phone exit", "the phone application is not running"},
      {"phone start", "the phone application is already running"},
      {"phone exit", "the phone application is already ending"},
  };
  auto ignored = Events(hs, "step-ignored");
  ASSERT_EQ(ignored.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(ignored[i].fields["step"], expected[i].first);
    EXPECT_EQ(ignored[i].fields["reason"], expected[i].second);
    EXPECT_EQ(ignored[i].pid, 0u);
  }
  hs.RunReady();
  // Just the two messages of the accepted exit: none of the ignored steps left a message to be
  // handled later.
  EXPECT_TRUE(Received(hs) ==
              (std::vector<Message>{{sim::kWmDestroy, 0, 0}, {sim::kWmNcDestroy, 0, 0}}));
}

TEST(PhoneApp, ExitHandlesQueuedMessagesThenDestroysTheWindowThroughItsProcedure) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  // Kept because Window() gives null after the exit, while the checks at the end need the old
  // handle.
  HWND first = phone.Window();
  phone.Key(5);
  phone.Exit();
  hs.RunReady();
  EXPECT_FALSE(phone.Running());
  EXPECT_EQ(phone.Window(), nullptr);
  EXPECT_EQ(hs.Get<sim::Windows>().Find(sim::kPhoneWindowClass, nullptr), nullptr);
  // The key was queued before the exit, so it is handled first; the two destroy messages follow in
  // this order.
  const std::vector<Message> expected = {
      {0x502, 0x00050001, 0}, {sim::kWmDestroy, 0, 0}, {sim::kWmNcDestroy, 0, 0}};
  EXPECT_EQ(Received(hs), expected);
  auto shown = Events(hs, "window");
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[1].fields["open"], false);

  // A new start is a new process with a new window; the old one stays gone.
  phone.Start();
  EXPECT_NE(phone.Window(), first);
  EXPECT_EQ(hs.Get<sim::Windows>().Alive(first), nullptr);
  EXPECT_EQ(hs.Get<sim::Windows>().Find(sim::kPhoneWindowClass, nullptr), phone.Window());
  // The trace names windows by a running number, so the second start shows as "w2" and does not
  // take over the first name.
  EXPECT_EQ(sim::Json(hs.Get<sim::Windows>().WindowArg(phone.Window())), "w2");
}

// The phone's own procedure, as the test program read it.
struct Saved : sim::Family {
  explicit Saved(sim::Handset&) {}
  WNDPROC own = nullptr;
};

// Drops keypad messages and answers the rest with something other than the phone's result.
LRESULT DropKeysChangeTheRest(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == 0x502) return 0;
  WNDPROC own = sim::Handset::Current()->handset->Get<Saved>().own;
  // Adding 1 makes the final result differ from the phone's own, so the trace must keep the two
  // apart.
  return CallWindowProcW(own, window, message, wParam, lParam) + 1;
}

TEST(PhoneApp, DispatchRecordsTellWhetherTheOwnProcedureRanAndWhatItReturned) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  StartBody(hs, [&](const std::u16string&) {
    HWND window = FindWindowW(sim::kPhoneWindowClass, sim::kPhoneWindowTitle);
    // Must be stored before the replacement goes in, because the replacement calls through this
    // pointer.
    sim::Handset::Current()->handset->Get<Saved>().own =
        reinterpret_cast<WNDPROC>(GetWindowLongW(window, GWL_WNDPROC));
    SetWindowLongW(window, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&DropKeysChangeTheRest));
    // Keeps the program alive while the two messages sent at 10 are handled.
    Sleep(1000);
    return 0;
  });
  // Gives the program time to install its procedure before the first key arrives.
  hs.RunUntil(10);
  phone.Key(2);
  phone.Message(0x4406, 0, 0);
  hs.RunUntil(20);
  auto dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 2u);
  EXPECT_EQ(dispatches[0].fields["result"], 0);
  EXPECT_EQ(dispatches[0].fields["ownResult"], nullptr);
  // The dropped key did not reach the phone's procedure, so its record has no own result and uses
  // up no number. The second message thus gets base + 1 from the phone, and the replacement turns
  // that into base + 2.
  EXPECT_EQ(dispatches[1].fields["ownResult"], sim::kPhoneResultBase + 1);
  EXPECT_EQ(dispatches[1].fields["result"], sim::kPhoneResultBase + 2);
}

}  // namespace
