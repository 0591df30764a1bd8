// The promises that are not timings, on real runs: a resident instance sleeps while unlocked
// and only its window procedure runs, the keypad path makes no platform call and takes no
// memory, the network watchers allocate nothing in their loops, and the wake watcher takes its
// one buffer a turn.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>

#include "morwick-sim/run_model.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/trace_facts.h"
#include "phone/window_proc.h"
#include "records.h"
#include "sim/phone/phone_app.h"
#include "support/counting_new.h"
#include "support/program_body.h"
#include "support/scenario_run.h"

namespace {

using morwick::tool::Episode;
using morwick::tool::EpisodeKind;
using morwick::tool::RunModel;
using sim::TraceLine;
using testing_support::RunScenarioText;

constexpr char kProgram[] = "Morwick.exe";
constexpr char kLinkSetup[] = R"(adapter "NE2K1" medium 0 interface 2
adapter "TIWLN1" medium 1 interface 3
)";
// Time-outs long enough that the handset stays awake through a long watch.
constexpr char kLongTimeouts[] =
    R"(registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 7200
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 7200
)";

const sim::Process& Resident(const sim::Handset& handset) {
  for (const auto& process : handset.Processes()) {
    if (process->fileName == kProgram) return *process;
  }
  throw std::runtime_error("the program never started");
}

// Threads of the process that made a call of this name.
std::set<std::uint32_t> ThreadsCalling(const sim::TraceLines& lines, std::uint32_t pid,
                                       const std::string& call) {
  std::set<std::uint32_t> out;
  for (const auto& line : lines) {
    if (line.pid == pid && line.isCall && line.name == call) out.insert(line.tid);
  }
  return out;
}

bool InAny(std::uint64_t t, const std::vector<Episode>& periods, std::uint32_t pid) {
  for (const auto& period : periods) {
    if (period.pid == pid && t >= period.begin && t <= period.end) return true;
  }
  return false;
}

// Six hours of a resident instance with the key-lock reaction: a key, a message passed on and
// a non-keypad 0x502 every minute, and two locks of five minutes; the keys are unlocked, as on
// a handset, after the power key has woken it.
std::string HoursOfTraffic() {
  std::multimap<int, std::string> steps;  // by time; steps of one second in the order made
  for (int minute = 1; minute < 6 * 60; ++minute) {
    int t = minute * 60;
    steps.emplace(t, "key " + std::to_string(minute % 12 + 1));
    steps.emplace(t + 20, "message 0x400 1 2");
    steps.emplace(t + 40, "message 0x502 0x000D0001");
  }
  for (int lockAt : {2 * 3600 + 45, 4 * 3600 + 45}) {
    steps.emplace(lockAt, "lock");
    steps.emplace(lockAt + 150, "wake");
    steps.emplace(lockAt + 298, "wake");
    steps.emplace(lockAt + 300, "unlock");
  }
  std::ostringstream text;
  text << R"(registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0 phone start
1 run "\Windows\Morwick.exe" /keylock
)";
  for (const auto& [t, step] : steps) text << t << " " << step << "\n";
  text << 6 * 3600 << " end\n";
  return text.str();
}

TEST(Promises, ResidentSleepsWhileUnlockedAndOnlyItsWindowProcedureRuns) {
  auto run = RunScenarioText(HoursOfTraffic());
  const auto& lines = run->trace().Lines();
  ASSERT_EQ(run->DefectCount(), 0);
  const sim::Process& resident = Resident(*run);
  RunModel facts(lines);
  ASSERT_EQ(facts.Episodes(EpisodeKind::kResidency).size(), 1u);
  const Episode& residency = facts.Episodes(EpisodeKind::kResidency).front();
  EXPECT_EQ(residency.pid, resident.id);
  EXPECT_GE(residency.end - residency.begin, 5u * 3600 * 1000);
  std::size_t locks = 0;
  for (const auto& lock : facts.Episodes(EpisodeKind::kKeyLock))
    locks += lock.pid == resident.id ? 1 : 0;
  EXPECT_EQ(locks, 2u);

  // Outside its locks nothing of the program runs but the window procedure passing messages on,
  // on the phone application's thread: no wait, no sleep, no other call.
  std::size_t forwards = 0;
  for (std::size_t i = residency.beginLine + 1; i < lines.size(); ++i) {
    const TraceLine& line = lines[i];
    if (line.pid != resident.id || !line.isCall || line.t >= residency.end) continue;
    if (InAny(line.t, facts.Episodes(EpisodeKind::kKeyLock), resident.id)) continue;
    if (facts.FinishingAfterUnlock(line.tid, i)) continue;  // its wake watcher winding down
    EXPECT_EQ(line.name, "CallWindowProcW") << "line " << i << " at " << line.t;
    EXPECT_FALSE(facts.OwnThread(resident.id, line.tid)) << "line " << i;
    ++forwards;
  }
  EXPECT_GT(forwards, 600u);  // two passed messages a minute

  // The main thread never came back from its wait: the simulator counted no wake-up of it.
  ASSERT_FALSE(resident.threads.empty());
  EXPECT_EQ(resident.threads.front()->wakeups, 0u);
  EXPECT_NE(morwick::tool::RenderTimeline(lines).find(": 0 wake-ups while unlocked in "),
            std::string::npos);
}

// Every key of the keypad, straight into the procedure on the program's own thread, as the
// phone thread would call it: the answer is 0 and nothing is asked of the platform, not even
// memory.
TEST(Promises, DroppedKeypadMessageMakesNoCallAndTakesNoMemory) {
  sim::Handset handset;
  auto& phone = handset.Get<sim::PhoneApp>();
  phone.Start();
  handset.RunReady();
  const HWND window = phone.Window();
  std::size_t linesBefore = 0, linesAfter = 0;
  std::uint64_t newsBefore = 0, newsAfter = 0, heapBefore = 0, heapAfter = 0;
  std::uint64_t nonZero = 0;
  testing_support::StartProgramBody(handset, [&] {
    morwick::State().phoneWindow = window;
    morwick::State().savedWndProc = &sim::PhoneApp::OwnProc;
    const sim::Process& self = *sim::Handset::Current()->process;
    linesBefore = handset.trace().Size();
    heapBefore = self.heapAllocations;
    newsBefore = testing_support::ThreadNewCount();
    for (int round = 0; round < 1000; ++round) {
      for (WPARAM n = 1; n <= 12; ++n) {
        if (morwick::phone::PhoneWindowProc(window, 0x502, (n << 16) | 1,
                                            static_cast<LPARAM>(round)) != 0)
          ++nonZero;
      }
    }
    newsAfter = testing_support::ThreadNewCount();
    heapAfter = self.heapAllocations;
    linesAfter = handset.trace().Size();
    return 0;
  });
  handset.RunUntilQuiet();
  EXPECT_EQ(nonZero, 0u);
  EXPECT_EQ(linesAfter, linesBefore);
  EXPECT_EQ(heapAfter, heapBefore);
  EXPECT_EQ(newsAfter, newsBefore);
}

// The same through the phone application's message loop in a real run: between a key step and
// the next step the program has no line in the trace, and the phone application hears nothing.
TEST(Promises, KeypadStepsLeaveNoProgramLine) {
  std::ostringstream text;
  text << "0 phone start\n1 run \"\\Windows\\Morwick.exe\"\n";
  for (int n = 1; n <= 12; ++n) text << 10 * n << " key " << n << "\n";
  text << "200 end\n";
  auto run = RunScenarioText(text.str());
  const auto& lines = run->trace().Lines();
  std::size_t keySteps = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].isCall || lines[i].name != "step") continue;
    const auto& label = lines[i].fields["text"];
    if (!label.is_string() || label.get<std::string>().find(" key ") == std::string::npos) continue;
    ++keySteps;
    for (std::size_t j = i + 1; j < lines.size() && lines[j].name != "step"; ++j) {
      EXPECT_NE(lines[j].proc, kProgram) << "line " << j << " after " << label;
      EXPECT_NE(lines[j].name, "phone-message") << "line " << j << " after " << label;
    }
  }
  EXPECT_EQ(keySteps, 12u);
}

// A watch kept busy by traffic for 100 s and for 600 s: the program's heap allocations are the
// same, every one made before the watcher's first poll.
struct WatchCase {
  const char* name;
  const char* link;      // the traffic step's link
  const char* pollCall;  // the call each poll of that watcher makes
};

void PrintTo(const WatchCase& c, std::ostream* os) {
  *os << c.name;
}

class NetworkWatchers : public testing::TestWithParam<WatchCase> {};

std::string BusyWatch(const WatchCase& c, int busySeconds) {
  std::ostringstream text;
  text << kLongTimeouts << kLinkSetup << "0 phone start\n";
  text << (std::string(c.link) == "wifi" ? "0 wifi on\n" : "0 dialup up\n");
  text << "1 run \"\\Windows\\Morwick.exe\" /keylock\n";
  text << "10 traffic " << c.link << " 30\n20 lock\n";
  text << 20 + busySeconds << " traffic " << c.link << " 0\n";
  text << 40 + busySeconds << " unlock\n" << 100 + busySeconds << " end\n";
  return text.str();
}

TEST_P(NetworkWatchers, LoopAllocatesNothing) {
  const WatchCase& c = GetParam();
  std::uint64_t allocations[2] = {};
  std::size_t polls[2] = {};
  const int lengths[2] = {100, 600};
  for (int k = 0; k < 2; ++k) {
    auto run = RunScenarioText(BusyWatch(c, lengths[k]));
    ASSERT_EQ(run->DefectCount(), 0);
    const auto& lines = run->trace().Lines();
    const sim::Process& resident = Resident(*run);
    allocations[k] = resident.heapAllocations;
    auto watchers = ThreadsCalling(lines, resident.id, c.pollCall);
    ASSERT_EQ(watchers.size(), 1u) << c.name;
    std::uint32_t watcher = *watchers.begin();
    bool polling = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (line.tid != watcher || !line.isCall) continue;
      if (line.name == "WaitForSingleObject" && line.args.size() == 2 && line.args[1] == 1000) {
        polling = true;
        ++polls[k];
      }
      EXPECT_FALSE(polling && line.name == "LocalAlloc") << c.name << ": line " << i;
    }
  }
  EXPECT_GE(polls[1], polls[0] + 450) << c.name;
  EXPECT_EQ(allocations[1], allocations[0]) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Links, NetworkWatchers,
                         testing::Values(WatchCase{"WirelessLan", "wifi", "GetIfEntry"},
                                         WatchCase{"DialUp", "dialup", "RasGetLinkStatistics"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each turn of the wake watcher (its wait woken by the power-notification queue) takes one
// buffer from the heap and gives it back before it waits again.
TEST(Promises, WakeWatcherTakesOneBufferATurn) {
  std::ostringstream text;
  text << kLongTimeouts << "0 phone start\n1 run \"\\Windows\\Morwick.exe\" /keylock\n5 lock\n";
  for (int n = 0; n < 6; ++n) text << 60 + 60 * n << " wake\n";
  text << 500 << " unlock\n600 end\n";
  auto run = RunScenarioText(text.str());
  ASSERT_EQ(run->DefectCount(), 0);
  const auto& lines = run->trace().Lines();
  const sim::Process& resident = Resident(*run);
  auto watchers = ThreadsCalling(lines, resident.id, "CreateMsgQueue");
  ASSERT_EQ(watchers.size(), 1u);
  std::uint32_t watcher = *watchers.begin();

  std::size_t turns = 0, allocations = 0;
  std::string held;  // the block of the turn in progress
  bool inTurn = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& line = lines[i];
    if (line.tid != watcher || !line.isCall) continue;
    if (line.name == "WaitForMultipleObjects") {
      EXPECT_TRUE(held.empty()) << "line " << i << ": waits holding " << held;
      inTurn = line.ret == 0;
      turns += inTurn ? 1 : 0;
    } else if (line.name == "LocalAlloc") {
      EXPECT_TRUE(inTurn && held.empty()) << "line " << i;
      ASSERT_TRUE(line.ret.is_string()) << "line " << i;
      held = line.ret.get<std::string>();
      ++allocations;
      inTurn = false;  // one a turn
    } else if (line.name == "LocalFree") {
      ASSERT_EQ(line.args.size(), 1u);
      EXPECT_EQ(line.args[0], held) << "line " << i;
      held.clear();
    }
  }
  EXPECT_GE(turns, 6u);
  EXPECT_EQ(allocations, turns);
  EXPECT_EQ(resident.heapLive, 0u);
}

}  // namespace
