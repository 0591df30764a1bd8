// The timeline: each kind of trace line in words, the lines it leaves out, and the summary.
#include "morwick-sim/timeline.h"

#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "morwick-sim/demo_scenario.h"
#include "platform/kernel.h"
#include "platform/power.h"
#include "platform/registry.h"
#include "support/scenario_run.h"
#include "support/test_program.h"
#include "support/trace_builder.h"

namespace {

using morwick::tool::FormatTime;
using morwick::tool::RenderTimeline;
using sim::Json;
using testing_support::Actor;
using testing_support::TraceBuilder;

// Process and thread 0 stand for the device itself; its lines carry the bare name "handset",
// without a process number.
const Actor kHandset{0, "handset", 0};
const Actor kMain{256, "Morwick.exe", 260};
const Actor kPhone{300, "Phone.exe", 304};
// The process number is the program's and the thread number is the phone application's, which is
// what makes the actor column read "Morwick.exe#256 on Phone.exe thread 304".
const Actor kOnPhone{256, "Morwick.exe",
                     304};  // the program's window procedure on the phone thread
const Actor kWatcher{256, "Morwick.exe", 312};
const Actor kRemover{264, "Morwick.exe", 268};
// Thread 0 within a real process marks an event of the process as a whole, such as its exit; the
// actor column then has no "/main" or "/thread" part.
const Actor kResidentProcess{256, "Morwick.exe", 0};

const char kTimeoutsKey[] = "System\\CurrentControlSet\\Control\\Power\\Timeouts";

// A resident program with a worker thread, and a phone application whose thread the trace has seen.
TraceBuilder Base() {
  // The order matters to the cases built on this: the start comes first, so that thread 260 can be
  // called "main", and the phone's message ties thread 304 to Phone.exe before a case lets the
  // program act on that thread.
  TraceBuilder trace;
  trace.At(0).Start(kMain, "\\Windows\\Morwick.exe", "/klsuspend");
  trace.Event(kWatcher, "thread-start", {{"thread", kWatcher.tid}});
  trace.Event(kPhone, "phone-message", {{"msg", 0x1}, {"wParam", 0}, {"lParam", 0}, {"result", 0}});
  return trace;
}

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// The timeline line whose words are `what`, split into time, who and words; empty if none.
struct Row {
  std::string time;
  std::string who;
};
// Matches by the end of the line, and the first match wins. If `what` leaves out the beginning of
// the words, the rest of them ends up in `who`, so a caller that compares `who` still notices.
std::optional<Row> FindRow(const std::string& timeline, const std::string& what) {
  for (const auto& line : SplitLines(timeline)) {
    // The 11 is the nine characters of a time such as "00:05.000" plus two spaces. The length
    // check comes first because the subtraction on the next line would wrap around for a line
    // shorter than `what`. The fixed width holds for times below 100 minutes; from there on the
    // time is longer.
    if (line.size() < what.size() + 11 ||
        line.compare(line.size() - what.size(), what.size(), what) != 0)
      continue;
    // What lies between the time and the words is the actor column, padded with spaces to a common
    // width; the padding is stripped so that callers can compare the bare actor.
    std::string middle = line.substr(11, line.size() - what.size() - 11);
    while (!middle.empty() && middle.back() == ' ') middle.pop_back();
    return Row{line.substr(0, 9), middle};
  }
  return std::nullopt;
}

// One trace line, or a short run of them, added to the common base, and the time, actor and words
// expected for the line under test. `name` becomes part of the test's name.
struct Case {
  const char* name;
  std::function<void(TraceBuilder&)> add;
  std::string time;
  std::string who;
  std::string what;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing parameter would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

class TimelineWords : public testing::TestWithParam<Case> {};

TEST_P(TimelineWords, LineReadsAsExpected) {
  const Case& c = GetParam();
  TraceBuilder trace = Base();
  c.add(trace);
  // The base lines are rendered along with the case's own, which is why the row is looked up by
  // its words and not by its position.
  std::string timeline = RenderTimeline(trace.Lines());
  auto row = FindRow(timeline, c.what);
  // This has to be an ASSERT, since the lines below dereference the row.
  ASSERT_TRUE(row) << "no line ends with: " << c.what << "\n" << timeline;
  EXPECT_EQ(row->time, c.time);
  EXPECT_EQ(row->who, c.who) << timeline;
}

// A case that sets no time stays at 0, where the base trace starts. In a call, the arguments are
// followed by the result, then an optional error code, then an optional flag that marks the
// failure as an injected fault.
const Case kCases[] = {
    {"ProcessStart", [](TraceBuilder&) {}, "00:00.000", "Morwick.exe#256",
     "process starts: \\Windows\\Morwick.exe, command line \"/klsuspend\""},
    {"ProcessExitWithOpenHandles",
     [](TraceBuilder& t) {
       t.At(5000).Event(kResidentProcess, "process-exit", {{"code", 1}, {"openHandles", 2}});
     },
     "00:05.000", "Morwick.exe#256",
     "process ends with exit code 1, 2 handles still open (closed by the platform)"},
    {"CreateEventNew",
     [](TraceBuilder& t) {
       // The fourth argument is the event's name and the result is the new handle; both appear in
       // the words, since later lines refer to the event through the handle.
       t.At(12).Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}),
                     "h64");
     },
     "00:00.012", "Morwick.exe#256/main", "creates event MorwickRemoveEvent (h64)"},
    {"CreateEventExisting",
     [](TraceBuilder& t) {
       // The second process needs its own start line, or its thread 268 could not be told to be
       // its main thread.
       t.Start(kRemover, "\\Windows\\Morwick.exe");
       // The call succeeds and still carries error 183, already exists: a valid handle together
       // with that code is what turns "creates" into "opens existing".
       t.Call(kRemover, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h70",
              183);
     },
     "00:00.000", "Morwick.exe#264/main", "opens existing event MorwickRemoveEvent (h70)"},
    {"CreateEventInjectedFault",
     [](TraceBuilder& t) {
       // A null result is the failure. The reason comes from error 8, and the last argument adds
       // "(injected fault)" at the end of the line.
       t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), nullptr, 8,
              true);
     },
     "00:00.000", "Morwick.exe#256/main",
     "cannot create event MorwickRemoveEvent (error 8, not enough memory) (injected fault)"},
    {"CreateMutexOwned",
     [](TraceBuilder& t) {
       // The second argument of 1 asks for initial ownership, hence "owned". The watcher is not
       // the main thread, so it is shown by its number.
       t.Call(kWatcher, "CreateMutexW", Json::array({nullptr, 1, "MorwickPowerNotifyMutex"}),
              "h90");
     },
     "00:00.000", "Morwick.exe#256/thread 312",
     "creates mutex MorwickPowerNotifyMutex, owned (h90)"},
    {"EventSetByNameOnPhoneThread",
     [](TraceBuilder& t) {
       t.At(100).Call(kOnPhone, "CreateEventW",
                      Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h66");
       // The call carries just the handle h66; the name in the expected words comes from the
       // earlier creation. The action 3 means set.
       t.At(200).Call(kOnPhone, "EventModify", Json::array({"h66", 3}), true);
     },
     "00:00.200", "Morwick.exe#256 on Phone.exe thread 304", "sets MorwickRemovePowerNofityEvent"},
    {"EventSetUnnamed",
     [](TraceBuilder& t) {
       // A null name leaves nothing to call the event by, so the later line falls back to the bare
       // handle h67.
       t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, nullptr}), "h67");
       t.Call(kMain, "EventModify", Json::array({"h67", 3}), true);
     },
     "00:00.000", "Morwick.exe#256/main", "sets h67"},
    {"CloseHandleFails",
     [](TraceBuilder& t) { t.Call(kMain, "CloseHandle", Json::array({"h99"}), false, 6); },
     "00:00.000", "Morwick.exe#256/main", "cannot close h99 (error 6, invalid handle)"},
    {"CloseOfNamedHandleFailsNamingBoth",
     [](TraceBuilder& t) {
       // The name has to outlive the successful close: the second close of h64 is the one that
       // fails, and a reader wants to know which object the dead handle used to be.
       t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
       t.Call(kMain, "CloseHandle", Json::array({"h64"}), true);
       t.Call(kMain, "CloseHandle", Json::array({"h64"}), false, 6);
     },
     "00:00.000", "Morwick.exe#256/main",
     "cannot close MorwickRemoveEvent h64 (error 6, invalid handle)"},
    {"WaitFails",
     [](TraceBuilder& t) {
       // The event is created on the phone thread and waited for on the watcher. Handle names
       // therefore have to be kept for the process, not for the thread that made the handle.
       t.Call(kOnPhone, "CreateEventW",
              Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h66");
       // The result 0xFFFFFFFF means the wait itself failed. Both handles are listed, h69 bare
       // because no creation gave it a name, h66 with its name in front.
       t.Call(kWatcher, "WaitForMultipleObjects", Json::array({2, {"h69", "h66"}, 0, 0xFFFFFFFFu}),
              0xFFFFFFFFu, 6);
     },
     "00:00.000", "Morwick.exe#256/thread 312",
     "wait on h69, MorwickRemovePowerNofityEvent h66 fails (error 6, invalid handle)"},
    {"WindowProcedureInstalled",
     [](TraceBuilder& t) {
       // Index -4 is the window procedure. This read reports what is in place before the program
       // puts its own there, and the case looks for the line of the later write at 40 ms.
       t.Call(kMain, "GetWindowLongW", Json::array({"w3", -4}), "proc:Phone.exe");
       t.At(40).Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}),
                     "proc:Phone.exe");
     },
     "00:00.040", "Morwick.exe#256/main", "installs its window procedure on w3"},
    {"WindowProcedureReadBeforeInstalling",
     [](TraceBuilder& t) {
       t.Call(kMain, "GetWindowLongW", Json::array({"w3", -4}), "proc:Phone.exe");
     },
     "00:00.000", "Morwick.exe#256/main", "reads the window procedure of w3: proc:Phone.exe"},
    {"WindowProcedurePutBack",
     [](TraceBuilder& t) {
       t.Call(kMain, "GetWindowLongW", Json::array({"w3", -4}), "proc:Phone.exe");
       t.Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}),
              "proc:Phone.exe");
       // The same call as the installation, told apart by its value: this one is again the phone's
       // procedure, the one that the write before it replaced.
       t.At(9000).Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Phone.exe"}),
                       "proc:Morwick.exe");
     },
     "00:09.000", "Morwick.exe#256/main", "puts the phone window's procedure back on w3"},
    {"WindowProcedureInstallFails",
     [](TraceBuilder& t) {
       // The call returns the previous value, so 0 with an error code is the failure; the code
       // 1400 supplies the reason.
       t.Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}), 0, 1400);
     },
     "00:00.000", "Morwick.exe#256/main",
     "cannot install its window procedure on w3 (error 1400, no such window)"},
    {"PhoneWindowFound",
     [](TraceBuilder& t) {
       // The title is UTF-8 and ends in a space. Both go through unchanged, and the quotes in the
       // expected words make the trailing space visible.
       t.Call(kMain, "FindWindowW",
              Json::array({"AfxFrameOrView80su", "\xE9\x9B\xBB\xE8\xA9\xB1 "}), "w3");
     },
     "00:00.000", "Morwick.exe#256/main",
     "finds window w3 (class \"AfxFrameOrView80su\", title \"\xE9\x9B\xBB\xE8\xA9\xB1 \")"},
    {"TimeoutWritten",
     [](TraceBuilder& t) {
       // Registry calls return their error code as the result, so 0 is success here. The root key
       // is shortened to HKLM and the value name is joined to the key's path.
       t.Call(kOnPhone, "RegistrySetDWORD",
              Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "ACSuspendTimeout", 10}), 0);
     },
     "00:00.000", "Morwick.exe#256 on Phone.exe thread 304",
     "HKLM\\System\\CurrentControlSet\\Control\\Power\\Timeouts\\ACSuspendTimeout := 10"},
    {"TimeoutWriteFails",
     [](TraceBuilder& t) {
       // Being an error code, the 31 appears twice, as the result and as the last error. The value
       // that was to be written stays in the line, so a reader sees what is now missing.
       t.Call(kOnPhone, "RegistrySetDWORD",
              Json::array({HKEY_LOCAL_MACHINE, kTimeoutsKey, "BattSuspendTimeout", 10}), 31, 31,
              true);
     },
     "00:00.000", "Morwick.exe#256 on Phone.exe thread 304",
     "cannot write HKLM\\System\\CurrentControlSet\\Control\\Power\\Timeouts\\BattSuspendTimeout "
     ":= 10 "
     "(error 31, device not working) (injected fault)"},
    {"RegistryReadFails",
     [](TraceBuilder& t) {
       // A failed read gets a line of its own, while a successful one is left out, as
       // NoiseLeavesNoLine checks.
       t.Call(kWatcher, "RegistryGetDWORD",
              Json::array({HKEY_CURRENT_USER, "Software\\Corvane\\PhoneStatus", "Status0", "out"}),
              2, 2);
     },
     "00:00.000", "Morwick.exe#256/thread 312",
     "cannot read HKCU\\Software\\Corvane\\PhoneStatus\\Status0 (error 2, file not found)"},
    {"ScreenOffRequest",
     [](TraceBuilder& t) {
       t.Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, POWER_STATE_IDLE, 0}), 0);
     },
     "00:00.000", "Morwick.exe#256 on Phone.exe thread 304", "asks for screen off (0x00100000)"},
    {"WakeRequest",
     [](TraceBuilder& t) {
       // The two flags are combined into one value, 0x02010000; the words name both parts and keep
       // the raw number behind them.
       t.Call(kOnPhone, "SetSystemPowerState",
              Json::array({nullptr, POWER_STATE_ON | POWER_STATE_BACKLIGHTON, 0}), 0);
     },
     "00:00.000", "Morwick.exe#256 on Phone.exe thread 304",
     "asks for display and backlight on (0x02010000)"},
    {"ThreadStartedWithItsId",
     [](TraceBuilder& t) {
       // The call has no place for the thread's id, its last argument being null, so the 316 in
       // the expected line can come only from the thread-start event that follows. Time and actor
       // remain those of the call, not of the new thread.
       t.At(50).Call(kOnPhone, "CreateThread",
                     Json::array({nullptr, 0, "routine", nullptr, 0, nullptr}), "h68");
       t.Event(Actor{256, "Morwick.exe", 316}, "thread-start", {{"thread", 316}});
     },
     "00:00.050", "Morwick.exe#256 on Phone.exe thread 304", "starts thread 316 (h68)"},
    {"ThreadExit",
     [](TraceBuilder& t) {
       t.At(7000).Event(kWatcher, "thread-exit", {{"thread", 312}, {"code", 0}});
     },
     "00:07.000", "Morwick.exe#256/thread 312", "thread ends with exit code 0"},
    {"ClockLaunched",
     [](TraceBuilder& t) {
       // The last argument holds the handles the call gave back. The launch line needs just the
       // path, but the process handle is what ties a later call to this program.
       t.Call(kWatcher, "CreateProcessW",
              Json::array({"\\Program Files\\Halvane\\Halvane.exe",
                           nullptr,
                           nullptr,
                           nullptr,
                           0,
                           0,
                           nullptr,
                           nullptr,
                           "ptr",
                           "ptr",
                           {{"hProcess", "h80"}, {"hThread", "h81"}}}),
              true);
     },
     "00:00.000", "Morwick.exe#256/thread 312", "launches \\Program Files\\Halvane\\Halvane.exe"},
    {"ClockTerminatedByName",
     [](TraceBuilder& t) {
       t.Call(kWatcher, "CreateProcessW",
              Json::array({"\\Program Files\\Halvane\\Halvane.exe",
                           nullptr,
                           nullptr,
                           nullptr,
                           0,
                           0,
                           nullptr,
                           nullptr,
                           "ptr",
                           "ptr",
                           {{"hProcess", "h80"}, {"hThread", "h81"}}}),
              true);
       // The call knows the process as h80 alone; the path in the expected words is the one
       // launched under that handle.
       t.At(6000).Call(kWatcher, "TerminateProcess", Json::array({"h80", 0}), true);
     },
     "00:06.000", "Morwick.exe#256/thread 312",
     "terminates \\Program Files\\Halvane\\Halvane.exe with exit code 0"},
    {"DialUpHungUp", [](TraceBuilder& t) { t.Call(kWatcher, "RasHangUp", Json::array({"r1"}), 0); },
     "00:00.000", "Morwick.exe#256/thread 312", "hangs up the dial-up connection r1"},
    {"UnlistedCallFailedByFault",
     [](TraceBuilder& t) {
       // A call without wording of its own still gets a line when it fails: its name, the error
       // and the fault mark, without the arguments.
       t.Call(kWatcher, "ReadMsgQueue", Json::array({"h70", "buffer", 536, "out", 0, "out"}), false,
              6, true);
     },
     "00:00.000", "Morwick.exe#256/thread 312",
     "ReadMsgQueue fails (error 6, invalid handle) (injected fault)"},
    {"RemovalNotice",
     [](TraceBuilder& t) {
       t.Start(kRemover, "\\Windows\\Morwick.exe");
       // The flags carry two things, the buttons in the low digit and the icon in the next one:
       // 0x40 is an OK button with the information icon. The answer 1 is OK.
       t.Event(
           kRemover, "message-box",
           {{"text",
             "\xE5\xB8\xB8\xE9\xA7\x90\xE3\x82\x92\xE8\xA7\xA3\xE9\x99\xA4\xE3\x81\x97\xE3\x81\xBE"
             "\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82"},
            {"caption", "Morwick"},
            {"flags", 0x40},
            {"answer", 1}});
     },
     "00:00.000", "Morwick.exe#264/main",
     "shows message box "
     "\"\xE5\xB8\xB8\xE9\xA7\x90\xE3\x82\x92\xE8\xA7\xA3\xE9\x99\xA4\xE3\x81\x97\xE3\x81\xBE"
     "\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82\" (caption \"Morwick\", flags 0x40: OK, information "
     "icon), answer OK"},
    {"FailureBox",
     [](TraceBuilder& t) {
       t.Event(kMain, "message-box",
               {{"text", "CreateEvent"}, {"caption", "Morwick"}, {"flags", 0x10}, {"answer", 1}});
     },
     "00:00.000", "Morwick.exe#256/main",
     "shows message box \"CreateEvent\" (caption \"Morwick\", flags 0x10: OK, stop icon), answer "
     "OK"},
    {"QuestionWithLineBreakAnsweredCancel",
     [](TraceBuilder& t) {
       // 0x21 splits into 0x20, the question icon, and 0x01, the buttons OK and Cancel. The line
       // break in the text is written as \r\n escapes; left raw, it would split the entry over two
       // lines and break the one-line-per-event form.
       t.Event(kMain, "message-box",
               {{"text", "A\r\nB?"}, {"caption", "Morwick"}, {"flags", 0x21}, {"answer", 2}});
     },
     "00:00.000", "Morwick.exe#256/main",
     "shows message box \"A\\r\\nB?\" (caption \"Morwick\", flags 0x21: OK/Cancel, question icon), "
     "answer Cancel"},
    {"MessageBoxClosed",
     [](TraceBuilder& t) {
       // A box that is closed later gets a second line, with the time and the answer of the
       // closing.
       t.At(1000).Event(kMain, "message-box-closed", {{"answer", 2}});
     },
     "00:01.000", "Morwick.exe#256/main", "message box closed: Cancel"},
    {"LedOn",
     [](TraceBuilder& t) {
       t.Event(kMain, "led", {{"led", 1}, {"state", 1}});
     },
     "00:00.000", "Morwick.exe#256/main", "LED 1 on"},
    {"LedOff",
     [](TraceBuilder& t) {
       t.At(200).Event(kMain, "led", {{"led", 1}, {"state", 0}});
     },
     "00:00.200", "Morwick.exe#256/main", "LED 1 off"},
    {"PowerIdle",
     [](TraceBuilder& t) {
       // This is the handset's report that the state has changed, worded apart from the program's
       // request for it, which begins with "asks for".
       t.Event(kHandset, "power", {{"flags", 0x00100000}, {"state", "idle"}});
     },
     "00:00.000", "handset", "power: idle: screen off (0x00100000)"},
    {"PowerOnBacklight",
     [](TraceBuilder& t) {
       t.Event(kHandset, "power", {{"flags", 0x02010000}, {"state", "on"}});
     },
     "00:00.000", "handset", "power: on, backlight on (0x02010000)"},
    {"PowerSuspend",
     [](TraceBuilder& t) {
       t.Event(kHandset, "power", {{"flags", 0x00200000}, {"state", "suspend"}});
     },
     "00:00.000", "handset", "power: suspend (0x00200000)"},
    {"TimeoutsLoaded",
     [](TraceBuilder& t) {
       // Without the dim and display stages in the event, the line ends after the two suspend
       // time-outs. TimeoutsLoadedWithStages covers the longer form.
       t.At(2500).Event(kHandset, "timeouts-loaded", {{"ac", 10}, {"batt", 10}});
     },
     "00:02.500", "handset", "power manager now uses suspend time-outs AC 10 s, battery 10 s"},
    {"Suspend", [](TraceBuilder& t) { t.At(61000).Event(kHandset, "suspend"); }, "01:01.000",
     "handset", "handset suspends"},
    {"Resume", [](TraceBuilder& t) { t.At(3662003).Event(kHandset, "resume"); }, "61:02.003",
     "handset", "handset resumes"},
    {"KeypadKeyReceived",
     [](TraceBuilder& t) {
       // The key is the high word of wParam: 0x00030001 has 3 there and 1 in the low word.
       t.Event(kPhone, "phone-message",
               {{"msg", 0x502}, {"wParam", 0x00030001}, {"lParam", 0}, {"result", 0}});
     },
     "00:00.000", "Phone.exe#300", "phone application receives keypad key 3 (0x502 0x00030001)"},
    {"KeyLockNotification",
     [](TraceBuilder& t) {
       t.Event(kPhone, "phone-message",
               {{"msg", 0x632}, {"wParam", 0x1C5}, {"lParam", 0}, {"result", 0}});
     },
     "00:00.000", "Phone.exe#300",
     "phone application receives the key-lock notification (0x632 0x1C5)"},
    {"ScreenOffHint",
     [](TraceBuilder& t) {
       t.Event(kPhone, "phone-message",
               {{"msg", 0x4406}, {"wParam", 0}, {"lParam", 0}, {"result", 0}});
     },
     "00:00.000", "Phone.exe#300", "phone application receives the screen-off hint (0x4406)"},
    {"OtherPhoneMessage",
     [](TraceBuilder& t) {
       // The same message number as a keypad key, but with 13 in the high word and a nonzero
       // lParam. It is not called a key and is shown with its raw parameters instead.
       t.Event(kPhone, "phone-message",
               {{"msg", 0x502}, {"wParam", 0x000D0001}, {"lParam", 7}, {"result", 0}});
     },
     "00:00.000", "Phone.exe#300",
     "phone application receives message 0x502 (wParam 0xD0001, lParam 0x7)"},
    {"NegativeLParamAsItsWord",
     [](TraceBuilder& t) {
       // The trace holds lParam as a signed number. It is printed as the 32-bit word the program
       // saw, so -2 becomes 0xFFFFFFFE and not a longer or negative number.
       t.Event(kPhone, "phone-message",
               {{"msg", 0x400}, {"wParam", 1}, {"lParam", -2}, {"result", 0}});
     },
     "00:00.000", "Phone.exe#300",
     "phone application receives message 0x400 (wParam 0x1, lParam 0xFFFFFFFE)"},
    {"KeypadKeyDropped",
     [](TraceBuilder& t) {
       // A null ownResult, beside a result of 0, is what makes this "dropped". NoiseLeavesNoLine
       // has a dispatch whose ownResult is 0, and that one adds no line.
       t.Event(kOnPhone, "phone-dispatch",
               {{"msg", 0x502},
                {"wParam", 0x000C0001},
                {"lParam", 0},
                {"result", 0},
                {"ownResult", nullptr}});
     },
     "00:00.000", "Morwick.exe#256 on Phone.exe thread 304",
     "keypad key 12 (0x502 0x000C0001) dropped"},
    {"WlanOff",
     [](TraceBuilder& t) {
       t.Event(kHandset, "wlan-power", {{"on", false}});
     },
     "00:00.000", "handset", "wireless LAN powered off"},
    {"WlanOn",
     [](TraceBuilder& t) {
       t.Event(kHandset, "wlan-power", {{"on", true}});
     },
     "00:00.000", "handset", "wireless LAN powered on"},
    {"DialUpHangUpEvent", [](TraceBuilder& t) { t.Event(kHandset, "dialup-hangup"); }, "00:00.000",
     "handset", "dial-up link hung up"},
    {"ClockShown",
     [](TraceBuilder& t) {
       t.Event(kHandset, "clock", {{"shown", true}});
     },
     "00:00.000", "handset", "clock application appears"},
    {"ClockEnded",
     [](TraceBuilder& t) {
       t.Event(kHandset, "clock", {{"shown", false}});
     },
     "00:00.000", "handset", "clock application ends"},
    {"Defect",
     [](TraceBuilder& t) {
       // The call in which the defect was noticed is put in brackets after its description.
       t.At(300).Event(kMain, "defect",
                       {{"what", "handle h70 closed twice"}, {"call", "CloseHandle"}});
     },
     "00:00.300", "Morwick.exe#256/main", "DEFECT: handle h70 closed twice (in CloseHandle)"},
    {"QueueFull",
     [](TraceBuilder& t) {
       t.Event(kHandset, "queue-full", {{"queue", "h70"}});
     },
     "00:00.000", "handset", "message queue full: a message is lost (queue \"h70\")"},
    {"WindowOpens",
     [](TraceBuilder& t) {
       t.Event(kPhone, "window",
               {{"window", "w1"}, {"class", "AfxFrameOrView80su"}, {"title", "x"}, {"open", true}});
     },
     "00:00.000", "Phone.exe#300", "window w1 opens (class \"AfxFrameOrView80su\", title \"x\")"},
    {"WindowCloses",
     [](TraceBuilder& t) {
       // The event has no title here, and the line leaves that part out instead of showing an
       // empty one.
       t.Event(kPhone, "window",
               {{"window", "w1"}, {"class", "AfxFrameOrView80su"}, {"open", false}});
     },
     "00:00.000", "Phone.exe#300", "window w1 closes (class \"AfxFrameOrView80su\")"},
    {"BacklightDimmed",
     [](TraceBuilder& t) {
       t.At(15000).Event(kHandset, "power", {{"flags", 0x01000000}, {"state", "useridle"}});
     },
     "00:15.000", "handset", "power: user idle: backlight dimmed (0x01000000)"},
    {"TimeoutsLoadedWithStages",
     [](TraceBuilder& t) {
       // Two of the four stages are present, both for battery. The ones for AC are missing from
       // the event, so the words do not mention them.
       t.Event(kHandset, "timeouts-loaded",
               {{"ac", 600}, {"batt", 300}, {"battUserIdle", 15}, {"battSystemIdle", 30}});
     },
     "00:00.000", "handset",
     "power manager now uses suspend time-outs AC 600 s, battery 300 s, dim battery 15 s, "
     "display off battery 30 s"},
    {"RadioSwitchedThroughTheRegistry",
     [](TraceBuilder& t) {
       t.Event(kHandset, "wlan-radio", {{"on", true}, {"cause", "registry"}});
     },
     "00:00.000", "handset", "wireless LAN radio on (state value in the registry)"},
    {"UnknownEventByItsFields",
     [](TraceBuilder& t) {
       // An event kind without wording of its own is printed by its name and fields, so that a new
       // kind shows up in the timeline instead of vanishing.
       t.Event(kHandset, "battery", {{"level", 3}});
     },
     "00:00.000", "handset", "battery (level 3)"},
};

INSTANTIATE_TEST_SUITE_P(Kinds, TimelineWords, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // GoogleTest requires these names to be unique and to consist of
                           // letters, digits and underscores, which binds the first field of each
                           // case.
                           return std::string(info.param.name);
                         });

// What the scenario's step line already says is not said again.
TEST(Timeline, TheEstimatesDeviceEventsAddNoLine) {
  TraceBuilder quiet = Base();
  TraceBuilder busy = Base();
  // The whole output is compared, summary included, so these events must not change a figure there
  // either.
  busy.Event(kHandset, "dialup", {{"up", true}, {"connection", "ras1"}});
  busy.Event(kHandset, "traffic", {{"link", "wifi"}, {"sent", 15}, {"received", 15}});
  busy.Event(kHandset, "key-lock", {{"locked", true}});
  EXPECT_EQ(RenderTimeline(busy.Lines()), RenderTimeline(quiet.Lines()));
}

TEST(Timeline, ScenarioStepsStandOutWithoutActor) {
  TraceBuilder trace = Base();
  trace.At(5000).Event(kHandset, "step", {{"line", 12}, {"text", "5 lock"}});
  trace.At(6000).Event(kHandset, "step-ignored",
                       {{"step", "key 3"}, {"reason", "no phone application"}});
  auto lines = SplitLines(RenderTimeline(trace.Lines()));
  // A whole line is looked for, which also pins the layout: the dashes stand where other lines
  // have their actor, straight after the time and its two spaces.
  EXPECT_NE(std::find(lines.begin(), lines.end(), "00:05.000  ── scenario: 5 lock"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "00:06.000  ── scenario step not taken: key 3 (no phone application)"),
            lines.end());
}

// Lines a reader does not care about leave no line; each would otherwise repeat or drown the story.
TEST(Timeline, NoiseLeavesNoLine) {
  TraceBuilder quiet = Base();
  TraceBuilder noisy = Base();
  // Many of these have a counterpart that does leave a line: the event has no name, the close and
  // the registry read succeed, the wait times out with 258, the window is not found, and the index
  // -21 is not the window procedure.
  noisy.Call(kMain, "GetTickCount", Json::array(), 1000)
      .Call(kMain, "GetLastError", Json::array(), 183)
      .Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, nullptr}), "h64")
      .Call(kMain, "CloseHandle", Json::array({"h64"}), true)
      .Call(kMain, "WaitForSingleObject", Json::array({"h64", 1000}), 258)
      .Call(kMain, "RegistryGetDWORD",
            Json::array({HKEY_CURRENT_USER,
                         "Software\\Corvane\\PhoneStatus",
                         "Status0",
                         "out",
                         {{"value", 1}}}),
            0)
      .Call(kMain, "FindWindowW", Json::array({"AfxFrameOrView80su", "x"}), nullptr)
      .Call(kMain, "LocalAlloc", Json::array({0x40, 536}), "m1")
      .Call(kMain, "SetWindowLongW", Json::array({"w3", -21, 5}), 0)
      .Event(
          kOnPhone, "phone-dispatch",
          {{"msg", 0x502}, {"wParam", 0x00030001}, {"lParam", 0}, {"result", 0}, {"ownResult", 0}})
      .Event(kMain, "thread-exit", {{"thread", 260}, {"code", 1}});
  // The comparison stops before the summary, because the noisy trace adds an allocation and a wait
  // and the figures there may rightly differ.
  auto body = [](const std::string& timeline) {
    return timeline.substr(0, timeline.find("\n── summary"));
  };
  EXPECT_EQ(body(RenderTimeline(noisy.Lines())), body(RenderTimeline(quiet.Lines())));
}

TEST(Timeline, ActorColumnIsAlignedSoTheWordsStartInOneColumn) {
  TraceBuilder trace = Base();
  trace.Event(kHandset, "suspend")
      .Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, 0x00100000, 0}), 0);
  auto lines = SplitLines(RenderTimeline(trace.Lines()));
  std::string onPhone =
      "00:00.000  Morwick.exe#256 on Phone.exe thread 304  asks for screen off (0x00100000)";
  // The 18 is the 11 characters before the actor plus the 7 of "handset". The long actor has 39
  // characters, so "asks" starts at 11 + 39 + 2 = 52, and the short one needs 52 - 18 = 34 spaces.
  std::string handset =
      "00:00.000  handset" + std::string(onPhone.find("asks") - 18, ' ') + "handset suspends";
  EXPECT_NE(std::find(lines.begin(), lines.end(), onPhone), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), handset), lines.end());
}

TEST(Timeline, TimeFormat) {
  // Minutes have at least two digits and do not roll over into hours: 3662003 ms is 61 minutes, 2
  // seconds and 3 milliseconds, and a full day is 1440 minutes.
  const std::pair<std::uint64_t, const char*> cases[] = {
      {0, "00:00.000"},     {12345, "00:12.345"},   {59999, "00:59.999"},
      {60000, "01:00.000"}, {3662003, "61:02.003"}, {86400000, "1440:00.000"},
  };
  for (const auto& [ms, text] : cases) EXPECT_EQ(FormatTime(ms), text) << ms;
}

// One residency of an hour with a ten-second lock: wake-ups inside the lock, and the watcher's
// wake-up by the unlock itself, do not count as unlocked; the lock's one-second polls that timed
// out are counted; the remover's opening of the stop event is no lock.
TEST(TimelineSummary, ResidentProcessFigures) {
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe", "/klsuspend");
  // The name matters: the later wait on this handle h64 is what marks the start of residency.
  t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
  t.Event(kPhone, "phone-message", {{"msg", 1}, {"wParam", 0}, {"lParam", 0}, {"result", 0}});
  t.Call(kMain, "LocalAlloc", Json::array({0x40, 16}), "m1");
  // This one fails with a null result, so the three allocations count as two.
  t.Call(kMain, "LocalAlloc", Json::array({0x40, 16}), nullptr, 8);
  t.Call(kMain, "LocalAlloc", Json::array({0x40, 16}), "m2");
  t.Call(kMain, "GetWindowLongW", Json::array({"w3", -4}), "proc:Phone.exe");
  t.At(1000).Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}),
                  "proc:Phone.exe");
  t.Call(kMain, "Sleep", Json::array({200}), nullptr);
  // The line is stamped with the moment the wait began, 1200 ms, and that is where residency
  // starts. Its return is one of the eight wake-ups of the process, but not one while unlocked.
  t.At(1200).Call(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}),
                  0);  // back at removal
  // The lock: the stop event created on the phone thread, a watcher polling once a second.
  t.At(10000).Call(kOnPhone, "CreateEventW",
                   Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h66");
  t.Call(kOnPhone, "WaitForSingleObject", Json::array({"h67", 1000}), 258);
  t.Event(kWatcher, "thread-start", {{"thread", kWatcher.tid}});
  // The result 1 is the index of h66 in the list, the stop event. This wake-up belongs to the lock
  // and is in the process total, but not among the three polls.
  t.Call(kWatcher, "WaitForMultipleObjects", Json::array({2, {"h69", "h66"}, 0, 0xFFFFFFFFu}), 1);
  t.At(11000).Call(kOnPhone, "WaitForSingleObject", Json::array({"h67", 1000}), 258);
  t.At(12000).Call(kOnPhone, "WaitForSingleObject", Json::array({"h67", 1000}), 258);
  // With a time-out of 0 the thread does not sleep, so this adds neither a poll nor a wake-up,
  // although it returns 258 like the others.
  t.At(13000).Call(kOnPhone, "WaitForSingleObject", Json::array({"h67", 0}),
                   258);  // a look, no wait
  t.At(20000).Call(kOnPhone, "EventModify", Json::array({"h66", 3}), true);
  t.Event(kWatcher, "thread-exit", {{"thread", kWatcher.tid}, {"code", 0}});  // woken by the unlock
  // This pause falls between the setting of the stop event and the end of the lock at 20100. It is
  // in the process total, but is neither a poll nor a wake-up while unlocked.
  t.Call(kOnPhone, "Sleep", Json::array({100}), nullptr);
  t.At(20100).Call(kOnPhone, "CloseHandle", Json::array({"h66"}), true);
  t.Call(kOnPhone, "SetSystemPowerState", Json::array({nullptr, 0x02010000, 0}), 0);  // the end
  // Unlocked: the window procedure pauses, a wake-up that the figure must show.
  t.At(30000).Call(kOnPhone, "Sleep", Json::array({50}), nullptr);
  t.At(30050).Call(kOnPhone, "GetTickCount", Json::array(), 30050);
  // A remover opens the stop event on its own main thread and sets it: no new lock.
  t.At(3600000).Start(kRemover, "\\Windows\\Morwick.exe");
  t.Call(kRemover, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h71", 183);
  t.Call(kRemover, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}),
         "h70", 183);
  t.Call(kRemover, "EventModify", Json::array({"h70", 3}), true);
  t.At(3601000).Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Phone.exe"}),
                     "proc:Morwick.exe");
  t.Event(kResidentProcess, "process-exit", {{"code", 1}, {"openHandles", 1}});
  t.Event(kMain, "defect", {{"what", "something"}});

  std::string timeline = RenderTimeline(t.Lines());
  // If the summary heading were missing, find would give npos and substr would throw, which fails
  // the test at this point.
  std::string summary = timeline.substr(timeline.find("── summary"));
  // The eight wake-ups are the sleeps at 1000, 20000 and 30000, the main thread's wait, the
  // watcher's wait and the three polls. Residency lasts 3601000 - 1200 = 3599800 ms; less the
  // lock's 10100 ms that leaves 3589700 ms, or 59:49.700, and one wake-up in that time rounds to
  // 1.0 per hour.
  EXPECT_NE(
      summary.find("Morwick.exe#256: \\Windows\\Morwick.exe /klsuspend\n"
                   "  exit code 1 at 60:01.000, 1 handle open at exit\n"
                   "  heap allocations: 2\n"
                   "  wake-ups: 8\n"
                   "  resident from 00:01.200 to 60:01.000 (removal): 1 wake-up while unlocked in "
                   "59:49.700, 1.0 per hour\n"
                   "  lock 1 from 00:10.000 to 00:20.100 (unlock): 3 polls\n"
                   "Morwick.exe#264: \\Windows\\Morwick.exe\n"
                   "  still running at the end of the run\n"),
      std::string::npos)
      << summary;
  EXPECT_NE(summary.find("defects: 1\n"), std::string::npos) << summary;
}

TEST(TimelineSummary, LockStillInForceAtTheEndIsSaidSo) {
  TraceBuilder t = Base();
  t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
  t.Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}), "proc:Phone.exe");
  // A wait that has not returned by the end of the trace: it starts residency, but is no wake-up.
  t.Pending(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}));
  t.At(5000).Call(kOnPhone, "CreateEventW",
                  Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h66");
  // Any late line would do: it moves the end of the run to 9000 ms, which then closes both the
  // lock and the residency.
  t.At(9000).Event(kHandset, "suspend");
  std::string timeline = RenderTimeline(t.Lines());
  EXPECT_NE(timeline.find("  lock 1 from 00:05.000 to 00:09.000 (end of run): 0 polls\n"),
            std::string::npos)
      << timeline;
  // The unlocked time is the 9000 ms of residency less the 4000 ms of the lock, so 5 seconds.
  EXPECT_NE(timeline.find(
                "  resident from 00:00.000 to 00:09.000 (end of run): 0 wake-ups while unlocked in "
                "00:05.000, 0.0 per hour\n"),
            std::string::npos)
      << timeline;
}

// A lock path that looks again before it has a stop event of its own (20 ms pauses while an
// earlier watcher ends) is in its lock: its pauses are the lock's polls, not wake-ups while
// unlocked. A pause of the notification before it, already delivered, is still unlocked.
TEST(TimelineSummary, TheLockPathsLooksAreTheLocksPolls) {
  TraceBuilder t = Base();
  t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
  t.Call(kMain, "SetWindowLongW", Json::array({"w3", -4, "proc:Morwick.exe"}), "proc:Phone.exe");
  t.Pending(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}));
  // The phone-message line at 4020 shows that the notification in which this pause fell is
  // finished. The pause therefore stays a wake-up while unlocked, even though a lock follows soon
  // after.
  t.At(4000).Call(kOnPhone, "Sleep", Json::array({20}), nullptr);
  t.At(4020).Event(kPhone, "phone-message",
                   {{"msg", 1}, {"wParam", 0}, {"lParam", 0}, {"result", 0}});
  t.At(5000).Call(kOnPhone, "Sleep", Json::array({20}), nullptr);
  // Error 183 says that the event of the earlier watcher still exists, so this is no start of a
  // lock; the handle is closed again and the path pauses once more.
  t.At(5020).Call(kOnPhone, "CreateEventW",
                  Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h66", 183);
  t.Call(kOnPhone, "CloseHandle", Json::array({"h66"}), true);
  t.Call(kOnPhone, "Sleep", Json::array({20}), nullptr);
  // No error this time, so the event is new and the lock starts here, at 5040. The two pauses at
  // 5000 and 5020 are credited to it as polls although they came before.
  t.At(5040).Call(kOnPhone, "CreateEventW",
                  Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}), "h68");
  t.At(9000).Event(kHandset, "suspend");
  std::string timeline = RenderTimeline(t.Lines());
  // Unlocked time runs from 0 to 5040 ms. One wake-up in 5.04 seconds is 3600 / 5.04 = 714.3 per
  // hour.
  EXPECT_NE(timeline.find(
                "  resident from 00:00.000 to 00:09.000 (end of run): 1 wake-up while unlocked in "
                "00:05.040, 714.3 per hour\n"),
            std::string::npos)
      << timeline;
  EXPECT_NE(timeline.find("  lock 1 from 00:05.040 to 00:09.000 (end of run): 2 polls\n"),
            std::string::npos)
      << timeline;
}

// Residency is the resident main thread's wait on the remove event: the start-up before it (a
// wait for the finder thread, the LED blinks) is no wake-up of a resident instance, an instance
// without a procedure to install is resident all the same, and a remover that makes the stop
// event because none existed is neither resident nor locked.
TEST(TimelineSummary, ResidencyIsTheWaitOnTheRemoveEvent) {
  TraceBuilder t;
  t.At(0).Start(kMain, "\\Windows\\Morwick.exe", "/notify");
  t.Call(kMain, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h64");
  // A wait without a time-out on the main thread, but on h68 and not on the remove event's h64, so
  // residency does not start here.
  t.Call(kMain, "WaitForSingleObject", Json::array({"h68", 0xFFFFFFFFu}), 0);  // the finder
  t.At(2000).Call(kMain, "GetWindowLongW", Json::array({"w3", -4}), 0);        // no procedure
  t.Call(kMain, "Sleep", Json::array({200}), nullptr);
  t.At(2200).Call(kMain, "Sleep", Json::array({200}), nullptr);
  // Residency starts here, at 2400. The three wake-ups before it and the return of this wait make
  // up the four of the process.
  t.At(2400).Call(kMain, "WaitForSingleObject", Json::array({"h64", 0xFFFFFFFFu}), 0);
  t.At(7200000).Start(kRemover, "\\Windows\\Morwick.exe");
  t.Call(kRemover, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemoveEvent"}), "h72", 183);
  t.Call(kRemover, "EventModify", Json::array({"h72", 3}), true);
  // No error 183, so the remover really creates the event. It does so on its own main thread and
  // not on the phone's, and the expected summary shows no lock for it.
  t.Call(kRemover, "CreateEventW", Json::array({nullptr, 0, 0, "MorwickRemovePowerNofityEvent"}),
         "h76");
  t.Call(kRemover, "CloseHandle", Json::array({"h76"}), true);
  t.Call(kMain, "CloseHandle", Json::array({"h64"}), true);
  t.Event(kResidentProcess, "process-exit", {{"code", 1}, {"openHandles", 0}});
  // The return from the message box is the remover's single wake-up.
  t.Call(kRemover, "MessageBoxW", Json::array({nullptr, "removed", "Morwick", 0x40}), 1);
  t.At(7201000).Event(Actor{kRemover.pid, kRemover.proc, 0}, "process-exit",
                      {{"code", 1}, {"openHandles", 0}});

  std::string timeline = RenderTimeline(t.Lines());
  std::string summary = timeline.substr(timeline.find("── summary"));
  // From 2400 to 7200000 ms are 7197600 ms, or 119:57.600. The text is matched in one piece, so
  // the "defects" line straight after the remover's wake-ups also proves that it has no residency
  // or lock line.
  EXPECT_NE(summary.find("  wake-ups: 4\n"
                         "  resident from 00:02.400 to 120:00.000 (removal): 0 wake-ups while "
                         "unlocked in 119:57.600, 0.0 per hour\n"
                         "Morwick.exe#264: \\Windows\\Morwick.exe\n"
                         "  exit code 1 at 120:01.000, 0 handles open at exit\n"
                         "  heap allocations: 0\n"
                         "  wake-ups: 1\n"
                         "defects: 0\n"),
            std::string::npos)
      << summary;
}

// The demonstration as the tool runs it: its resident instances sleep while unlocked, the lock
// ends with the unlock's wake request and the wake watcher winding down after it is no wake-up
// while unlocked, its remover is no lock, and the handles of the instance that outlives the run
// are counted at its end.
TEST(TimelineSummary, DemonstrationRun) {
  std::string text(morwick::tool::DemoScenarioText());
  auto run = testing_support::RunScenarioText(text);
  std::string timeline = RenderTimeline(run->trace().Lines());
  std::string summary = timeline.substr(timeline.find("── summary"));
  // Residency lasts from 5.6 s to 80 s, so 74.4 s; the lock takes 62 s of that and leaves the 12.4
  // s. As the text is matched in one piece, process 312 is shown to have no residency or lock line
  // before 320 begins.
  EXPECT_NE(summary.find("  resident from 00:05.600 to 01:20.000 (removal): 0 wake-ups while "
                         "unlocked in 00:12.400, 0.0 per hour\n"
                         "  lock 1 from 00:10.000 to 01:12.000 (unlock): 0 polls\n"
                         "Morwick.exe#312: \\Windows\\Morwick.exe\n"
                         "  exit code 1 at 01:21.000, 0 handles open at exit\n"
                         "  heap allocations: 0\n"
                         "  wake-ups: 1\n"
                         "Morwick.exe#320: "),
            std::string::npos)
      << summary;
  // The instance still resident at the end holds its remove event.
  EXPECT_NE(summary.find("Morwick.exe#320: \\Windows\\Morwick.exe /notify\n"
                         "  still running at the end of the run, 1 handle open\n"
                         "  heap allocations: 0\n"
                         "  wake-ups: 4\n"
                         "  resident from 01:25.800 to 03:12.500 (end of run): 0 wake-ups while "
                         "unlocked in 01:46.700, 0.0 per hour\n"),
            std::string::npos)
      << summary;
}

// A small program run on a real handset: the renderer reads the trace the simulator writes.
TEST(Timeline, RendersARealRun) {
  sim::Handset hs;
  testing_support::StartBody(hs, [](const std::u16string&) {
    // The first handle of the run, expected as h64 below. It is left open on purpose, to be the
    // one handle still open at the exit.
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"MorwickRemoveEvent");
    HLOCAL block = LocalAlloc(LPTR, 32);
    auto worker = [](LPVOID) -> DWORD {
      // The worker ends after this sleep, which gives its exit line the time 00:00.050 in the
      // simulator's clock.
      Sleep(50);
      return 7;
    };
    HANDLE thread = CreateThread(nullptr, 0, worker, nullptr, 0, nullptr);
    // Together with the worker's sleep this makes the two wake-ups expected at the end.
    WaitForSingleObject(thread, INFINITE);
    RegistrySetDWORD(HKEY_LOCAL_MACHINE, u"System\\CurrentControlSet\\Control\\Power\\Timeouts",
                     u"ACSuspendTimeout", 10);
    EventModify(e, EVENT_SET);
    // The block is freed, yet the summary still says one allocation, since it counts the
    // successful calls and not what is still held.
    LocalFree(block);
    CloseHandle(thread);
    return 0;
  });
  hs.RunUntilQuiet();
  std::string timeline = RenderTimeline(hs.trace().Lines());
  auto main = FindRow(timeline, "creates event MorwickRemoveEvent (h64)");
  ASSERT_TRUE(main) << timeline;
  EXPECT_EQ(main->who, "Test.exe#256/main");
  // The program has no command line, and as FindRow matches the end of the line, this also checks
  // that nothing follows the path.
  EXPECT_TRUE(FindRow(timeline, "process starts: \\Windows\\Test.exe")) << timeline;
  EXPECT_TRUE(FindRow(timeline, "sets MorwickRemoveEvent")) << timeline;
  auto exit = FindRow(timeline, "thread ends with exit code 7");
  ASSERT_TRUE(exit) << timeline;
  EXPECT_EQ(exit->time, "00:00.050");
  EXPECT_TRUE(FindRow(
      timeline, "process ends with exit code 0, 1 handle still open (closed by the platform)"))
      << timeline;
  EXPECT_NE(timeline.find("  heap allocations: 1\n  wake-ups: 2\n"), std::string::npos) << timeline;
}

}  // namespace
