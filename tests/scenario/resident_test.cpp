// The resident program on the simulated handset: the toggle, start-up failures, the finder.
#include <gtest/gtest.h>

#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;
using testing_support::RunScenarioText;

std::vector<std::pair<std::uint32_t, std::int64_t>> Exits(const sim::Handset& hs) {
  std::vector<std::pair<std::uint32_t, std::int64_t>> out;
  for (const auto& line : Events(hs, "process-exit"))
    if (line.proc == "Morwick.exe")
      out.emplace_back(line.pid, line.fields["code"].get<std::int64_t>());
  return out;
}

std::vector<std::string> BoxTexts(const sim::Handset& hs) {
  std::vector<std::string> out;
  for (const auto& line : Events(hs, "message-box"))
    out.push_back(line.fields["text"].get<std::string>());
  return out;
}

const char* kRemoved = "常駐を解除しました。";
const char* kNotFound = "電話アプリが見つかりませんでした。";
const char* kSubclassFailed = "電話アプリのサブクラス化に失敗しました。";
const char* kSearchAgain = "電話アプリが見つかりません。\r\n再度検索しますか？";

TEST(Resident, StartsToggleInstallRemoveInstall) {
  auto run = RunScenarioText(R"(
0 phone start
1 run "\Windows\Morwick.exe"
5 run "\Windows\Morwick.exe"
10 run "\Windows\Morwick.exe" /notify
20 end
)");
  auto& hs = *run;
  EXPECT_EQ(hs.DefectCount(), 0);
  // The first start becomes resident silently; the second removes it: both end with 1.
  auto exits = Exits(hs);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].second, 1);
  EXPECT_EQ(exits[1].second, 1);
  EXPECT_EQ(BoxTexts(hs), std::vector<std::string>{kRemoved});
  auto boxes = Events(hs, "message-box");
  EXPECT_EQ(boxes[0].fields["flags"], 0x40);
  EXPECT_EQ(boxes[0].fields["caption"], "Morwick");
  // The third start is resident again: its two blinks follow the installation.
  auto leds = Events(hs, "led");
  ASSERT_EQ(leds.size(), 4u);
  EXPECT_EQ(leds[0].t, 10000u);
  EXPECT_EQ(leds[3].t, 10600u);
  // Each resident instance installed its procedure and the removed one put the phone's back.
  auto sets = Calls(hs, "SetWindowLongW");
  ASSERT_EQ(sets.size(), 3u);
  EXPECT_EQ(sets[0].args[2], sets[1].ret) << "removal hands back what installation replaced";
}

TEST(Resident, MessagesPassThroughUnchangedAndKeypadKeysAreDropped) {
  auto run = RunScenarioText(R"(
0 phone start
0 run "\Windows\Morwick.exe"
1 key 1
1 key 12
1 message 0x502 0x000D0001 7
1 message 0x502 0x00000001 -1
1 message 0x502 0x00010000
1 message 0x502 0x00010002 0x7FFFFFFF
1 message 0x400 0xFFFFFFFF -2147483648
1 message 0x632 0x1C4 3
2 end
)");
  auto dispatches = Events(*run, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 8u);
  // The two keypad keys never reach the phone application; the rest reach it unchanged.
  EXPECT_TRUE(dispatches[0].fields["ownResult"].is_null());
  EXPECT_TRUE(dispatches[1].fields["ownResult"].is_null());
  EXPECT_EQ(dispatches[0].fields["result"], 0);
  auto received = Events(*run, "phone-message");
  ASSERT_EQ(received.size(), 6u);
  EXPECT_EQ(received[0].fields["wParam"], 0x000D0001);
  EXPECT_EQ(received[0].fields["lParam"], 7);
  EXPECT_EQ(received[4].fields["wParam"], 0xFFFFFFFFu);
  EXPECT_EQ(received[4].fields["lParam"], -2147483648LL);
  for (std::size_t i = 2; i < dispatches.size(); ++i)
    EXPECT_EQ(dispatches[i].fields["result"], dispatches[i].fields["ownResult"]) << i;
}

TEST(Resident, KeypadFamilyAgainstItsNeighbours) {
  // Keys 0 to 13, each with the low word 0, 1 and 2: only keys 1 to 12 with the low word 1 are
  // the keypad's. The expectation is this test's own, not the program's rule read back.
  constexpr unsigned kLowWords[] = {0, 1, 2};
  std::string text = "0 phone start\n0 run \"\\Windows\\Morwick.exe\"\n";
  for (unsigned n = 0; n <= 13; ++n) {
    for (unsigned low : kLowWords) {
      char line[64];
      std::snprintf(line, sizeof line, "1 message 0x502 0x%08X\n", (n << 16) | low);
      text += line;
    }
  }
  text += "2 end\n";
  auto run = RunScenarioText(text);
  auto dispatches = Events(*run, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 14u * 3u);
  for (std::size_t i = 0; i < dispatches.size(); ++i) {
    const unsigned n = static_cast<unsigned>(i / 3);
    const unsigned low = kLowWords[i % 3];
    const bool keypad = low == 1 && n >= 1 && n <= 12;
    EXPECT_EQ(dispatches[i].fields["wParam"].get<std::uint32_t>(), (n << 16) | low);
    EXPECT_EQ(dispatches[i].fields["ownResult"].is_null(), keypad) << "key " << n << " low " << low;
  }
}

TEST(Resident, DenwaTenKeyLetsTheKeypadThrough) {
  auto run = RunScenarioText(R"(
0 phone start
0 run "\Windows\Morwick.exe" /denwa10key
1 key 5
2 end
)");
  auto received = Events(*run, "phone-message");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].fields["wParam"], 0x00050001);
}

TEST(Resident, SecondStartDuringTheSearchQuestionRemovesTheFirstOnceInstalled) {
  auto run = RunScenarioText(R"(
answer-delay 5
0 run "\Windows\Morwick.exe" /w 2 /i 1 /notify
3 run "\Windows\Morwick.exe"
5 phone start
20 end
)");
  auto& hs = *run;
  // The question is up from 2 s to 7 s; the start at 3 s is a remover and says so at once.
  auto boxes = Events(hs, "message-box");
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].fields["text"], kSearchAgain);
  EXPECT_EQ(boxes[1].fields["text"], kRemoved);
  EXPECT_EQ(boxes[1].t, 3000u);
  // OK at 7 s: the new finder finds the phone at 8 s; the instance installs, blinks twice,
  // then finds the remove event already set and removes itself.
  auto leds = Events(hs, "led");
  ASSERT_EQ(leds.size(), 4u);
  EXPECT_EQ(leds[0].t, 8000u);
  auto exits = Exits(hs);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].second, 1);  // the remover, after its message
  EXPECT_EQ(exits[1].second, 1);
  EXPECT_EQ(Calls(hs, "SetWindowLongW").size(), 2u) << "installed, then put back";
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(Resident, StartWhileTheFailureMessageIsUpBecomesResident) {
  auto run = RunScenarioText(R"(
answer cancel
answer-delay 5
0 run "\Windows\Morwick.exe" /w 1
8 phone start
8 run "\Windows\Morwick.exe"
12 key 1
14 end
)");
  auto& hs = *run;
  // Question at 1 s, Cancel at 6 s, then the failure message until 11 s; the start at 8 s
  // finds no remove event (closed before the message) and becomes resident.
  EXPECT_EQ(BoxTexts(hs), (std::vector<std::string>{kSearchAgain, kNotFound}));
  int created = 0;
  for (const auto& c : Calls(hs, "CreateEventW"))
    if (c.args[3] == "MorwickRemoveEvent" && !c.error.has_value()) ++created;
  EXPECT_EQ(created, 2);
  auto dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 1u);
  EXPECT_TRUE(dispatches[0].fields["ownResult"].is_null());
}

TEST(Resident, PhoneNotFoundAfterCancelAndStartAfterItIsResident) {
  auto run = RunScenarioText(R"(
answer cancel
0 run "\Windows\Morwick.exe" /w 2
5 phone start
6 run "\Windows\Morwick.exe"
8 key 2
9 end
)");
  auto& hs = *run;
  EXPECT_EQ(BoxTexts(hs), (std::vector<std::string>{kSearchAgain, kNotFound}));
  auto exits = Exits(hs);
  ASSERT_EQ(exits.size(), 1u);
  EXPECT_EQ(exits[0].second, 0);
  // The remove event was closed before the message: the next start is resident.
  auto dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 1u);
  EXPECT_TRUE(dispatches[0].fields["ownResult"].is_null());
}

TEST(Resident, SubclassingFailsWithItsMessageAndExitCodeZero) {
  auto run = RunScenarioText(R"(
fail SetWindowLongW
0 phone start
1 run "\Windows\Morwick.exe" /notify
5 run "\Windows\Morwick.exe"
6 key 1
7 end
)");
  auto& hs = *run;
  EXPECT_EQ(BoxTexts(hs), std::vector<std::string>{kSubclassFailed});
  EXPECT_EQ(Events(hs, "message-box")[0].fields["flags"], 0x10);
  EXPECT_TRUE(Events(hs, "led").empty()) << "no success blinks";
  EXPECT_EQ(Exits(hs)[0].second, 0);
  auto dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 1u);
  EXPECT_TRUE(dispatches[0].fields["ownResult"].is_null()) << "the second start is resident";
}

TEST(Resident, UnreadableProcedureLeavesItResidentWithoutProcedure) {
  auto run = RunScenarioText(R"(
fail GetWindowLongW
0 phone start
1 run "\Windows\Morwick.exe" /notify
2 key 1
5 run "\Windows\Morwick.exe"
7 end
)");
  auto& hs = *run;
  EXPECT_TRUE(Calls(hs, "SetWindowLongW").empty());
  EXPECT_TRUE(Events(hs, "led").empty());
  EXPECT_EQ(BoxTexts(hs), std::vector<std::string>{kRemoved});
  auto exits = Exits(hs);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].second, 1);
  EXPECT_EQ(exits[1].second, 1);
  EXPECT_FALSE(Events(hs, "phone-dispatch")[0].fields["ownResult"].is_null()) << "nothing filtered";
}

TEST(Resident, PhoneApplicationEndingWhileResidentGoesUnnoticed) {
  auto run = RunScenarioText(R"(
0 phone start
1 run "\Windows\Morwick.exe"
2 phone exit
3 run "\Windows\Morwick.exe"
5 end
)");
  auto& hs = *run;
  EXPECT_EQ(hs.DefectCount(), 0);
  auto exits = Exits(hs);
  ASSERT_EQ(exits.size(), 2u);
  EXPECT_EQ(exits[0].second, 1);
  auto sets = Calls(hs, "SetWindowLongW");
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[1].ret, 0) << "putting the procedure back on a window that is gone fails quietly";
}

TEST(Resident, RemoveEventCreationFailing) {
  auto run = RunScenarioText(R"(
fail CreateEventW when "MorwickRemoveEvent"
0 phone start
1 run "\Windows\Morwick.exe"
3 end
)");
  EXPECT_EQ(BoxTexts(*run), std::vector<std::string>{"CreateEvent失敗"});
  EXPECT_EQ(Exits(*run)[0].second, 0);
}

TEST(Finder, PhoneStartingLateIsFoundOnTheSecondSearch) {
  auto run = RunScenarioText(R"(
0 run "\Windows\Morwick.exe"
3 phone start
6 end
)");
  auto& hs = *run;
  std::vector<std::uint64_t> searches;
  for (const auto& c : Calls(hs, "FindWindowW")) searches.push_back(c.t);
  EXPECT_EQ(searches, (std::vector<std::uint64_t>{0, 2000, 4000}));
  EXPECT_TRUE(Events(hs, "message-box").empty());
  auto exits = Events(hs, "thread-exit");
  ASSERT_FALSE(exits.empty());
  EXPECT_EQ(exits[0].fields["code"], 0);
  EXPECT_EQ(exits[0].t, 4000u);
}

TEST(Finder, BlinksAfterEveryFailedSearchWithNotifyFail) {
  auto run = RunScenarioText(R"(
answer cancel
0 run "\Windows\Morwick.exe" /notify_fail
12 end
)");
  std::vector<std::uint64_t> onTimes;
  for (const auto& led : Events(*run, "led"))
    if (led.fields["state"] == "on") onTimes.push_back(led.t);
  // One blink before the thread (0.0 s; the thread starts at 0.4 s), then one after each
  // failed search: 2.4, 4.8, 7.2, 9.6 s, i.e. 2.0, 4.4, 6.8, 9.2 s after the thread's start.
  EXPECT_EQ(onTimes, (std::vector<std::uint64_t>{0, 2400, 4800, 7200, 9600}));
}

TEST(Finder, OkSearchesAgainWithANewThreadAndCancelGivesUp) {
  auto run = RunScenarioText(R"(
answer ok cancel
answer-delay 1
0 run "\Windows\Morwick.exe"
30 end
)");
  auto& hs = *run;
  EXPECT_EQ(BoxTexts(hs), (std::vector<std::string>{kSearchAgain, kSearchAgain, kNotFound}));
  auto boxes = Events(hs, "message-box");
  EXPECT_EQ(boxes[0].t, 10000u);
  EXPECT_EQ(boxes[1].t, 21000u) << "a new full wait after OK";
  EXPECT_EQ(boxes[0].fields["flags"], 0x21);
  int threads = 0;
  for (const auto& c : Calls(hs, "CreateThread")) threads += c.ret.is_string() ? 1 : 0;
  EXPECT_EQ(threads, 2);
}

TEST(Finder, IntervalLongerThanTheWaitStopsTheThreadBeforeItSearches) {
  auto run = RunScenarioText(R"(
answer cancel
0 run "\Windows\Morwick.exe" /w 1 /i 5
5 end
)");
  auto& hs = *run;
  EXPECT_EQ(Calls(hs, "FindWindowW").size(), 1u) << "only the first search";
  bool setFinder = false;
  for (const auto& c : Calls(hs, "EventModify")) setFinder |= c.t == 1000;
  EXPECT_TRUE(setFinder);
  EXPECT_EQ(BoxTexts(hs), (std::vector<std::string>{kSearchAgain, kNotFound}));
}

}  // namespace
