// Proof that the promises can fail: a small copy of the program's key-lock parts with a known
// fault planted in it runs as "\Windows\Morwick.exe" under many seeds; exploration must catch
// the fault under some of them, and the printed replay line must give the very same run again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <optional>
#include <regex>
#include <string>

#include "morwick-sim/explore.h"
#include "morwick-sim/scenario.h"
#include "platform/platform.h"

namespace {

// --- The copy ---------------------------------------------------------------------------

namespace copy {

// A cut-down key-lock program with a selectable fault is run under many seeds to show that the
// promise checks notice it. Entry puts Proc in front of the phone window's procedure; Proc calls
// Lock or Unlock, Lock ends by starting Watcher on a thread of its own, and Unlock signals that
// thread to stop. They share one Records object per process. In the tests, Explore collects the
// seeds that break a named promise, and ExpectExactReplay rebuilds the first such run from its
// printed replay line and compares the two.
constexpr WCHAR kRemoveEventName[] = u"MorwickRemoveEvent";
constexpr WCHAR kStopEventName[] = u"MorwickRemovePowerNofityEvent";
constexpr WCHAR kPhoneClass[] = u"AfxFrameOrView80su";
constexpr WCHAR kPhoneTitle[] = u"\u96FB\u8A71 ";
constexpr WCHAR kPhoneStatusKey[] = u"Software\\Corvane\\PhoneStatus";
constexpr WCHAR kTimeoutsKey[] = u"System\\CurrentControlSet\\Control\\Power\\Timeouts";
constexpr WCHAR kAc[] = u"ACSuspendTimeout";
constexpr WCHAR kBatt[] = u"BattSuspendTimeout";
constexpr WCHAR kReloadEvent[] = u"PowerManager/ReloadActivityTimeouts";
constexpr DWORD kScreenOff = 0x00100000;
constexpr DWORD kWake = 0x02010000;
constexpr DWORD kRecordBytes = 536;

enum class Fault {
  // Unlock sets the stop event and closes it at once, while the wake watcher, started at the
  // end of the lock path, may have taken the handle but not yet be waiting on it.
  kStopClosedAtOnce,
  // The wake watcher waits on its queue only: nothing ever stops it.
  kWatcherIgnoresStop,
};

// One set per process, made by Create and freed by Destroy. The program's main thread, the thread
// that runs Proc and the watcher all use it, hence the atomics; fault is plain because it is set
// before the program starts.
struct Records {
  Fault fault = Fault::kStopClosedAtOnce;
  std::atomic<WNDPROC> saved{nullptr};
  std::atomic<HANDLE> stopEvent{nullptr};
  std::atomic<BOOL> locked{FALSE};
  std::atomic<BOOL> overridden{FALSE};
  std::atomic<DWORD> savedAc{60};
  std::atomic<DWORD> savedBatt{60};
  // Calls of Proc now in progress. Entry does not return until this is 0, so that no call is still
  // inside the program's code.
  std::atomic<int> calls{0};
};

Records& R() {
  return *static_cast<Records*>(CurrentProcessRecords());
}

// A status that can't be read counts as not locked.
bool PhoneLocked() {
  DWORD status = 0;
  return RegistryGetDWORD(HKEY_CURRENT_USER, kPhoneStatusKey, u"Status0", &status) == 0 &&
         status != 0;
}

void SignalReload() {
  if (HANDLE event = CreateEventW(nullptr, FALSE, FALSE, kReloadEvent)) {
    EventModify(event, EVENT_SET);
    CloseHandle(event);
  }
}

// A failed read keeps the earlier saved value, which is 60 at first.
void Read(LPCWSTR value, std::atomic<DWORD>& saved) {
  DWORD seconds = 0;
  if (RegistryGetDWORD(HKEY_LOCAL_MACHINE, kTimeoutsKey, value, &seconds) == 0) saved = seconds;
}

bool Write(LPCWSTR value, DWORD seconds) {
  return RegistrySetDWORD(HKEY_LOCAL_MACHINE, kTimeoutsKey, value, seconds) == 0;
}

// The old timeouts must be read before they are overwritten. In the scenario below, 600 and 300
// both become 10, and three seconds later the saved values are written back. The sleep holds up
// the calling thread, so a lock at second 5 keeps an unlock sent at second 6 waiting until about
// second 8.
void Override() {
  Read(kAc, R().savedAc);
  Read(kBatt, R().savedBatt);
  if (!Write(kAc, 10) || !Write(kBatt, 10)) return;
  SignalReload();
  Sleep(3000);
  if (Write(kAc, R().savedAc)) Write(kBatt, R().savedBatt);
}

// The reload is signalled only when both values were written.
void Restore() {
  if (Write(kAc, R().savedAc) && Write(kBatt, R().savedBatt)) SignalReload();
}

DWORD Watcher(LPVOID) {
  MSGQUEUEOPTIONS options = {sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, 4, kRecordBytes, TRUE};
  HANDLE queue = CreateMsgQueue(nullptr, &options);
  if (queue == nullptr) return 0;
  HANDLE notifications = RequestPowerNotifications(queue, POWER_NOTIFY_TRANSITION);
  if (notifications == nullptr) {
    CloseMsgQueue(queue);
    return 0;
  }
  // The stop handle is copied once, so the event must exist before this thread starts. Between
  // this copy and the wait below lies the gap that kStopClosedAtOnce depends on.
  const HANDLE waitFor[] = {queue, R().stopEvent};
  // A count of 1 leaves the stop event out of the wait, which is the whole of the second fault.
  const DWORD count = R().fault == Fault::kWatcherIgnoresStop ? 1 : 2;
  // WAIT_OBJECT_0 means the queue. The stop event gives the next value up, and that ends the loop
  // just as a failed wait does.
  while (WaitForMultipleObjects(count, waitFor, FALSE, INFINITE) == WAIT_OBJECT_0) {
    BYTE record[kRecordBytes];
    DWORD bytes = 0, flags = 0;
    // With a timeout of 0 this reads until the queue is empty; the records themselves are not
    // looked at.
    while (ReadMsgQueue(queue, record, sizeof record, &bytes, 0, &flags)) {
    }
  }
  // The notifications are stopped first because they write into the queue.
  StopPowerNotifications(notifications);
  CloseMsgQueue(queue);
  return 0;
}

void Lock() {
  Records& r = R();
  r.locked = TRUE;
  // Created ahead of everything slow and before the watcher, which reads the handle as it starts.
  r.stopEvent = CreateEventW(nullptr, FALSE, FALSE, kStopEventName);
  SetSystemPowerState(nullptr, kScreenOff, 0);
  r.overridden = TRUE;
  Override();
  // Closing the handle doesn't end the thread; it only gives up a reference that is no longer
  // needed.
  if (HANDLE thread = CreateThread(nullptr, 0, &Watcher, nullptr, 0, nullptr)) CloseHandle(thread);
}

void Unlock() {
  Records& r = R();
  if (r.overridden) {
    Restore();
    r.overridden = FALSE;
  }
  // The state is read again from the phone, not simply cleared, so a phone that still reports a
  // lock stays marked as locked.
  r.locked = PhoneLocked() ? TRUE : FALSE;
  // The exchange takes the handle out in one step, so a second unlock finds null and neither sets
  // nor closes it again.
  if (HANDLE stop = r.stopEvent.exchange(nullptr)) {
    EventModify(stop, EVENT_SET);
    CloseHandle(stop);
  }
  SetSystemPowerState(nullptr, kWake, 0);
}

LRESULT Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Records& r = R();
  ++r.calls;
  // These messages are swallowed and never reach the phone's own procedure. A wParam of 0x000C0001
  // has high word 12 and is caught, while 0x000D0001 passes on.
  if (message == 0x502 && (wParam & 0xFFFF) == 1 && (wParam >> 16) >= 1 && (wParam >> 16) <= 12) {
    --r.calls;
    return 0;
  }
  // Lock runs only when the phone reports a lock that the program has not yet taken up. In every
  // other case, a repeated message during a lock included, Unlock runs.
  if (message == 0x632 && wParam == 0x1C5) (r.locked || !PhoneLocked()) ? Unlock() : Lock();
  LRESULT result = CallWindowProcW(r.saved, window, message, wParam, lParam);
  --r.calls;
  return result;
}

int Entry(HINSTANCE, HINSTANCE, LPWSTR, int) {
  HANDLE remove = CreateEventW(nullptr, FALSE, FALSE, kRemoveEventName);
  if (remove == nullptr) return 0;
  // The error code must be read straight after the create, before another call can change it. An
  // existing event means that an instance is already running: this one tells it to leave and ends
  // itself.
  if (GetLastError() == ERROR_ALREADY_EXISTS) {
    EventModify(remove, EVENT_SET);
    CloseHandle(remove);
    return 1;
  }
  HWND phone = FindWindowW(kPhoneClass, kPhoneTitle);
  if (phone == nullptr) {
    CloseHandle(remove);
    return 0;
  }
  // Saved before Proc is installed, because a message may reach Proc at once and it forwards
  // through this pointer.
  R().saved = reinterpret_cast<WNDPROC>(GetWindowLongW(phone, GWL_WNDPROC));
  SetWindowLongW(phone, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(&Proc));
  WaitForSingleObject(remove, INFINITE);
  // The old procedure goes back first, so that no new calls arrive while the loop below waits for
  // those still running.
  SetWindowLongW(phone, GWL_WNDPROC, reinterpret_cast<LONG_PTR>(R().saved.load()));
  while (R().calls > 0) Sleep(100);
  CloseHandle(remove);
  return 1;
}

// The fault is a template argument because the image takes a plain function pointer, which has no
// room for a parameter.
template <Fault kFault>
void* Create() {
  auto* records = new Records();
  records->fault = kFault;
  return records;
}
void Destroy(void* records) {
  delete static_cast<Records*>(records);
}

const ProgramImage kStopClosedAtOnce{&Entry, &Create<Fault::kStopClosedAtOnce>, &Destroy};
const ProgramImage kWatcherIgnoresStop{&Entry, &Create<Fault::kWatcherIgnoresStop>, &Destroy};

}  // namespace copy

// --- Exploring it -----------------------------------------------------------------------

using morwick::tool::ExploreOne;
using morwick::tool::ExploreOneOptions;
using morwick::tool::ExploreRun;
using morwick::tool::Scenario;

// The unlock comes while the lock path still pauses in the override, so that the phone thread
// takes it straight after starting the wake watcher: how far the watcher has got by then is the
// schedule's choice.
constexpr const char* kQuickUnlock = R"(
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "ACSuspendTimeout" 600
registry HKLM "System\CurrentControlSet\Control\Power\Timeouts" "BattSuspendTimeout" 300
0    phone start
1    run "\Windows\Morwick.exe" /keylock
5    lock
6    unlock
12   lock
20   unlock
25   end
)";
// Free of spaces and of characters that need quoting, since ParseReplay takes the path as one
// unbroken word.
constexpr const char* kPath = "planted.scn";

Scenario Parse(const std::string& text) {
  return morwick::tool::ParseScenario(text, kPath,
                                      [](const std::filesystem::path& path) -> std::string {
                                        throw std::runtime_error("no host files: " + path.string());
                                      });
}

bool Breaks(const ExploreRun& run, const std::string& promise) {
  for (const auto& failure : run.report.failures) {
    if (failure.promise == promise) return true;
  }
  return false;
}

struct Replay {
  std::string path;
  std::uint64_t seed = 0;
  double faults = 0;
};

// Reads back what a user would type: "morwick-sim run PATH --seed N [--faults R] --check".
std::optional<Replay> ParseReplay(const std::string& line) {
  static const std::regex form(
      R"(^morwick-sim run (\S+) --seed (\d+)(?: --faults (\S+))? --check$)");
  std::smatch match;
  if (!std::regex_match(line, match, form)) return std::nullopt;
  Replay replay;
  replay.path = match[1];
  replay.seed = std::stoull(match[2]);
  // Without --faults the rate stays 0. With it, the printed digits must read back to the same
  // double, or the replay would run under another rate.
  if (match[3].matched) replay.faults = std::strtod(match[3].str().c_str(), nullptr);
  return replay;
}

struct Hunt {
  std::vector<std::uint64_t> failing;
  std::optional<ExploreRun> first;  // the first failing run, as exploration printed it
};

// Goes on after the first hit because callers compare the number of failing seeds with the number
// tried. Runs that break only other promises are passed over, and the seeds come out in rising
// order, so first belongs to failing.front().
Hunt Explore(const Scenario& scenario, const ProgramImage* program, const std::string& promise,
             std::uint64_t seeds, double faults = 0) {
  Hunt hunt;
  for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
    ExploreOneOptions options;
    options.seed = seed;
    options.faults = faults;
    options.program = program;
    ExploreRun run = ExploreOne(scenario, kQuickUnlock, kPath, options);
    if (!Breaks(run, promise)) continue;
    hunt.failing.push_back(seed);
    if (!hunt.first) hunt.first = std::move(run);
  }
  return hunt;
}

// Returns void because the ASSERT macros need it; a fatal failure leaves this helper but not the
// test that called it.
void ExpectExactReplay(const Scenario& scenario, const ProgramImage* program,
                       const ExploreRun& failed) {
  auto replay = ParseReplay(failed.replay);
  ASSERT_TRUE(replay) << failed.replay;
  EXPECT_EQ(replay->path, kPath);
  ExploreOneOptions options;
  options.seed = replay->seed;
  options.faults = replay->faults;
  options.program = program;
  ExploreRun again = ExploreOne(scenario, kQuickUnlock, replay->path, options);
  // Comparing the whole trace is stricter than comparing the failures: two runs could break the
  // same promise in different ways.
  EXPECT_EQ(again.handset->trace().ToJsonLines(), failed.handset->trace().ToJsonLines());
  ASSERT_EQ(again.report.failures.size(), failed.report.failures.size());
  for (std::size_t i = 0; i < failed.report.failures.size(); ++i) {
    EXPECT_EQ(again.report.failures[i].promise, failed.report.failures[i].promise);
    EXPECT_EQ(again.report.failures[i].detail, failed.report.failures[i].detail);
    EXPECT_EQ(again.report.failures[i].line, failed.report.failures[i].line);
  }
  EXPECT_EQ(again.replay, failed.replay);
}

constexpr std::uint64_t kSeeds = 200;

TEST(PlantedFault, TheRealProgramKeepsEveryPromiseWhereTheCopiesBreakThem) {
  const Scenario scenario = Parse(kQuickUnlock);
  // The control: the same scenario under the same 200 seeds, without a planted program, must break
  // nothing. Without it, a hit in the tests below could come from the scenario itself.
  for (std::uint64_t seed = 1; seed <= kSeeds; ++seed) {
    ExploreOneOptions options;
    options.seed = seed;
    ExploreRun run = ExploreOne(scenario, kQuickUnlock, kPath, options);
    ASSERT_TRUE(run.report.failures.empty()) << morwick::tool::DescribeFailures(run, kPath, seed);
  }
}

TEST(PlantedFault, AStopEventClosedUnderTheWatcherIsCaughtUnderSomeSeedsAndReplayed) {
  const Scenario scenario = Parse(kQuickUnlock);
  Hunt hunt = Explore(scenario, &copy::kStopClosedAtOnce, "no-defect", kSeeds);
  ASSERT_FALSE(hunt.failing.empty()) << "no seed caught the closed stop event";
  // A fault of the schedule, not of every run: the default order of things hides it.
  EXPECT_LT(hunt.failing.size(), kSeeds);
  const ExploreRun& failed = *hunt.first;
  std::string printed = morwick::tool::DescribeFailures(failed, kPath, hunt.failing.front());
  EXPECT_THAT(printed, testing::HasSubstr("promise no-defect"));
  EXPECT_THAT(printed, testing::HasSubstr("closed"));
  EXPECT_THAT(printed, testing::HasSubstr("replay: " + failed.replay));
  ExpectExactReplay(scenario, &copy::kStopClosedAtOnce, failed);
}

TEST(PlantedFault, AWatcherThatIgnoresTheStopEventBreaksWatchersEnded) {
  const Scenario scenario = Parse(kQuickUnlock);
  // Twenty seeds are enough because this fault doesn't depend on the schedule: each one has to
  // fail.
  Hunt hunt = Explore(scenario, &copy::kWatcherIgnoresStop, "watchers-ended", 20);
  EXPECT_EQ(hunt.failing.size(), 20u) << "every schedule leaves the watcher running";
  ASSERT_TRUE(hunt.first);
  ExpectExactReplay(scenario, &copy::kWatcherIgnoresStop, *hunt.first);
}

TEST(PlantedFault, CaughtUnderFaultsTooAndReplayedWithTheirRate) {
  const Scenario scenario = Parse(kQuickUnlock);
  Hunt hunt = Explore(scenario, &copy::kStopClosedAtOnce, "no-defect", kSeeds, 0.05);
  ASSERT_FALSE(hunt.failing.empty());
  // The rate has to be in the replay line, since the seed alone would not bring the injected
  // faults back.
  EXPECT_THAT(hunt.first->replay, testing::HasSubstr("--faults 0.05"));
  ExpectExactReplay(scenario, &copy::kStopClosedAtOnce, *hunt.first);
}

}  // namespace
