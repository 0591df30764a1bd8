// The promise checks: for each promise a run that keeps it, and the same run's trace broken in
// one place, or a run under a fault that sets the promise aside.
#include "morwick-sim/promises.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>

#include "morwick-sim/explore.h"
#include "morwick-sim/run_model.h"
#include "support/scenario_run.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::CheckPromises;
using morwick::tool::ExpectedOptionsOf;
using morwick::tool::PromiseReport;
using sim::Json;
// Lines the tests change, recorded into a trace of their own for the check.
using TraceLine = testing_support::OwnedLine;
using testing::Contains;
using testing::HasSubstr;
using testing::Not;
using testing_support::RunScenarioText;

// Two lock cycles in the suspend mode with a wake pass, a keypad message, another message, then
// removal; the run goes on until nothing is left to happen.
constexpr const char* kTwoLocks = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0    phone start
1    run "\Windows\Morwick.exe" /keylock
2    key 5
3    message 0x400 7 9
5    lock
12   wake
20   unlock
30   lock
40   unlock
45   run "\Windows\Morwick.exe"
)";

struct TracedRun {
  testing_support::ScenarioRun run;
  std::vector<TraceLine> lines;  // a copy to break
};

TracedRun RunOf(const std::string& text) {
  TracedRun r{RunScenarioText(text), {}};
  r.lines = testing_support::Own(r.run->trace().Lines());
  return r;
}

std::vector<std::string> Broken(const PromiseReport& report) {
  std::vector<std::string> names;
  for (const auto& failure : report.failures) names.push_back(failure.promise);
  return names;
}

std::string Details(const PromiseReport& report) {
  std::string out;
  for (const auto& failure : report.failures) out += failure.promise + ": " + failure.detail + "\n";
  return out;
}

using Predicate = std::function<bool(const TraceLine&)>;

// The index of the n-th line (0-based) that matches.
std::size_t Find(const std::vector<TraceLine>& lines, const Predicate& match, int nth = 0) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (match(lines[i]) && nth-- == 0) return i;
  }
  ADD_FAILURE() << "no such line";
  return 0;
}

Predicate EventNamed(const std::string& name) {
  return [name](const TraceLine& l) { return !l.isCall && l.name == name; };
}
Predicate CallNamed(const std::string& name) {
  return
      [name](const TraceLine& l) { return l.isCall && l.name == name && l.proc == "Morwick.exe"; };
}
Predicate WakeRequest() {
  return [](const TraceLine& l) {
    return l.isCall && l.name == "SetSystemPowerState" && l.args[1] == 0x02010000;
  };
}

void Move(std::vector<TraceLine>& lines, std::size_t from, std::size_t after) {
  TraceLine line = lines[from];
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(from));
  if (after > from) --after;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(after) + 1, line);
}

class Promises : public testing::Test {
 protected:
  static void SetUpTestSuite() { base_ = new TracedRun(RunOf(kTwoLocks)); }
  static void TearDownTestSuite() {
    delete base_;
    base_ = nullptr;
  }
  PromiseReport Check(const std::vector<TraceLine>& lines) const {
    return CheckPromises(testing_support::TraceOf(lines)->Lines(), base_->run.scenario);
  }
  std::vector<TraceLine> Lines() const { return base_->lines; }
  static TracedRun* base_;
};
TracedRun* Promises::base_ = nullptr;

TEST_F(Promises, TheRealProgramKeepsEveryOne) {
  auto report = CheckPromises(*base_->run.handset, base_->run.scenario);
  EXPECT_TRUE(report.failures.empty()) << Details(report);
  EXPECT_TRUE(report.notApplicable.empty());
  EXPECT_THAT(report.reached, Contains("removal of a resident instance"));
}

TEST_F(Promises, NoDefectBreaksAtTheDefect) {
  auto lines = Lines();
  TraceLine defect;
  defect.t = lines[40].t;
  defect.tick = lines[40].tick;
  defect.name = "defect";
  defect.fields = Json{{"what", "handle h68 closed twice"}, {"call", "CloseHandle"}};
  lines.insert(lines.begin() + 40, defect);
  auto report = Check(lines);
  ASSERT_EQ(Broken(report), std::vector<std::string>{"no-defect"});
  EXPECT_EQ(report.failures[0].line, 40u);
  EXPECT_THAT(report.failures[0].detail, HasSubstr("closed twice"));
}

TEST_F(Promises, MessagesDeliveredBreaksWhereTheyAreChanged) {
  struct Case {
    const char* name;
    std::function<void(std::vector<TraceLine>&)> breakIt;
    const char* detail;
  };
  const Case cases[] = {
      {"arguments changed on the way",
       [](auto& l) { l[Find(l, EventNamed("phone-message"))].fields["lParam"] = 10; },
       "for message"},
      {"result not returned",
       [](auto& l) { l[Find(l, EventNamed("phone-dispatch"), 1)].fields["result"] = 0; },
       "answered"},
      {"received twice",
       [](auto& l) {
         std::size_t i = Find(l, EventNamed("phone-message"));
         l.insert(l.begin() + static_cast<std::ptrdiff_t>(i), l[i]);
         l[i + 2].fields["ownCalls"] = 2;
       },
       "2 times"},
      {"dropped",
       [](auto& l) {
         std::size_t d = Find(l, EventNamed("phone-dispatch"), 1);
         l[d].fields["ownCalls"] = 0;
         l.erase(l.begin() + static_cast<std::ptrdiff_t>(d) - 1);
       },
       "was dropped"},
      {"out of order",
       [](auto& l) {
         std::swap(l[Find(l, EventNamed("phone-post"), 0)],
                   l[Find(l, EventNamed("phone-post"), 1)]);
       },
       "where the next message sent was"},
      {"never received although nothing was left to happen",
       [](auto& l) {
         std::size_t post = Find(l, EventNamed("phone-post"), 4);
         TraceLine extra = l[post];
         extra.fields["wParam"] = 1;
         // Sent while the handset is awake: one sent to a suspended handset waits for the wake.
         auto at = std::find_if(l.rbegin(), l.rend(), [](const TraceLine& t) {
           return !t.isCall && t.name == "suspend";
         });
         l.insert(at == l.rend() ? l.end() - 1 : at.base() - 1, extra);
       },
       "never received"},
      {"sent to a suspended handset at the end (no break)",
       [](auto& l) {
         std::size_t post = Find(l, EventNamed("phone-post"), 4);
         TraceLine extra = l[post];
         extra.fields["wParam"] = 1;
         l.insert(l.end() - 1, extra);
       },
       nullptr},
      {"own procedure called outside a delivery",
       [](auto& l) {
         TraceLine stray = l[Find(l, EventNamed("phone-message"))];
         stray.fields["inDelivery"] = false;
         l.insert(l.end() - 1, stray);
       },
       "outside any delivery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = Lines();
    c.breakIt(lines);
    auto report = Check(lines);
    if (!c.detail) {
      EXPECT_THAT(Broken(report), Not(Contains("messages-delivered"))) << Details(report);
      continue;
    }
    ASSERT_THAT(Broken(report), Contains("messages-delivered")) << Details(report);
    for (const auto& failure : report.failures) {
      if (failure.promise == "messages-delivered") {
        EXPECT_THAT(failure.detail, HasSubstr(c.detail));
      }
    }
  }
}

// A hung phone application takes its messages late: at the next wake when the handset suspended
// meanwhile, and a key-lock notification tells a wake watcher only once the program takes it.
TEST(PhoneHangs, AMessageTakenLateIsNoPromiseBroken) {
  const char* const stories[] = {
      R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 1
0    phone start
0    phone hang 1
0    message 0x632 0x1C5
)",
      // The unlock's set fails, so the next lock would tell the watcher again; the hang holds
      // that lock back until after the watcher ended by its word at the dimming.
      R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattUserIdleTimeout" 5
0    phone start
1    run "\Windows\Morwick.exe" /klscreenoff /klforce
15   lock
16   key 1
16.4 fail SetSystemPowerState
16.5 clock exit
19.9 fail EventModify times 51
20   unlock
24   registry HKCU "Software\Corvane\PhoneStatus" "Status0" 1
+0   phone hang 3.644
+0   message 0x632 0x1C5
30   wake
37   unlock
45   end
)",
      // The instance installs on a hung phone window: the notifications queued there reach it
      // late, the unlock's set fails, and the phone application ends and starts again. Its
      // later notifications go to a window the instance is not on: they tell the watcher
      // nothing.
      R"(
0        phone start
0        run "\Windows\Morwick.exe" /keylock
0        phone hang 3.818
0        message 0x632 0x1C5
0        fail EventModify times 3
0        lock
0        phone exit
7        phone start
7        unlock
)"};
  for (const char* story : stories) {
    TracedRun r = RunOf(story);
    auto report = CheckPromises(*r.run.handset, r.run.scenario);
    EXPECT_TRUE(report.failures.empty()) << Details(report) << story;
  }
}

// Removal whose sets of the stop event all fail ends at the watcher's next power notification;
// one the handset loses tells the watcher nothing, so the bound runs from the next that comes.
TEST(RemovalExits, ALostNotificationIsNoneTheWatcherCouldEndAt) {
  std::string text = testing_support::ReadScenarioFile("lifecycle-stop-set-fails-at-removal.scn");
  const std::string wake = "30   wake";
  ASSERT_NE(text.find(wake), std::string::npos);
  // Both the suspend's notification and the wake's are lost.
  text.insert(text.find(wake), "15   notifications lost times 2\n");
  TracedRun r = RunOf(text);
  auto report = CheckPromises(*r.run.handset, r.run.scenario);
  EXPECT_THAT(Broken(report), Not(Contains("removal-exits"))) << Details(report);
}

TEST(KeypadDropped, FollowsTheOptionsOfTheInstanceWhoseProcedureTookIt) {
  const char* text = R"(
0   phone start
1   run "\Windows\Morwick.exe" %s
2   key 1
3   key 12
4   message 0x502 0xD0001 0
)";
  for (const char* options : {"/keylock", "/denwa10key", "/w /denwa10key"}) {
    SCOPED_TRACE(options);
    char scenario[512];
    std::snprintf(scenario, sizeof scenario, text, options);
    TracedRun r = RunOf(scenario);
    auto kept = CheckPromises(*r.run.handset, r.run.scenario);
    EXPECT_TRUE(kept.failures.empty()) << Details(kept);

    // The first keypad message's fate turned round: passed where dropped, dropped where passed.
    auto lines = r.lines;
    std::size_t dispatch = Find(lines, EventNamed("phone-dispatch"));
    bool dropped = lines[dispatch].fields["ownCalls"] == 0;
    if (dropped) {
      TraceLine received = lines[dispatch];
      received.name = "phone-message";
      received.fields = Json{{"msg", 0x502},
                             {"wParam", 0x10001},
                             {"lParam", 0},
                             {"result", 1001},
                             {"inDelivery", true}};
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(dispatch), received);
      lines[dispatch + 1].fields["ownCalls"] = 1;
      lines[dispatch + 1].fields["ownResult"] = 1001;
      lines[dispatch + 1].fields["result"] = 1001;
    } else {
      lines[dispatch].fields["ownCalls"] = 0;
      lines[dispatch].fields["result"] = 0;
      lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(dispatch) - 1);
    }
    auto report = CheckPromises(testing_support::TraceOf(lines)->Lines(), r.run.scenario);
    EXPECT_EQ(Broken(report), std::vector<std::string>{"keypad-dropped"}) << Details(report);
    // "/w" takes the next token as its value, so the last case blocks like the first.
    EXPECT_EQ(dropped, std::string(options) != "/denwa10key");
  }
}

TEST_F(Promises, TimeoutsRestoredBreaksWhenThePowerManagerKeepsTheShortOnes) {
  {
    auto lines = Lines();
    // The load after the first restore shows the short values still in force.
    std::size_t load = Find(lines, [](const TraceLine& l) {
      return !l.isCall && l.name == "timeouts-loaded" && l.fields["ac"] == 600 && l.t > 0;
    });
    lines[load].fields["ac"] = 10;
    auto report = Check(lines);
    EXPECT_EQ(Broken(report), std::vector<std::string>{"timeouts-restored"}) << Details(report);
  }
  {
    // The first unlock's restore and its reload signal taken out.
    auto lines = Lines();
    std::size_t unlock = Find(lines, WakeRequest());
    std::size_t first = Find(lines, [&](const TraceLine& l) {
      return l.isCall && l.name == "RegistrySetDWORD" && l.t == lines[unlock].t;
    });
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(first),
                lines.begin() + static_cast<std::ptrdiff_t>(first) + 5);
    auto report = Check(lines);
    EXPECT_THAT(Broken(report), Contains("timeouts-restored")) << Details(report);
    EXPECT_THAT(Details(report), HasSubstr("restored nothing"));
  }
}

TEST_F(Promises, TimeoutsRestoredWaitsForThePowerManagersLoadUnlessTheNextLockCameFirst) {
  auto loadAfterRestore = [](const std::vector<TraceLine>& lines, int nth) {
    return Find(
        lines,
        [](const TraceLine& l) {
          return !l.isCall && l.name == "timeouts-loaded" && l.fields["ac"] == 600 && l.t > 0;
        },
        nth);
  };
  {
    // The power manager reads the registry only once the next lock's override has written the
    // short values (an unlock and a lock handled together after a suspend, say): no break.
    auto lines = Lines();
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(loadAfterRestore(lines, 0)));
    auto report = Check(lines);
    EXPECT_TRUE(report.failures.empty()) << Details(report);
    EXPECT_THAT(report.reached, Contains("a restore superseded by the next override before the "
                                         "power manager reloaded"));
  }
  {
    // After the last unlock nothing ever loads the restored values.
    auto lines = Lines();
    lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(loadAfterRestore(lines, 1)));
    auto report = Check(lines);
    EXPECT_EQ(Broken(report), std::vector<std::string>{"timeouts-restored"}) << Details(report);
    EXPECT_THAT(Details(report), HasSubstr("never loaded the restored time-outs"));
  }
}

TEST_F(Promises, RegistryUserValuesBreakWhenTheShortValueStaysBeyondItsWindow) {
  auto lines = Lines();
  // The override's write-back of the AC value writes the short value again.
  std::size_t writeBack = Find(lines, [](const TraceLine& l) {
    return l.isCall && l.name == "RegistrySetDWORD" && l.args[2] == "ACSuspendTimeout" &&
           l.args[3] == 600;
  });
  lines[writeBack].args[3] = 10;
  auto report = Check(lines);
  ASSERT_THAT(Broken(report), Contains("registry-user-values")) << Details(report);
  EXPECT_THAT(Details(report), HasSubstr("ACSuspendTimeout = 10 instead of the user's 600"));
}

TEST(RegistryUserValues, KeptThroughTheWindowAndCheckedAgainstTheRegistryItself) {
  TracedRun r = RunOf(kTwoLocks);
  auto final = morwick::tool::FinalStateOf(*r.run.handset);
  EXPECT_EQ(final.acSuspendTimeout, 600u);
  EXPECT_TRUE(CheckPromises(testing_support::TraceOf(r.lines)->Lines(), r.run.scenario, final)
                  .failures.empty());
  final.acSuspendTimeout = 10;  // what a write the trace does not show would leave
  auto report = CheckPromises(testing_support::TraceOf(r.lines)->Lines(), r.run.scenario, final);
  EXPECT_THAT(Details(report), HasSubstr("something wrote it unseen"));
}

// A lock notification a moment before the handset suspends: the override's pause straddles the
// suspend, so the run ends with the short values in the registry and the write-back due at the
// next wake. Set aside, not broken; a run whose write-back never came while awake still breaks.
TEST(PromisesSetAside, ASuspendInsideTheOverridesPauseWaitsForTheWake) {
  const std::string text = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 120
0        phone start
0        registry HKCU "Software\Corvane\PhoneStatus" "Status0" 1
0        run "\Windows\Morwick.exe" /klsuspend
119.638  message 0x632 0x1C5
)";
  TracedRun r = RunOf(text);
  auto report = CheckPromises(*r.run.handset, r.run.scenario);
  EXPECT_TRUE(report.failures.empty()) << Details(report);
  EXPECT_THAT(report.notApplicable,
              Contains("registry-user-values: the handset suspended within the override's pause, "
                       "before its write-back"));
}

TEST(PromisesSetAside, AFailedWriteSaysWhichPromiseItMakesMoot) {
  // The override's write-back of the AC value fails: the short values stay in the registry
  // until the unlock's restore writes them again.
  std::string text = kTwoLocks;
  text.insert(text.find("0    phone start"),
              "fail RegistrySetDWORD skip 1 when \"ACSuspendTimeout\"\n");
  TracedRun r = RunOf(text);
  auto report = CheckPromises(*r.run.handset, r.run.scenario);
  EXPECT_TRUE(report.failures.empty()) << Details(report);
  EXPECT_THAT(report.notApplicable, Contains("registry-user-values: a time-out write failed"));
  EXPECT_THAT(report.reached, Contains("a failed override write"));
}

TEST_F(Promises, WatchersEndedBreaksWhenAWatcherOutlivesItsUnlock) {
  auto lines = Lines();
  std::size_t exit = Find(lines, [](const TraceLine& l) {
    return !l.isCall && l.name == "thread-exit" && l.fields["thread"] == 288;
  });
  // The unlock does not wait for the wake watcher, which has one clock step to end.
  std::size_t wake = Find(lines, WakeRequest());
  Move(lines, exit, wake + 2);
  exit = Find(lines, [](const TraceLine& l) {
    return !l.isCall && l.name == "thread-exit" && l.fields["thread"] == 288;
  });
  lines[exit].tick = lines[wake].tick + 121;
  auto report = Check(lines);
  EXPECT_THAT(Broken(report), Contains("watchers-ended")) << Details(report);
  EXPECT_THAT(Details(report), HasSubstr("wake watcher 288 had not ended one clock step after"));
}

// The unlock ends when its notification is passed on. A message delivered to the phone window
// inside the unlock path (re-entered on the phone thread) ends nothing: an unlock that then
// holds the phone thread for half a second before passing its notification on breaks.
TEST_F(Promises, UnlockPromptBreaksWhenTheUnlockHoldsThePhoneThreadAfterANestedMessage) {
  auto lines = Lines();
  const std::size_t wake = Find(lines, WakeRequest());
  std::size_t passOn = wake + 1;
  while (!(lines[passOn].isCall && lines[passOn].name == "CallWindowProcW" &&
           lines[passOn].tid == lines[wake].tid))
    ++passOn;
  TraceLine nested;
  nested.t = lines[wake].t;
  nested.tick = lines[wake].tick;
  nested.pid = lines[passOn + 1].pid;  // the phone application's own delivery
  nested.proc = lines[passOn + 1].proc;
  nested.tid = lines[wake].tid;
  nested.name = "phone-dispatch";
  nested.fields = Json{{"msg", 0x400}, {"wParam", 0}, {"lParam", 0}, {"result", 0}};
  lines[passOn].t += 500;
  lines[passOn].tick += 500;
  lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(wake) + 1, nested);
  auto report = Check(lines);
  EXPECT_THAT(Broken(report), Contains("unlock-prompt")) << Details(report);
  EXPECT_THAT(Details(report), HasSubstr("held the phone thread for 500 ms"));
}

TEST_F(Promises, ResidentQuietBreaksOnAWakeOutsideALockOrAnyOtherWakeInside) {
  {
    // The main thread looks at the remove event every 20 s instead of waiting for it.
    auto lines = Lines();
    std::size_t wait = Find(lines, CallNamed("WaitForSingleObject"));
    TraceLine again = lines[wait];
    lines[wait].args[1] = 20000;
    lines[wait].ret = 258;
    again.t = 21000;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(Find(lines, WakeRequest())) + 1,
                 again);
    auto report = Check(lines);
    EXPECT_EQ(Broken(report), std::vector<std::string>{"resident-quiet"}) << Details(report);
    EXPECT_THAT(Details(report), HasSubstr("outside a key lock"));
  }
  {
    // The wake pass polls its clock every 20 ms instead of every 120.
    auto lines = Lines();
    std::size_t step = Find(lines, [](const TraceLine& l) {
      return l.isCall && l.name == "WaitForSingleObject" && l.args[1] == 120;
    });
    lines[step].args[1] = 20;
    auto report = Check(lines);
    EXPECT_EQ(Broken(report), std::vector<std::string>{"resident-quiet"}) << Details(report);
    EXPECT_THAT(Details(report), HasSubstr("woke from WaitForSingleObject"));
  }
}

TEST_F(Promises, RemovalExitsBreaksOnAnotherCodeOrAnEndInsideTheWindowProcedure) {
  {
    auto lines = Lines();
    lines[Find(lines, EventNamed("process-exit"))].fields["code"] = 0;
    auto report = Check(lines);
    EXPECT_EQ(Broken(report), std::vector<std::string>{"removal-exits"}) << Details(report);
    EXPECT_THAT(Details(report), HasSubstr("the removed instance ended with exit code 0"));
  }
  {
    // The resident ends while the phone thread sleeps in the second lock's override.
    auto lines = Lines();
    std::size_t exit = Find(lines, EventNamed("process-exit"));
    Move(lines, exit, Find(lines, CallNamed("Sleep"), 1));
    auto report = Check(lines);
    EXPECT_THAT(Broken(report), Contains("removal-exits")) << Details(report);
    EXPECT_THAT(Details(report), HasSubstr("still inside its window procedure (Sleep)"));
  }
  {
    auto lines = Lines();
    lines[Find(lines, EventNamed("process-exit"), 1)].fields["code"] = 0;
    EXPECT_THAT(Details(Check(lines)), HasSubstr("the remover ended with exit code 0"));
  }
}

TEST_F(Promises, HandlesStableBreaksWhenALockCycleKeepsAHandle) {
  auto lines = Lines();
  // The first unlock forgets to close the stop event.
  std::string stop =
      lines[Find(lines, [](const TraceLine& l) {
        return l.isCall && l.name == "CreateEventW" && l.args[3] == "MorwickRemovePowerNofityEvent";
      })].ret.get<std::string>();
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(Find(lines, [&](const TraceLine& l) {
                return l.isCall && l.name == "CloseHandle" && l.args[0] == stop;
              })));
  auto report = Check(lines);
  EXPECT_EQ(Broken(report), std::vector<std::string>{"handles-stable"}) << Details(report);
  EXPECT_THAT(Details(report), HasSubstr(stop + " from CreateEventW is still open"));
}

// Under `ownership thread` what the program's code made on the phone thread closes with the
// phone application, and the platform's handles-closed record says which handles went. That
// record alone takes them off the count: the phone window's close is no sign of it, so a
// handle the record does not list is still the program's to account for.
TEST(HandlesStable, OnlyTheHandlesTheRecordListsCloseWithThePhoneApplication) {
  auto run = RunOf(R"(
ownership thread
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 120
0    phone start
1    run "\Windows\Morwick.exe" /keylock
5    lock
8    phone exit
9    phone start
12   run "\Windows\Morwick.exe"
20   end
)");
  auto held = CheckPromises(testing_support::TraceOf(run.lines)->Lines(), run.run.scenario);
  ASSERT_THAT(Broken(held), Not(Contains("handles-stable"))) << Details(held);
  auto lines = run.lines;
  auto& closed = lines[Find(lines, EventNamed("handles-closed"))].fields["handles"];
  ASSERT_GE(closed.size(), 2u);
  const std::string kept = closed.back().get<std::string>();
  closed.erase(closed.size() - 1);
  auto report = CheckPromises(testing_support::TraceOf(lines)->Lines(), run.run.scenario);
  EXPECT_THAT(Broken(report), Contains("handles-stable")) << Details(report);
  EXPECT_THAT(Details(report), HasSubstr("the trace accounts for 1")) << kept;
}

// An instance whose restore failed on a live window stays resident, which is sound only when it
// says so: without its message the user takes it for removed. The residency goes on from its
// next wait on the remove event.
TEST(RemovalExits, AnInstanceThatStaysMustSaySo) {
  auto run = RunOf(R"(
fail SetWindowLongW skip 1
0    phone start
1    run "\Windows\Morwick.exe"
2    run "\Windows\Morwick.exe"
6    end
)");
  auto held = CheckPromises(testing_support::TraceOf(run.lines)->Lines(), run.run.scenario);
  ASSERT_THAT(Broken(held), Not(Contains("removal-exits"))) << Details(held);
  const morwick::tool::RunModel model(testing_support::TraceOf(run.lines)->Lines());
  ASSERT_EQ(model.Episodes(morwick::tool::EpisodeKind::kResidency).size(), 2u);
  auto lines = run.lines;
  const std::size_t said = Find(lines, [](const TraceLine& l) {
    return l.isCall && l.name == "MessageBoxW" && l.args[3] == 0x10;
  });
  lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(said));
  auto report = CheckPromises(testing_support::TraceOf(lines)->Lines(), run.run.scenario);
  EXPECT_THAT(Broken(report), Contains("removal-exits")) << Details(report);
  EXPECT_THAT(Details(report), HasSubstr("stayed resident after a removal without saying so"));
}

// A lock that goes on beside an earlier wake watcher no set reached starts its own only after
// its network check. The earlier watcher may end by its word during the check; a lock path
// still in it when the run ends owes no watcher yet, one that came back owes one.
TEST(WatchersEnded, ALockBesideAnEndedWatcherOwesItsOwnOnlyOnceItsCheckIsBack) {
  const std::string story = R"(
adapter "TIWLN1" medium 1 interface 3
0    phone start
1    run "\Windows\Morwick.exe" /keylock
3    lock
4    key 1
7    fail EventModify times 60
7    unlock
8    wifi on
8    traffic wifi 1
9    lock
20   end
)";
  auto run = RunOf(story);
  auto held = CheckPromises(testing_support::TraceOf(run.lines)->Lines(), run.run.scenario);
  ASSERT_THAT(Broken(held), Not(Contains("watchers-ended"))) << Details(held);
  // The same lock path back from its check at the end, passing the notification on, with no
  // watcher of its own started.
  auto lines = run.lines;
  const std::size_t create = Find(
      lines,
      [](const TraceLine& l) {
        return l.isCall && l.name == "CreateEventW" && l.args[3] == "MorwickRemovePowerNofityEvent";
      },
      1);
  TraceLine passOn = lines[create];
  passOn.name = "CallWindowProcW";
  passOn.args = Json::array({"proc1", "w1", 0x632, 0x1C5, 0});
  passOn.ret = 0;
  passOn.t = lines.back().t;
  passOn.tick = lines.back().tick;
  passOn.returned = true;
  lines.insert(lines.end() - 1, passOn);
  auto report = CheckPromises(testing_support::TraceOf(lines)->Lines(), run.run.scenario);
  EXPECT_THAT(Details(report), HasSubstr("started no watcher of its own"));
}

// Removal sets the stop event through a handle of its own. Exploration met a schedule in which
// an unlock ran to its end while removal held that handle, and the promise counted it as left
// open by the unlock. It is removal's, not the lock cycle's: the promise holds there, and still
// breaks when the unlock itself keeps the lock's stop event open.
TEST(HandlesStable, RemovalsOwnHandleAcrossAnUnlockIsNoLeak) {
  using testing_support::Actor;
  const Actor main{280, "Morwick.exe", 284}, phone{280, "Morwick.exe", 276};
  const Actor process{280, "Morwick.exe", 0};
  const Json stopEvent = Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"});
  auto trace = [&](bool unlockCloses) {
    testing_support::TraceBuilder t;
    t.At(1000).Start(main, "\\Windows\\Morwick.exe", "/klscreenoff");
    t.Call(main, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
    t.Call(main, "WaitForSingleObject", Json::array({"h64", 4294967295u}), 0);  // set at 7 s
    t.At(5000).Call(phone, "CreateEventW", stopEvent, "h68");                   // the lock
    t.At(7000).Call(main, "CreateEventW", stopEvent, "h72", 183);               // removal's
    t.Call(phone, "EventModify", Json::array({"h68", 3}), 1);                   // the unlock
    if (unlockCloses) t.Call(phone, "CloseHandle", Json::array({"h68"}), 1);
    t.Call(phone, "SetSystemPowerState", Json::array({nullptr, 0x02010000, 0}), 0);
    t.Call(phone, "CallWindowProcW", Json::array({"proc1", "w1", 0x632, 0x1C5, 0}), 0);
    t.Call(main, "EventModify", Json::array({"h72", 3}), 1);
    t.Call(main, "CloseHandle", Json::array({"h72"}), 1);
    t.Call(main, "CloseHandle", Json::array({"h64"}), 1);
    t.Event(main, "thread-exit", {{"thread", main.tid}, {"code", 1}});
    t.Event(process, "process-exit", {{"code", 1}, {"openHandles", unlockCloses ? 0 : 1}});
    return t;
  };
  const morwick::tool::Scenario scenario;
  const auto held = CheckPromises(trace(true).Lines(), scenario);
  EXPECT_THAT(Broken(held), testing::Not(Contains("handles-stable"))) << Details(held);
  const auto leaked = CheckPromises(trace(false).Lines(), scenario);
  EXPECT_THAT(Broken(leaked), Contains("handles-stable"));
  EXPECT_THAT(Details(leaked), HasSubstr("h68 from CreateEventW is still open"));
}

TEST(ExpectedOptions, ReadTheTokensAsTheProgramMust) {
  struct Case {
    const char* commandLine;
    bool block, suspend, screenOff, force;
  };
  const Case cases[] = {
      {"", true, false, false, false},
      {"/denwa10key", false, false, false, false},
      {"/w /denwa10key", true, false, false, false},
      {"/i 3 /denwa10key", false, false, false, false},
      {"/klscreenoff /klsuspend", true, true, false, false},
      {"/klscreenoff /klforce", true, false, true, true},
      {"/KEYLOCK /Denwa10key", true, false, false, false},
      {"/keylock\t/denwa10key", true, false, false, false},
      {"  /keylock   /denwa10key  ", false, true, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.commandLine);
    auto options = ExpectedOptionsOf(c.commandLine);
    EXPECT_EQ(options.blockKeypadMessages, c.block);
    EXPECT_EQ(options.keyLockSuspend, c.suspend);
    EXPECT_EQ(options.keyLockScreenOff, c.screenOff);
    EXPECT_EQ(options.keyLockForce, c.force);
  }
}

TEST(ReplayLine, RunsTheSameSeedAndRateAgain) {
  EXPECT_EQ(morwick::tool::ReplayLine("scenarios/day.scn", 40, 0),
            "morwick-sim run scenarios/day.scn --seed 40 --check");
  EXPECT_EQ(morwick::tool::ReplayLine("my scenarios/a.scn", 7, 0.05),
            "morwick-sim run 'my scenarios/a.scn' --seed 7 --faults 0.05 --check");
  // Every digit that the rate has, so that the replay draws the same faults.
  EXPECT_EQ(morwick::tool::ReplayLine("a.scn", 1, 0.123456789012),
            "morwick-sim run a.scn --seed 1 --faults 0.123456789012 --check");
}

}  // namespace
