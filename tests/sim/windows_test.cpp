// The window manager: lookups, procedures and whose code they are, delivery, gone windows.
#include "sim/windows/windows.h"

#include <gtest/gtest.h>

#include <climits>
#include <map>
#include <vector>

#include "platform/kernel.h"
#include "platform/registry.h"
#include "platform/window.h"
#include "sim/handset.h"
#include "sim/phone/phone_app.h"
#include "sim/registry/registry.h"
#include "support/test_program.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::DefectTexts;
using testing_support::Events;
using testing_support::StartBody;

// One call of a test procedure. `tid` tells which thread ran it and `records` which process's data
// was in force, so a test can check the two separately. `tag` is 0 for `Echo` and the template
// argument for `Subclass`.
struct Seen {
  int tag;
  DWORD tid;
  void* records;
  HWND window;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
};

// What the test procedures see, kept per handset so that nothing is process-wide.
struct Board : sim::Family {
  explicit Board(sim::Handset&) {}
  std::map<void*, WNDPROC> saved;  // by the records of the process that saved it
  std::vector<Seen> seen;
  // Zero means no hold, so message 0 itself can't be held.
  UINT holdMessage = 0;  // a procedure holds the thread on this message
  DWORD holdMs = 0;
  LRESULT echoResult = 0;
};

// Finds the board through the running simulated thread, so it works only inside a program body or
// a window procedure. Test code outside the simulation uses `hs.Get<Board>()` instead.
Board& BoardHere() {
  return sim::Handset::Current()->handset->Get<Board>();
}

void Note(int tag, HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  BoardHere().seen.push_back(Seen{tag, sim::Handset::Current()->id, CurrentProcessRecords(), window,
                                  message, wParam, lParam});
}

// A replacement procedure that passes everything on to the procedure its process saved; it
// finds that procedure through the records in force, so wrong records lose the message.
template <int Tag>
LRESULT Subclass(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // Noted before the hold and before forwarding, so nested procedures appear in `seen` outermost
  // first, and a held message is listed while it is still being held.
  Note(Tag, window, message, wParam, lParam);
  auto& board = BoardHere();
  // Sleeps on whichever thread runs the procedure. For a message delivered to the phone window
  // that is the phone thread, so later messages stay in its queue for `holdMs`.
  if (board.holdMessage != 0 && message == board.holdMessage) Sleep(board.holdMs);
  auto it = board.saved.find(CurrentProcessRecords());
  // No saved procedure under these records: the message stops here, and a test notices because no
  // "phone-message" event follows.
  if (it == board.saved.end()) return -1;
  return CallWindowProcW(it->second, window, message, wParam, lParam);
}

// Ends the chain: it forwards nothing and answers with `echoResult`, so a test can tell its result
// from that of the phone's own procedure.
LRESULT Echo(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  Note(0, window, message, wParam, lParam);
  return BoardHere().echoResult;
}

LONG_PTR AsLong(WNDPROC proc) {
  return reinterpret_cast<LONG_PTR>(proc);
}

// A program that subclasses the phone window, stays `residentMs`, then (with `restore`) puts
// the saved procedure back, and ends.
sim::Process* StartSubclasser(sim::Handset& hs, WNDPROC proc, DWORD residentMs, bool restore,
                              const std::u16string& path = u"\\Windows\\Test.exe") {
  return StartBody(
      hs,
      [proc, residentMs, restore](const std::u16string&) {
        HWND phone = FindWindowW(sim::kPhoneWindowClass, sim::kPhoneWindowTitle);
        auto saved = reinterpret_cast<WNDPROC>(GetWindowLongW(phone, GWL_WNDPROC));
        // Saved before the new procedure is installed. From the next line on the phone thread may
        // run `proc`, which looks this entry up and returns -1 if it is missing.
        BoardHere().saved[CurrentProcessRecords()] = saved;
        SetWindowLongW(phone, GWL_WNDPROC, AsLong(proc));
        // The process has to stay alive while its procedure is installed, because the procedure
        // counts as this process's code and is refused once the process has ended.
        Sleep(residentMs);
        // Without this step the window goes on pointing at code of a process that has ended, which
        // the tests passing `restore` as false rely on.
        if (restore) SetWindowLongW(phone, GWL_WNDPROC, AsLong(saved));
        return 0;
      },
      path);
}

// Needs a started phone, since it reads the first thread of the phone's process.
DWORD PhoneThreadId(sim::PhoneApp& phone) {
  return phone.process()->threads.front()->id;
}

TEST(Windows, FindWindowComparesClassAndTitleExactly) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  auto& windows = hs.Get<sim::Windows>();
  phone.Start();
  HWND other = windows.OpenAppWindow(u"Other");
  HWND empty = windows.OpenAppWindow(u"");
  HWND phoneWindow = phone.Window();
  struct Case {
    const char16_t* className;
    const char16_t* title;
    HWND expected;
  };
  // A null class or title matches anything, while an empty string is compared like any other. So
  // class "" finds only the window opened with an empty class, and title "" doesn't find the phone
  // window, but does find "Other", whose title is empty.
  const Case cases[] = {
      {sim::kPhoneWindowClass, sim::kPhoneWindowTitle, phoneWindow},
      {sim::kPhoneWindowClass, nullptr, phoneWindow},
      {nullptr, sim::kPhoneWindowTitle, phoneWindow},
      {sim::kPhoneWindowClass, u"\u96FB\u8A71", nullptr},            // without the trailing space
      {u"afxframeorview80su", sim::kPhoneWindowTitle, phoneWindow},  // case does not matter
      {u"OTHER", nullptr, other},
      {sim::kPhoneWindowClass, u"", nullptr},
      {u"Other", u"", other},
      {u"Other", nullptr, other},
      {u"", nullptr, empty},
      {u"", u"", empty},
      {u"Missing", nullptr, nullptr},
  };
  std::vector<HWND> found;
  // The lookups run inside a program so that they are traced as calls. Results are collected there
  // and compared after the run, where a failed assertion can end the test.
  StartBody(hs, [&](const std::u16string&) {
    for (const auto& c : cases) found.push_back(FindWindowW(c.className, c.title));
    return 0;
  });
  hs.RunUntilQuiet();
  ASSERT_EQ(found.size(), std::size(cases));
  for (std::size_t i = 0; i < found.size(); ++i)
    EXPECT_EQ(found[i], cases[i].expected) << "case " << i;
  auto lookups = Calls(hs, "FindWindowW");
  ASSERT_EQ(lookups.size(), std::size(cases));
  // The trace shows a window handle as a label, "w1" for the phone window here, and a failed
  // lookup as null.
  EXPECT_EQ(lookups[0].ret, "w1");
  EXPECT_EQ(lookups[0].args[1], "\u96FB\u8A71 ");
  // Case 3 is the title without its trailing space.
  EXPECT_EQ(lookups[3].ret, nullptr);
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(Windows, AppWindowsOpenCloseAndNeverReuseTheirHandles) {
  sim::Handset hs;
  auto& windows = hs.Get<sim::Windows>();
  HWND first = windows.OpenAppWindow(u"Navi");
  ASSERT_NE(first, nullptr);
  // A second open of a class that is still open returns null and leaves the first window in place.
  EXPECT_EQ(windows.OpenAppWindow(u"Navi"), nullptr) << "one window per class from the driver";
  EXPECT_TRUE(windows.CloseAppWindow(u"Navi"));
  EXPECT_FALSE(windows.CloseAppWindow(u"Navi"));
  hs.RunReady();
  EXPECT_EQ(windows.Find(u"Navi", nullptr), nullptr);
  HWND second = windows.OpenAppWindow(u"Navi");
  EXPECT_NE(second, first);
  EXPECT_EQ(windows.Find(u"Navi", u""), second);
  // The old handle stays dead although a window of the same class exists again. A program that
  // kept it therefore can't reach the new window by accident.
  EXPECT_EQ(windows.Alive(first), nullptr);

  // The refused open and the refused close are each recorded as an ignored step, in the order they
  // were made.
  auto ignored = Events(hs, "step-ignored");
  ASSERT_EQ(ignored.size(), 2u);
  EXPECT_EQ(ignored[0].fields["step"], "window \"Navi\" open");
  EXPECT_EQ(ignored[1].fields["step"], "window \"Navi\" close");
  // Only steps that took effect give a "window" event: w1 opened, w1 closed, w2 opened.
  auto shown = Events(hs, "window");
  ASSERT_EQ(shown.size(), 3u);
  EXPECT_EQ(shown[0].fields["window"], "w1");
  EXPECT_EQ(shown[0].fields["open"], true);
  EXPECT_EQ(shown[0].fields["title"], "");
  EXPECT_EQ(shown[1].fields["open"], false);
  EXPECT_EQ(shown[2].fields["window"], "w2");
}

TEST(Windows, SubclassedPhoneWindowRunsTheProgramsProcedureOnThePhoneThreadInItsRecords) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  sim::Process* program = StartSubclasser(hs, &Subclass<1>, 1000, true);
  // Gives the program time to install its procedure. Messages sent before that would go straight
  // to the phone's own procedure and never reach the board.
  hs.RunUntil(10);
  phone.Key(3);
  phone.Message(0x4406, 7, -5);
  phone.Lock();
  hs.RunUntil(20);

  struct Expected {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
  };
  // A key arrives as 0x502 with the key in the high word of `wParam` and 1 in the low word, so
  // `Key(3)` gives 0x00030001. `Message` passes its numbers through, including the negative
  // `lParam`, and `Lock` arrives as 0x632.
  const Expected expected[] = {{0x502, 0x00030001, 0}, {0x4406, 7, -5}, {0x632, 0x1C5, 0}};
  auto& board = hs.Get<Board>();
  ASSERT_EQ(board.seen.size(), std::size(expected));
  auto messages = Events(hs, "phone-message");
  auto dispatches = Events(hs, "phone-dispatch");
  auto forwards = Calls(hs, "CallWindowProcW");
  ASSERT_EQ(messages.size(), std::size(expected));
  ASSERT_EQ(dispatches.size(), std::size(expected));
  ASSERT_EQ(forwards.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Seen& seen = board.seen[i];
    // The thread and the records differ on purpose: the window's own thread runs the procedure,
    // but with the records of the program the procedure belongs to. `Subclass` needs those records
    // to find what its program saved.
    EXPECT_EQ(seen.tid, PhoneThreadId(phone)) << i;
    EXPECT_EQ(seen.records, program->records) << i;
    EXPECT_EQ(seen.window, phone.Window()) << i;
    EXPECT_EQ(seen.message, expected[i].message) << i;
    EXPECT_EQ(seen.wParam, expected[i].wParam) << i;
    EXPECT_EQ(seen.lParam, expected[i].lParam) << i;
    // The phone application's own procedure got the message as sent, and its result came back.
    EXPECT_EQ(messages[i].fields["msg"], expected[i].message) << i;
    EXPECT_EQ(messages[i].fields["wParam"], expected[i].wParam) << i;
    EXPECT_EQ(messages[i].fields["lParam"], expected[i].lParam) << i;
    // Forwarding switches back: the same message is logged under the phone's process once its own
    // procedure runs.
    EXPECT_EQ(messages[i].pid, phone.process()->id) << i;
    // `result` is what the installed procedure returned to the dispatch and `ownResult` what the
    // phone's own procedure returned. They agree only if the subclass handed the result back
    // unchanged.
    EXPECT_EQ(dispatches[i].fields["result"], messages[i].fields["result"]) << i;
    EXPECT_EQ(dispatches[i].fields["ownResult"], messages[i].fields["result"]) << i;
    // The forwarding call is the program's, made on the phone thread, to the saved procedure.
    EXPECT_EQ(forwards[i].pid, program->id) << i;
    EXPECT_EQ(forwards[i].tid, PhoneThreadId(phone)) << i;
    EXPECT_EQ(forwards[i].args[0], "proc1") << i;
    EXPECT_EQ(forwards[i].args[1], "w1") << i;
    EXPECT_EQ(forwards[i].ret, messages[i].fields["result"]) << i;
  }
  EXPECT_EQ(
      hs.Get<sim::Registry>().Get(HKEY_CURRENT_USER, sim::kPhoneStatusKey, sim::kPhoneStatusValue),
      1u);

  // Put back and ended: the phone's own procedure takes messages itself, and it is still the
  // phone application's code, not the ended program's.
  hs.RunUntil(1100);
  ASSERT_TRUE(program->ended);
  phone.Key(1);
  hs.RunUntil(1200);
  // Still three entries: the key after the restore bypasses the program's procedure, yet it is
  // dispatched as the fourth message.
  EXPECT_EQ(board.seen.size(), std::size(expected));
  dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), std::size(expected) + 1);
  EXPECT_EQ(dispatches.back().fields["ownResult"], dispatches.back().fields["result"]);
  // Compared as a list of texts rather than a count, so a failure prints the defects themselves.
  EXPECT_EQ(DefectTexts(hs), std::vector<std::string>{});
}

TEST(Windows, MessageWaitingInTheQueueGoesToTheProcedureInstalledWhenItIsTaken) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  auto& board = hs.Get<Board>();
  // `Subclass` sleeps before it forwards, so the phone's own procedure gets this message only when
  // the hold is over.
  board.holdMessage = 0x4406;
  board.holdMs = 500;
  phone.Start();
  sim::Process* first = StartSubclasser(hs, &Subclass<1>, 5000, true, u"\\Windows\\First.exe");
  hs.RunUntil(10);
  phone.Message(0x4406, 0, 0);  // holds the phone thread until 510
  hs.RunUntil(20);
  phone.Key(2);
  hs.RunUntil(100);
  // A second program subclasses on top while the key waits in the queue.
  sim::Process* second = StartSubclasser(hs, &Subclass<2>, 5000, true, u"\\Windows\\Second.exe");
  hs.RunUntil(1000);

  // Two messages make three entries: the held one passes through tag 1 alone, the key through tag
  // 2 and then tag 1. At time 1000 both programs are still resident, so neither restore has
  // happened.
  ASSERT_EQ(board.seen.size(), 3u);
  EXPECT_EQ(board.seen[0].tag, 1);
  EXPECT_EQ(board.seen[0].message, 0x4406u);
  // The key went to the newest procedure, which passed it to the first program's procedure,
  // each running in its own program's records.
  EXPECT_EQ(board.seen[1].tag, 2);
  EXPECT_EQ(board.seen[1].records, second->records);
  EXPECT_EQ(board.seen[1].wParam, 0x00020001u);
  EXPECT_EQ(board.seen[2].tag, 1);
  EXPECT_EQ(board.seen[2].records, first->records);
  auto messages = Events(hs, "phone-message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].fields["wParam"], 0x00020001u);
  // The hold began at 10 and lasts 500 ms, so the key sent at 20 is taken at 510. The procedure is
  // chosen at that moment, not when the key was queued.
  EXPECT_EQ(messages[1].t, 510u);
  EXPECT_EQ(hs.DefectCount(), 0);
}

TEST(Windows, CallWindowProcPassesArgumentsAndResultUnchanged) {
  struct Case {
    bool phoneWindow;
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    LRESULT result;
  };
  // The values sit at the ends of the 32-bit ranges, so a sign change or truncation on the way
  // would show. A null window is passed too, since the call takes the procedure from its first
  // argument and not from the window.
  const Case cases[] = {
      {true, 0x502, 0x000C0001, 0, 0},
      {true, 0xFFFFFFFFu, 0xFFFFFFFFu, INT32_MIN, INT32_MAX},
      {false, 0, 0, -1, -1},
      {false, 0x632, 0x1C5, INT32_MAX, INT32_MIN},
  };
  // Each case gets a handset of its own, so the board and the call trace hold exactly one entry
  // and the procedure label starts again at "proc1".
  for (const auto& c : cases) {
    sim::Handset hs;
    auto& phone = hs.Get<sim::PhoneApp>();
    phone.Start();
    // Set before the program runs, because `Echo` reads it at the moment it is called.
    hs.Get<Board>().echoResult = c.result;
    HWND window = c.phoneWindow ? phone.Window() : nullptr;
    LRESULT got = 0;
    sim::Process* program = StartBody(hs, [&](const std::u16string&) {
      got = CallWindowProcW(&Echo, window, c.message, c.wParam, c.lParam);
      return 0;
    });
    hs.RunUntilQuiet();
    auto& seen = hs.Get<Board>().seen;
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].window, window);
    EXPECT_EQ(seen[0].message, c.message);
    EXPECT_EQ(seen[0].wParam, c.wParam);
    EXPECT_EQ(seen[0].lParam, c.lParam);
    EXPECT_EQ(seen[0].records, program->records)
        << "a procedure of the caller's own runs in its records";
    EXPECT_EQ(got, c.result);
    auto calls = Calls(hs, "CallWindowProcW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[0], "proc1");
    EXPECT_EQ(calls[0].args[1], c.phoneWindow ? sim::Json("w1") : sim::Json(nullptr));
    EXPECT_EQ(calls[0].args[2], c.message);
    // The arguments are traced in call order (procedure, window, message, `wParam`, `lParam`), so
    // index 4 is `lParam`.
    EXPECT_EQ(calls[0].args[4], c.lParam);
    EXPECT_EQ(calls[0].ret, c.result);
  }
}

TEST(Windows, ProcedureOfAnotherProcessRunsAsItsCodeAndNotAfterItEnded) {
  sim::Handset hs;
  sim::Process* owner = StartBody(
      hs,
      [](const std::u16string&) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Echo;
        wc.lpszClassName = u"OwnerClass";
        RegisterClassW(&wc);
        CreateWindowExW(0, u"OwnerClass", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        Sleep(100);
        return 0;
      },
      u"\\Windows\\Owner.exe");
  // Lets the owner register its class and create the window before the caller looks for it. The
  // owner then sleeps until about 100.
  hs.RunUntil(5);
  std::vector<LRESULT> results;
  sim::Process* caller = StartBody(hs, [&](const std::u16string&) {
    HWND window = FindWindowW(u"OwnerClass", nullptr);
    auto proc = reinterpret_cast<WNDPROC>(GetWindowLongW(window, GWL_WNDPROC));
    // Runs `Echo` directly on the caller's thread, so the sleeping owner doesn't have to take any
    // message, but in the owner's records because the code is the owner's.
    results.push_back(CallWindowProcW(proc, window, 0x400, 1, 2));
    // The caller started at 5 and wakes at 205, well after the owner's end. `proc` still holds the
    // old value, as a program that had cached it would.
    Sleep(200);  // the owner ends meanwhile, and its window with it
    results.push_back(CallWindowProcW(proc, window, 0x400, 1, 2));
    return 0;
  });
  hs.Get<Board>().echoResult = 77;
  hs.RunUntilQuiet();
  auto& seen = hs.Get<Board>().seen;
  // The single entry also shows that creating the window and the end of its owner don't call the
  // procedure in this simulation.
  ASSERT_EQ(seen.size(), 1u) << "the ended owner's code is not run";
  EXPECT_EQ(seen[0].records, owner->records);
  EXPECT_EQ(seen[0].tid, caller->threads.front()->id);
  // 77 is the echo from the first call. The refused second call returns 0 to the caller instead of
  // stopping it.
  EXPECT_EQ(results, (std::vector<LRESULT>{77, 0}));
  auto defects = DefectTexts(hs);
  ASSERT_EQ(defects.size(), 1u);
  EXPECT_NE(defects[0].find("code of ended process Owner.exe ran"), std::string::npos)
      << defects[0];
  auto lines = Events(hs, "defect");
  EXPECT_EQ(lines[0].fields["call"], "CallWindowProcW");
}

TEST(Windows, MessageToTheProcedureOfAnEndedProgramIsADefect) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  // Ends at 100 without restoring, so the phone window keeps the procedure of an ended program.
  sim::Process* program = StartSubclasser(hs, &Subclass<1>, 100, false);
  hs.RunUntil(200);
  ASSERT_TRUE(program->ended);
  phone.Key(4);
  hs.RunUntil(300);
  EXPECT_TRUE(hs.Get<Board>().seen.empty());
  // The message is lost. It doesn't fall back to the phone's own procedure, which is also why
  // `ownResult` is null below.
  EXPECT_TRUE(Events(hs, "phone-message").empty());
  auto defects = DefectTexts(hs);
  ASSERT_EQ(defects.size(), 1u);
  EXPECT_NE(defects[0].find("code of ended process Test.exe ran"), std::string::npos) << defects[0];
  auto dispatches = Events(hs, "phone-dispatch");
  ASSERT_EQ(dispatches.size(), 1u);
  EXPECT_EQ(dispatches[0].fields["ownResult"], nullptr);
}

// A process started by another (not by the driver) is let go once it ended and nothing reaches
// it; the phone window still reaching its procedure keeps it, so that the message is refused
// by its name.
TEST(Windows, AProcedureKeepsTheEndedProcessWhoseCodeItIs) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  // The body returns `DWORD{0}` so that the lambda's return type is `DWORD`. The program installs
  // its procedure and ends at once without restoring it.
  hs.RegisterNative(u"\\Windows\\Sub.exe", [] {
    HWND window = FindWindowW(sim::kPhoneWindowClass, sim::kPhoneWindowTitle);
    SetWindowLongW(window, GWL_WNDPROC, AsLong(&Echo));
    return DWORD{0};
  });
  StartBody(hs, [](const std::u16string&) {
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(u"\\Windows\\Sub.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, nullptr, &info))
      return 1;
    // Waits for the child to end, then closes both handles. A handle left open would be another
    // way to reach the ended process, and the test is about the window alone keeping it.
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
  });
  hs.RunUntil(100);
  // The ended child is no longer listed among the handset's processes, yet the defect below can
  // still name it.
  for (const auto& process : hs.Processes()) EXPECT_NE(process->fileName, "Sub.exe");
  phone.Key(4);
  hs.RunUntil(200);
  EXPECT_TRUE(hs.Get<Board>().seen.empty());
  auto defects = DefectTexts(hs);
  ASSERT_EQ(defects.size(), 1u);
  EXPECT_NE(defects[0].find("code of ended process Sub.exe ran"), std::string::npos) << defects[0];
}

TEST(Windows, ProgramEndingWhileItsProcedureRunsOnThePhoneThreadIsADefect) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  auto& board = hs.Get<Board>();
  board.holdMessage = 0x4406;
  board.holdMs = 500;
  phone.Start();
  // The program does restore the saved procedure at 100, but the phone thread entered
  // `Subclass<1>` at 10 and sleeps there until 510. Restoring only affects later messages, so the
  // program still ends with its code in use.
  StartSubclasser(hs, &Subclass<1>, 100, true);
  hs.RunUntil(10);
  phone.Message(0x4406, 0, 0);
  hs.RunUntilQuiet();
  auto defects = DefectTexts(hs);
  // Only the first defect is checked; the test leaves open whether more follow once the held
  // procedure wakes.
  ASSERT_FALSE(defects.empty());
  EXPECT_NE(defects[0].find("ended while thread " + std::to_string(PhoneThreadId(phone))),
            std::string::npos)
      << defects[0];
}

TEST(Windows, CallsWithAWindowThatIsGoneFailQuietly) {
  enum class How { Destroyed, PhoneExited, NeverIssued };
  for (How how : {How::Destroyed, How::PhoneExited, How::NeverIssued}) {
    sim::Handset hs;
    auto& phone = hs.Get<sim::PhoneApp>();
    // The `NeverIssued` case keeps this value; the other two overwrite it with a handle that was
    // once real.
    HWND gone = reinterpret_cast<HWND>(0x7777);
    if (how == How::PhoneExited) {
      phone.Start();
      gone = phone.Window();
      phone.Exit();
      // Lets the exit finish before the program starts, so the handle is already dead at its first
      // call.
      hs.RunReady();
      ASSERT_FALSE(phone.Running());
    }
    std::vector<std::pair<LONG_PTR, DWORD>> results;
    StartBody(hs, [&](const std::u16string&) {
      if (how == How::Destroyed) {
        WNDCLASSW wc{};
        wc.lpfnWndProc = &Echo;
        wc.lpszClassName = u"Mine";
        RegisterClassW(&wc);
        gone = CreateWindowExW(0, u"Mine", u"t", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
        DestroyWindow(gone);
      }
      // The call's value is computed before `note` is entered and the error is read straight away,
      // so each pair belongs to one call with no other call in between.
      auto note = [&](LONG_PTR value) { results.emplace_back(value, GetLastError()); };
      note(GetWindowLongW(gone, GWL_WNDPROC));
      note(SetWindowLongW(gone, GWL_WNDPROC, AsLong(&Echo)));
      note(SendMessageW(gone, 0x400, 0, 0));
      note(DestroyWindow(gone));
      // Looks for the class the window had. In the `NeverIssued` case the phone was never started,
      // so its class has no window either.
      note(reinterpret_cast<LONG_PTR>(
          FindWindowW(how == How::Destroyed ? u"Mine" : sim::kPhoneWindowClass, nullptr)));
      return 0;
    });
    hs.RunUntilQuiet();
    ASSERT_EQ(results.size(), 5u);
    // The first four calls must fail with the error set. For the lookup, the fifth, only the null
    // result is checked.
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(results[i].first, 0) << static_cast<int>(how) << " " << i;
      EXPECT_EQ(results[i].second, ERROR_INVALID_WINDOW_HANDLE)
          << static_cast<int>(how) << " " << i;
    }
    EXPECT_EQ(results[4].first, 0) << "a window that is gone is not found";
    EXPECT_EQ(hs.DefectCount(), 0) << static_cast<int>(how);
    if (how == How::Destroyed) {
      auto& seen = hs.Get<Board>().seen;
      // Both messages come from the one successful `DestroyWindow`. The later `SendMessageW` and
      // the second destroy add nothing, so no refused call reached the procedure.
      ASSERT_EQ(seen.size(), 2u);
      EXPECT_EQ(seen[0].message, sim::kWmDestroy);
      EXPECT_EQ(seen[1].message, sim::kWmNcDestroy);
    }
  }
}

TEST(Windows, OnlyTheProcedureIndexIsServedAndAProcedureIsNeverNull) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  std::vector<std::pair<LONG_PTR, DWORD>> results;
  LONG_PTR ownProc = 0;
  StartBody(hs, [&](const std::u16string&) {
    HWND window = FindWindowW(sim::kPhoneWindowClass, nullptr);
    auto note = [&](LONG_PTR value) { results.emplace_back(value, GetLastError()); };
    // The three other indexes fail alike, for reading and for writing. The null procedure is
    // refused with a different error, since there the index is right and the value is not.
    note(GetWindowLongW(window, -16));
    note(SetWindowLongW(window, -21, 5));
    note(GetWindowLongW(window, 0));
    note(SetWindowLongW(window, GWL_WNDPROC, 0));
    // Read last, after all the refused writes, to show that the phone's own procedure is still
    // installed.
    ownProc = GetWindowLongW(window, GWL_WNDPROC);
    return 0;
  });
  hs.RunUntilQuiet();
  const std::vector<std::pair<LONG_PTR, DWORD>> expected = {
      {0, 1413}, {0, 1413}, {0, 1413}, {0, ERROR_INVALID_PARAMETER}};
  EXPECT_EQ(results, expected);
  EXPECT_EQ(ownProc, AsLong(&sim::PhoneApp::OwnProc)) << "the refused calls changed nothing";
}

TEST(Windows, SendMessageCallsDirectlyOnTheOwnThreadAndWaitsAcrossThreads) {
  sim::Handset hs;
  auto& phone = hs.Get<sim::PhoneApp>();
  auto& board = hs.Get<Board>();
  board.holdMessage = 0x4406;
  board.holdMs = 500;
  board.echoResult = 42;
  phone.Start();
  // Needed only to hold the phone thread: the subclass sleeps on 0x4406 and forwards other
  // messages at once, so the sender's 0x123 meets no second hold.
  StartSubclasser(hs, &Subclass<1>, 5000, true);
  hs.RunUntil(10);
  phone.Message(0x4406, 0, 0);  // the phone thread is held until 510
  LRESULT own = 0, across = 0;
  DWORD ownTick = 0, acrossTick = 0, ownTid = 0;
  sim::Process* sender = StartBody(hs, [&](const std::u16string&) {
    WNDCLASSW wc{};
    wc.lpfnWndProc = &Echo;
    wc.lpszClassName = u"Mine";
    RegisterClassW(&wc);
    HWND mine = CreateWindowExW(0, u"Mine", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    // The window belongs to the sending thread, so `Echo` runs as a plain call and no time passes:
    // the tick is still 10.
    own = SendMessageW(mine, 0x401, 3, 4);
    ownTick = GetTickCount();
    ownTid = sim::Handset::Current()->id;
    // The phone window belongs to another thread, so this call returns only after that thread is
    // free at 510 and has handled the message.
    across = SendMessageW(FindWindowW(sim::kPhoneWindowClass, nullptr), 0x123, 5, 6);
    acrossTick = GetTickCount();
    return 0;
  });
  hs.RunUntil(1000);
  EXPECT_EQ(own, 42);
  EXPECT_EQ(ownTick, 10u);
  EXPECT_EQ(acrossTick, 510u) << "the sender waits until the phone thread took the message";
  auto messages = Events(hs, "phone-message");
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].fields["msg"], 0x123);
  EXPECT_EQ(messages[1].fields["wParam"], 5);
  // The sender gets the result of the phone's own procedure, carried back through the subclass and
  // across the threads.
  EXPECT_EQ(across, messages[1].fields["result"].get<LRESULT>());
  // The board also holds the entries of `Subclass<1>`, so the `Echo` call is picked out by tag 0.
  auto echo =
      std::find_if(board.seen.begin(), board.seen.end(), [](const Seen& s) { return s.tag == 0; });
  ASSERT_NE(echo, board.seen.end());
  EXPECT_EQ(echo->tid, ownTid);
  EXPECT_EQ(echo->records, sender->records);
  EXPECT_EQ(hs.DefectCount(), 0);
}

// Runs one schedule and returns its whole trace as text. It uses only `EXPECT` checks, because a
// fatal `ASSERT` needs a function that returns void.
std::string RunSubclassedUnderSeed(std::uint64_t seed) {
  sim::HandsetOptions options;
  options.seed = seed;
  sim::Handset hs(options);
  auto& phone = hs.Get<sim::PhoneApp>();
  phone.Start();
  StartSubclasser(hs, &Subclass<1>, 50, true);
  // Key n is sent at 5n ms, from 5 to 60. The program restores at about 50, so the tenth key falls
  // close to the restore and the last two come after it.
  for (unsigned n = 1; n <= 12; ++n) {
    hs.RunUntil(n * 5);
    phone.Key(n);
  }
  hs.RunUntilQuiet();
  for (const auto& line : Events(hs, "phone-dispatch")) {
    // Whenever the key arrived, before, during or after the subclass, it reached the phone.
    EXPECT_EQ(line.fields["ownResult"], line.fields["result"]) << "seed " << seed;
  }
  // Twelve keys give exactly twelve messages at the phone's own procedure: none lost and none
  // delivered twice.
  EXPECT_EQ(Events(hs, "phone-message").size(), 12u) << "seed " << seed;
  EXPECT_EQ(hs.DefectCount(), 0) << "seed " << seed;
  return hs.trace().ToJsonLines();
}

TEST(Windows, SeededSchedulesDeliverEveryMessageAndReplayExactly) {
  for (std::uint64_t seed = 1; seed <= 20; ++seed) {
    // Two fresh handsets with the same seed must give the same trace, so a failure seen under one
    // seed can be replayed.
    EXPECT_EQ(RunSubclassedUnderSeed(seed), RunSubclassedUnderSeed(seed)) << "seed " << seed;
  }
}

}  // namespace
