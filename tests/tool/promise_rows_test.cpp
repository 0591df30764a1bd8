// The promise table's rows: each has its entry in docs/behaviour.md and a case here that breaks
// it, so that a promise cannot be added, or kept, without saying what it holds and showing that
// it can fail.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise_table.h"
#include "morwick-sim/promises.h"
#include "support/scenario_files.h"
#include "support/scenario_run.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::CheckPromises;
using morwick::tool::PromiseReport;
using sim::Json;
using testing_support::OwnedLine;
using Lines = std::vector<OwnedLine>;

// A lock cycle with a wake pass and a key, then removal.
constexpr const char* kCycle = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0    phone start
1    run "\Windows\Morwick.exe" /keylock
2    key 5
5    lock
12   wake
20   unlock
30   run "\Windows\Morwick.exe"
)";
// The phone application never starts: the search-again question is answered OK, then Cancel.
constexpr const char* kNoPhone = R"(
answer ok cancel
0    run "\Windows\Morwick.exe" /w 2 /i 1
20   end
)";

bool Is(const OwnedLine& l, const char* name) {
  return l.name == name;
}
bool ByProgram(const OwnedLine& l) {
  return l.isCall && l.proc == "Morwick.exe";
}

// The index of the n-th line that matches (0-based), or the end when there is none.
std::size_t Nth(const Lines& lines, const std::function<bool(const OwnedLine&)>& match, int n = 0) {
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (match(lines[i]) && n-- == 0) return i;
  }
  ADD_FAILURE() << "no such line";
  return lines.size();
}
std::ptrdiff_t At(std::size_t i) {
  return static_cast<std::ptrdiff_t>(i);
}

struct BreakingCase {
  const char* promise;
  const char* scenario;
  std::function<void(Lines&)> breakIt;
};

const std::vector<BreakingCase>& Cases() {
  static const std::vector<BreakingCase> cases = {
      {"no-defect", kCycle,
       [](Lines& l) {
         OwnedLine defect = l[10];
         defect.isCall = false;
         defect.name = "defect";
         defect.fields = Json{{"what", "handle h68 closed twice"}, {"call", "CloseHandle"}};
         l.insert(l.begin() + 10, defect);
       }},
      {"messages-delivered", kCycle,
       [](Lines& l) {
         l[Nth(l, [](auto& x) { return Is(x, "phone-message"); })].fields["lParam"] = 10;
       }},
      {"keypad-dropped", kCycle,
       [](Lines& l) {
         // The dropped key answered with another value than 0.
         l[Nth(l, [](auto& x) { return Is(x, "phone-dispatch") && x.fields["msg"] == 0x502; })]
             .fields["result"] = 7;
       }},
      {"timeouts-restored", kCycle,
       [](Lines& l) {
         l[Nth(l, [](auto& x) {
           return Is(x, "timeouts-loaded") && x.fields["ac"] == 600 && x.t > 0;
         })].fields["ac"] = 10;
       }},
      {"registry-user-values", kCycle,
       [](Lines& l) {
         // The override's write-back writes the short value again.
         l[Nth(l, [](auto& x) {
           return Is(x, "RegistrySetDWORD") && x.args[2] == "ACSuspendTimeout" && x.args[3] == 600;
         })].args[3] = 10;
       }},
      {"watchers-ended", kCycle,
       [](Lines& l) {
         // The wake watcher's end put well past its unlock.
         const std::size_t wake = Nth(
             l, [](auto& x) { return Is(x, "SetSystemPowerState") && x.args[1] == 0x02010000; });
         for (std::size_t i = wake; i < l.size(); ++i) {
           if (Is(l[i], "thread-exit") && l[i].proc == "Morwick.exe") {
             l[i].tick = l[wake].tick + 5000;
             break;
           }
         }
       }},
      {"resident-quiet", kCycle,
       [](Lines& l) {
         // A wake pass polls its clock every 20 ms instead of every 120.
         l[Nth(l, [](auto& x) { return Is(x, "WaitForSingleObject") && x.args[1] == 120; })]
             .args[1] = 20;
       }},
      {"removal-exits", kCycle,
       [](Lines& l) {
         l[Nth(l, [](auto& x) { return Is(x, "process-exit"); })].fields["code"] = 0;
       }},
      {"handles-stable", kCycle,
       [](Lines& l) {
         // The unlock forgets to close the stop event.
         const std::string stop =
             l[Nth(l, [](auto& x) {
               return Is(x, "CreateEventW") && x.args[3] == "MorwickRemovePowerNofityEvent";
             })].ret.get<std::string>();
         l.erase(l.begin() +
                 At(Nth(l, [&](auto& x) { return Is(x, "CloseHandle") && x.args[0] == stop; })));
       }},
      {"found-window-used", kNoPhone,
       [](Lines& l) {
         // A search before the question found the window, yet start-up gives up.
         OwnedLine& find = l[Nth(l, [](auto& x) { return Is(x, "FindWindowW"); })];
         find.ret = "w9";
       }},
      {"removed-quiet", kCycle,
       [](Lines& l) {
         // A power request after the procedure was put back.
         const std::size_t request =
             Nth(l, [](auto& x) { return ByProgram(x) && Is(x, "SetSystemPowerState"); });
         const std::size_t restore = Nth(
             l, [](auto& x) { return ByProgram(x) && Is(x, "SetWindowLongW"); }, 1);
         OwnedLine again = l[request];
         again.pid = l[restore].pid;
         again.tid = l[restore].tid;
         again.t = l[restore].t;
         again.tick = l[restore].tick;
         l.insert(l.begin() + At(restore) + 1, again);
       }},
      {"launched-ended", kCycle,
       [](Lines& l) {
         // The clock is never ended.
         l.erase(l.begin() +
                 At(Nth(l, [](auto& x) { return ByProgram(x) && Is(x, "TerminateProcess"); })));
       }},
      {"unlock-prompt", kCycle,
       [](Lines& l) {
         // The unlock passes its notification on half a second late.
         const std::size_t wake = Nth(
             l, [](auto& x) { return Is(x, "SetSystemPowerState") && x.args[1] == 0x02010000; });
         for (std::size_t i = wake; i < l.size(); ++i) {
           if (Is(l[i], "CallWindowProcW") && l[i].tid == l[wake].tid) {
             l[i].t += 500;
             l[i].tick += 500;
             break;
           }
         }
       }},
      {"lock-prompt", kCycle,
       [](Lines& l) {
         // The lock path looks again for its stop event a hundred and one times.
         const std::size_t pause =
             Nth(l, [](auto& x) { return ByProgram(x) && Is(x, "Sleep") && x.args[0] == 3000; });
         OwnedLine look = l[pause];
         look.args[0] = 20;
         l.insert(l.begin() + At(pause), 101, look);
       }},
      {"full-wait", kNoPhone,
       [](Lines& l) {
         // The wait for the finder started after the OK ends at once.
         const std::size_t ok = Nth(l, [](auto& x) { return Is(x, "MessageBoxW"); });
         const std::size_t finder = Nth(
             l, [](auto& x) { return Is(x, "CreateThread"); }, 1);
         ASSERT_GT(finder, ok);
         l[Nth(l, [&](auto& x) {
           return Is(x, "WaitForSingleObject") && x.args[0] == l[finder].ret;
         })].ret = 0;
       }},
      {"wake-passes", kCycle,
       [](Lines& l) {
         // The wake pass at 12 s shows no clock.
         l.erase(l.begin() +
                 At(Nth(l, [](auto& x) { return ByProgram(x) && Is(x, "CreateProcessW"); })));
       }},
      {"locks-kept", kCycle,
       [](Lines& l) {
         // The lock's wake watcher never runs: the wake at 12 s finds none.
         const std::uint32_t watcher =
             l[Nth(l, [](auto& x) { return ByProgram(x) && Is(x, "CreateProcessW"); })].tid;
         std::erase_if(l, [&](const OwnedLine& x) {
           return x.tid == watcher || (Is(x, "thread-start") && x.fields["thread"] == watcher);
         });
       }},
      {"remover-stop-set", kCycle,
       [](Lines& l) {
         // The remover, finding no lock in force, sets the stop event it has just made.
         const std::size_t open = Nth(l, [](auto& x) {
           return Is(x, "CreateEventW") && x.args[3] == "MorwickRemovePowerNofityEvent" &&
                  x.t >= 30000;
         });
         OwnedLine set = l[open];
         set.name = "EventModify";
         set.args = Json::array({l[open].ret, 3});
         set.ret = 1;
         set.error.reset();
         l.insert(l.begin() + At(open) + 1, set);
       }},
  };
  return cases;
}

std::string Details(const PromiseReport& report) {
  std::string out;
  for (const auto& failure : report.failures) out += failure.promise + ": " + failure.detail + "\n";
  return out;
}

bool Breaks(const PromiseReport& report, const std::string& promise) {
  return std::any_of(report.failures.begin(), report.failures.end(),
                     [&](const auto& f) { return f.promise == promise; });
}

TEST(PromiseRows, EachHasItsEntryInTheBehaviourDocs) {
  const std::string docs =
      testing_support::ReadWholeFile(std::string(MORWICK_SOURCE_DIR) + "/docs/behaviour.md");
  const std::size_t from = docs.find(morwick::tool::kPromisesDocsSection);
  ASSERT_NE(from, std::string::npos);
  const std::size_t to = docs.find("\n## ", from + 1);
  const std::string section = docs.substr(from, to - from);
  for (const std::string& name : morwick::tool::PromiseNames()) {
    EXPECT_NE(section.find("\n" + morwick::tool::PromiseDocsEntry(name)), std::string::npos)
        << name << " has no entry under " << morwick::tool::kPromisesDocsSection;
  }
}

TEST(PromiseRows, EachHasACaseThatBreaksIt) {
  std::map<std::string, testing_support::ScenarioRun> runs;
  for (const std::string& name : morwick::tool::PromiseNames()) {
    SCOPED_TRACE(name);
    auto c = std::find_if(Cases().begin(), Cases().end(),
                          [&](const BreakingCase& k) { return k.promise == name; });
    ASSERT_NE(c, Cases().end()) << "no case breaks " << name;
    auto run = runs.find(c->scenario);
    if (run == runs.end()) {
      run = runs.emplace(c->scenario, testing_support::RunScenarioText(c->scenario)).first;
    }
    const PromiseReport kept = CheckPromises(*run->second.handset, run->second.scenario);
    ASSERT_FALSE(Breaks(kept, name)) << Details(kept);
    Lines lines = testing_support::Own(run->second.handset->trace().Lines());
    c->breakIt(lines);
    const PromiseReport report =
        CheckPromises(testing_support::TraceOf(lines)->Lines(), run->second.scenario);
    EXPECT_TRUE(Breaks(report, name)) << Details(report);
  }
}

}  // namespace
