// The simulated kernel's semantics, where a fault would hide.
#include "platform/kernel.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "sim/handset.h"
#include "support/test_program.h"

namespace {

using testing_support::ProgramRun;
using testing_support::StartBody;

// Checks events, mutexes, threads, processes, handles and the trace of the simulated kernel by
// running small program bodies on a handset. A body stores return values, error codes and tick
// counts in locals of the test, which are checked once the run is over. Time is virtual, so waits
// of seconds cost nothing and tick counts can be compared exactly. Short sleeps in a body serve to
// let other threads reach their blocking calls first. The last test differs: it blocks the host
// itself and expects the whole test process to die.
struct Log {
  std::vector<std::string> lines;
};

// Both threads wait on the same event with a limit of 5000 ms. The single set at 10 ms lets one
// through, which records 1; the other runs out of time and records 0, so the sum is 1 whichever
// thread wins.
TEST(Kernel, AutoResetReleasesOneWaiterPerSet) {
  std::vector<int> woken;
  ProgramRun run([&](const std::u16string&) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"E");
    auto waiter = [](LPVOID p) -> DWORD {
      // Opens the event by name, which gives the thread a handle of its own that it can close
      // without touching the creator's.
      HANDLE own = CreateEventW(nullptr, FALSE, FALSE, u"E");
      DWORD r = WaitForSingleObject(own, 5000);
      static_cast<std::vector<int>*>(p)->push_back(r == WAIT_OBJECT_0 ? 1 : 0);
      CloseHandle(own);
      return 0;
    };
    HANDLE a = CreateThread(nullptr, 0, waiter, &woken, 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, waiter, &woken, 0, nullptr);
    // Lets both threads block first, so the set meets two waiters.
    Sleep(10);
    EventModify(e, EVENT_SET);
    HANDLE both[] = {a, b};
    // Returns only after the slower thread has timed out, so both results are in the vector before
    // the body ends.
    WaitForMultipleObjects(2, both, TRUE, INFINITE);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(e);
    return 0;
  });
  ASSERT_EQ(woken.size(), 2u);
  EXPECT_EQ(woken[0] + woken[1], 1) << "one set releases exactly one waiter";
  EXPECT_EQ(run.hs.DefectCount(), 0);
}

// One set must wake both threads, and since nothing resets the event, a later wait still finds it
// signalled.
TEST(Kernel, ManualResetReleasesEveryWaiterAndStaysSet) {
  int woken = 0;
  DWORD later = 0;
  ProgramRun run([&](const std::u16string&) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, u"M");
    auto waiter = [](LPVOID p) -> DWORD {
      HANDLE own = CreateEventW(nullptr, TRUE, FALSE, u"M");
      if (WaitForSingleObject(own, INFINITE) == WAIT_OBJECT_0) ++*static_cast<int*>(p);
      CloseHandle(own);
      return 0;
    };
    HANDLE a = CreateThread(nullptr, 0, waiter, &woken, 0, nullptr);
    HANDLE b = CreateThread(nullptr, 0, waiter, &woken, 0, nullptr);
    Sleep(1);
    EventModify(e, EVENT_SET);
    HANDLE both[] = {a, b};
    WaitForMultipleObjects(2, both, TRUE, INFINITE);
    // A timeout of 0 makes this a poll: it reports the state without blocking.
    later = WaitForSingleObject(e, 0);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(e);
    return 0;
  });
  EXPECT_EQ(woken, 2);
  EXPECT_EQ(later, WAIT_OBJECT_0);
}

// Two sets before any wait count as one. The first poll takes the signal and resets the event, so
// the second poll times out.
TEST(Kernel, PendingSetIsKeptUntilAWaitTakesItAndSetsDoNotAccumulate) {
  std::vector<DWORD> results;
  ProgramRun run([&](const std::u16string&) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    EventModify(e, EVENT_SET);
    EventModify(e, EVENT_SET);  // a set event stays set once
    results.push_back(WaitForSingleObject(e, 0));
    results.push_back(WaitForSingleObject(e, 0));
    CloseHandle(e);
    return 0;
  });
  EXPECT_EQ(results, (std::vector<DWORD>{WAIT_OBJECT_0, WAIT_TIMEOUT}));
}

TEST(Kernel, WaitAnyReportsLowestSignalledIndex) {
  DWORD result = 0;
  ProgramRun run([&](const std::u16string&) {
    HANDLE e[3];
    for (auto& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Index 2 is set before index 1, so an answer of 1 shows that position in the array decides,
    // not the order of the sets.
    EventModify(e[2], EVENT_SET);
    EventModify(e[1], EVENT_SET);
    result = WaitForMultipleObjects(3, e, FALSE, 0);
    // The first wait reset only the event it reported, so this one still finds index 2.
    DWORD second = WaitForMultipleObjects(3, e, FALSE, 0);
    EXPECT_EQ(second, 2u) << "the wait consumed only index 1";
    for (auto& h : e) CloseHandle(h);
    return 0;
  });
  EXPECT_EQ(result, 1u);
}

// The clock starts at 0. The wait on an event that nobody sets ends at 1500, the sleep of 250 ends
// at 1750, and Sleep(0) adds no time, so the last two readings are equal.
TEST(Kernel, TimeOutsAndSleepsEndAtExactVirtualTimes) {
  std::vector<std::uint64_t> times;
  DWORD waitResult = 0;
  ProgramRun run([&](const std::u16string&) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    waitResult = WaitForSingleObject(e, 1500);
    times.push_back(GetTickCount());
    Sleep(250);
    times.push_back(GetTickCount());
    Sleep(0);
    times.push_back(GetTickCount());
    CloseHandle(e);
    return 0;
  });
  EXPECT_EQ(waitResult, WAIT_TIMEOUT);
  EXPECT_EQ(times, (std::vector<std::uint64_t>{1500, 1750, 1750}));
  EXPECT_EQ(run.hs.Now(), 1750u);
}

TEST(Kernel, TickCountWrapsAt32Bits) {
  sim::HandsetOptions options;
  // 0x200 ms after this start the sum is 0x100000100, of which a 32-bit tick count keeps 0x100.
  options.tickStart = 0xFFFFFF00u;
  DWORD before = 0, after = 0;
  ProgramRun run(
      [&](const std::u16string&) {
        before = GetTickCount();
        Sleep(0x200);
        after = GetTickCount();
        return 0;
      },
      options);
  EXPECT_EQ(before, 0xFFFFFF00u);
  EXPECT_EQ(after, 0x100u);
  EXPECT_EQ(after - before, 0x200u) << "unsigned differences survive the wrap";
}

TEST(Kernel, SecondCreateOfANameOpensItWith183) {
  std::vector<DWORD> errors;
  bool same = false;
  ProgramRun run([&](const std::u16string&) {
    HANDLE a = CreateEventW(nullptr, FALSE, FALSE, u"Name");
    // The error is read right after each create, before another call can replace it; 0 means a new
    // object and 183 an existing one that was opened.
    errors.push_back(GetLastError());
    HANDLE b = CreateEventW(nullptr, FALSE, FALSE, u"Name");
    errors.push_back(GetLastError());
    // Setting through one handle and waiting through the other shows that both lead to the same
    // event.
    EventModify(b, EVENT_SET);
    same = WaitForSingleObject(a, 0) == WAIT_OBJECT_0;
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Name");  // another kind under the same name
    // Pushes 0 if the create succeeds, so a mutex made under the event's name would show as a
    // mismatch in the list below.
    errors.push_back(m == nullptr ? GetLastError() : 0);
    HANDLE m1 = CreateMutexW(nullptr, TRUE, u"Mx");
    errors.push_back(GetLastError());
    HANDLE m2 = CreateMutexW(nullptr, TRUE, u"Mx");
    errors.push_back(GetLastError());
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(m1);
    CloseHandle(m2);
    // Once every handle is closed the name is free again.
    HANDLE c = CreateEventW(nullptr, FALSE, FALSE, u"Name");
    // 0 rather than 183 shows that a new event was made and the old one went with its last handle.
    errors.push_back(GetLastError());
    CloseHandle(c);
    return 0;
  });
  EXPECT_EQ(errors, (std::vector<DWORD>{0, 183, ERROR_INVALID_HANDLE, 0, 183, 0}));
  EXPECT_TRUE(same);
}

TEST(Kernel, OwnedMutexLetsItsOwnerThroughAndHoldsOthers) {
  DWORD other = 0, own = 0;
  ProgramRun run([&](const std::u16string&) {
    HANDLE m = CreateMutexW(nullptr, TRUE, u"Owned");
    // The creator already owns the mutex, so its own wait passes at once even with a timeout of 0.
    own = WaitForSingleObject(m, 0);
    auto probe = [](LPVOID p) -> DWORD {
      HANDLE h = CreateMutexW(nullptr, FALSE, u"Owned");
      *static_cast<DWORD*>(p) = WaitForSingleObject(h, 100);
      CloseHandle(h);
      return 0;
    };
    HANDLE t = CreateThread(nullptr, 0, probe, &other, 0, nullptr);
    // The owner keeps the mutex while it waits here, so the probe can only run out its 100 ms.
    WaitForSingleObject(t, INFINITE);
    CloseHandle(t);
    CloseHandle(m);
    return 0;
  });
  EXPECT_EQ(own, WAIT_OBJECT_0);
  EXPECT_EQ(other, WAIT_TIMEOUT);
}

// A thread's code reads STILL_ACTIVE while it runs, and then either the value it returned or the
// one it gave to ExitThread.
TEST(Kernel, ThreadExitCodesByReturnAndByExitThread) {
  std::vector<DWORD> codes;
  ProgramRun run([&](const std::u16string&) {
    HANDLE byReturn = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          Sleep(10);
          return 7;
        },
        nullptr, 0, nullptr);
    HANDLE byExit = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { ExitThread(9); }, nullptr, 0, nullptr);
    DWORD code = 0;
    // This query comes before the creator has blocked, and the thread sleeps 10 ms before it
    // returns, so it cannot have finished yet.
    GetExitCodeThread(byReturn, &code);
    codes.push_back(code);
    WaitForSingleObject(byReturn, INFINITE);
    WaitForSingleObject(byExit, INFINITE);
    GetExitCodeThread(byReturn, &code);
    codes.push_back(code);
    GetExitCodeThread(byExit, &code);
    codes.push_back(code);
    CloseHandle(byReturn);
    CloseHandle(byExit);
    return 0;
  });
  EXPECT_EQ(codes, (std::vector<DWORD>{STILL_ACTIVE, 7, 9}));
}

TEST(Kernel, ProcessEndReleasesItsBlockedThreadsAndClosesItsHandles) {
  bool resumed = false;
  ProgramRun run([&](const std::u16string&) {
    CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Sleep(INFINITE);
          *static_cast<bool*>(p) = true;  // never reached: the process ends first
          return 0;
        },
        &resumed, 0, nullptr);
    // This handle and the one from CreateThread are dropped on purpose; they are the two that the
    // exit line counts.
    CreateEventW(nullptr, FALSE, FALSE, u"Left");
    // Gives the thread time to enter its endless sleep before the process ends.
    Sleep(100);
    return 5;
  });
  EXPECT_TRUE(run.quiet);
  EXPECT_TRUE(run.program->ended);
  EXPECT_EQ(run.program->exitCode, 5u);
  EXPECT_FALSE(resumed);
  // The count is 0 here but 2 in the trace line, so the trace records what was open before the
  // process end closed it.
  EXPECT_EQ(run.hs.OpenHandles(*run.program), 0u);
  const auto& last = run.hs.trace().Lines();
  auto exit = std::find_if(last.begin(), last.end(),
                           [](const sim::TraceLine& l) { return l.name == "process-exit"; });
  ASSERT_NE(exit, last.end());
  EXPECT_EQ(exit->fields["openHandles"], 2) << "the thread handle and the event";
  EXPECT_EQ(exit->fields["code"], 5);
}

// A long run keeps what can still be reached, not everything it ever made: finished threads
// go (a handle keeps one's record, without its context), and so does an ended process that a
// program started and no longer holds; the driver's own process stays listed.
TEST(Kernel, FinishedThreadsAndUnreachableProcessesAreLetGo) {
  sim::Handset hs;
  // Weak pointers watch the objects without keeping them alive, so an expired one shows that the
  // simulator has let go.
  std::vector<std::weak_ptr<sim::Thread>> threads;
  std::weak_ptr<sim::Process> started;
  hs.RegisterNative(u"\\Windows\\Short.exe", [&] {
    // The started program notes its own process from inside, as the test has no other pointer to
    // it.
    started = sim::Hold(*sim::Handset::Current()->process);
    return DWORD{5};
  });
  HANDLE kept = nullptr;
  DWORD keptCode = 0;
  auto* program = StartBody(hs, [&](const std::u16string&) {
    auto note = [](LPVOID p) -> DWORD {
      static_cast<std::vector<std::weak_ptr<sim::Thread>>*>(p)->push_back(
          sim::Hold(*sim::Handset::Current()));
      return 7;
    };
    for (int i = 0; i < 20; ++i) {
      HANDLE t = CreateThread(nullptr, 0, note, &threads, 0, nullptr);
      WaitForSingleObject(t, INFINITE);
      // One handle stays open to show the difference: the first thread's record must survive, the
      // other 19 must go.
      if (i == 0) {
        kept = t;
      } else {
        CloseHandle(t);
      }
    }
    PROCESS_INFORMATION info{};
    CreateProcessW(u"\\Windows\\Short.exe", nullptr, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                   nullptr, &info);
    WaitForSingleObject(info.hProcess, INFINITE);
    // Both handles from CreateProcessW have to be closed, or the started process would still be
    // held when the test looks.
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    Sleep(10);  // the driver runs again meanwhile
    GetExitCodeThread(kept, &keptCode);
    // Keeps the program alive and its first thread's handle open while the test inspects the
    // handset after RunUntil.
    Sleep(INFINITE);
    return 0;
  });
  hs.RunUntil(100);
  ASSERT_EQ(threads.size(), 20u);
  ASSERT_FALSE(threads[0].expired()) << "the open handle keeps the first thread";
  EXPECT_EQ(threads[0].lock()->context, nullptr);
  for (std::size_t i = 1; i < threads.size(); ++i) EXPECT_TRUE(threads[i].expired()) << i;
  EXPECT_EQ(keptCode, 7u) << "a finished thread's handle still answers";
  EXPECT_TRUE(started.expired()) << "an ended process nothing holds";
  EXPECT_EQ(program->threads.size(), 1u) << "the main thread only";
  ASSERT_EQ(hs.Processes().size(), 1u);
  EXPECT_EQ(hs.Processes().front().get(), program);
  EXPECT_EQ(hs.DefectCount(), 0);
}

// Each case misuses a handle once and must leave exactly one defect whose text contains the given
// words. The clean-up calls in a case are correct ones, so they add none to the count.
TEST(Kernel, StrictHandlesReportDefects) {
  struct Case {
    const char* name;
    void (*misuse)();
    const char* what;
  };
  const Case cases[] = {
      {"closed",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         CloseHandle(e);
         EventModify(e, EVENT_SET);
       },
       "use of closed handle"},
      {"double close",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         CloseHandle(e);
         CloseHandle(e);
       },
       "closed twice"},
      {"null close", [] { CloseHandle(nullptr); }, "close of a null handle"},
      {"never issued", [] { WaitForSingleObject(reinterpret_cast<HANDLE>(0x7777), 0); },
       "never-issued"},
      {"closed while waited through",
       [] {
         // Static because the thread function is a lambda without captures and its argument is not
         // used to pass the handle.
         static HANDLE shared;
         shared = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         HANDLE t = CreateThread(
             nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(shared, 50); }, nullptr,
             0, nullptr);
         // By now the thread is waiting with a limit of 50 ms, so the close at 10 ms happens under
         // a live wait. The thread still ends, which lets the wait for it return.
         Sleep(10);
         CloseHandle(shared);
         WaitForSingleObject(t, INFINITE);
         CloseHandle(t);
       },
       "waits through it"},
      {"event released as a mutex",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         ReleaseMutex(e);
         CloseHandle(e);
       },
       "of a event used as a mutex"},
      {"mutex set as an event",
       [] {
         HANDLE m = CreateMutexW(nullptr, FALSE, nullptr);
         EventModify(m, EVENT_SET);
         CloseHandle(m);
       },
       "of a mutex used as a event"},
      {"exit code of an event",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         DWORD code = 0;
         GetExitCodeThread(e, &code);
         CloseHandle(e);
       },
       "used as a thread"},
  };
  for (const auto& c : cases) {
    auto misuse = c.misuse;
    // A new run for each case starts the defect count at zero.
    ProgramRun run([misuse](const std::u16string&) {
      misuse();
      return 0;
    });
    EXPECT_EQ(run.hs.DefectCount(), 1) << c.name;
    bool found = false;
    // The count alone would accept a wrong report, so the trace is searched for a defect line with
    // the expected words.
    for (const auto& line : run.hs.trace().Lines()) {
      if (line.name == "defect" &&
          line.fields["what"].get<std::string>().find(c.what) != std::string::npos)
        found = true;
    }
    EXPECT_TRUE(found) << c.name;
  }
}

// Waiting on a null handle is an ordinary failure with an error code, unlike closing one, which
// the test above expects to be reported as a defect.
TEST(Kernel, NullHandleFailsQuietly) {
  DWORD result = 0, error = 0;
  ProgramRun run([&](const std::u16string&) {
    result = WaitForSingleObject(nullptr, 1000);
    error = GetLastError();
    return 0;
  });
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
  EXPECT_EQ(run.hs.DefectCount(), 0);
}

TEST(Kernel, ModuleFileNameIsCutToTheBufferWithItsTerminator) {
  struct Result {
    DWORD returned, error;
    std::u16string text;
  };
  std::vector<Result> results;
  // 17 characters and a terminator, the smallest buffer that holds the whole path.
  constexpr std::size_t kShown = 18;
  // The program's path is \Windows\Test.exe: 17 characters.
  ProgramRun run([&](const std::u16string&) {
    // The sizes cover no room at all, room for the terminator only, a short cut, one character too
    // few, and an exact fit.
    for (DWORD size : {0u, 1u, 5u, 17u, 18u}) {
      WCHAR buffer[kShown];
      // The filler makes each character the call writes visible, including any beyond the size it
      // was given.
      std::fill(std::begin(buffer), std::end(buffer), u'x');
      // A value the call would not produce itself, so the error read afterwards must have been set
      // by the call.
      SetLastError(1234);
      DWORD returned = GetModuleFileNameW(nullptr, buffer, size);
      results.push_back({returned, GetLastError(), std::u16string(buffer, kShown)});
    }
    return 0;
  });
  ASSERT_EQ(results.size(), 5u);
  const std::u16string untouched(kShown, u'x');
  // Builds the expected buffer: the written part, then filler up to 18 characters. For size 5 that
  // is four characters of the path, a terminator and 13 fillers.
  auto shown = [&](std::u16string_view written) {
    return std::u16string(written) + untouched.substr(written.size());
  };
  EXPECT_EQ(results[0].returned, 0u);
  EXPECT_EQ(results[0].error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(results[0].text, untouched);
  EXPECT_EQ(results[1].returned, 1u);
  // The length is given explicitly because the text contains a terminator, at which a view made
  // from the bare literal would stop.
  EXPECT_EQ(results[1].text, shown(std::u16string_view(u"\0", 1)));
  EXPECT_EQ(results[2].returned, 5u);
  EXPECT_EQ(results[2].error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(results[2].text, shown(std::u16string_view(u"\\Win\0", 5)));
  EXPECT_EQ(results[3].returned, 17u) << "no room for the terminator";
  EXPECT_EQ(results[3].error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(results[3].text, shown(std::u16string_view(u"\\Windows\\Test.ex\0", 17)));
  // Sizes 17 and 18 both return 17, so only the error code tells a cut name from a whole one.
  EXPECT_EQ(results[4].returned, 17u);
  EXPECT_EQ(results[4].error, ERROR_SUCCESS) << "a whole name clears the earlier error";
  EXPECT_EQ(results[4].text, std::u16string(u"\\Windows\\Test.exe\0", kShown));
  EXPECT_EQ(run.hs.DefectCount(), 0);
}

// Returns the trace of a ping-pong whose waits have time limits, so the order in which threads run
// can change what happens. Without a seed the handset uses its unseeded schedule.
std::string RunPingPong(std::optional<std::uint64_t> seed) {
  sim::HandsetOptions options;
  options.seed = seed;
  ProgramRun run(
      [](const std::u16string&) {
        HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"ping");
        HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"pong");
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
              HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"ping");
              HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"pong");
              for (int i = 0; i < 20; ++i) {
                // Sets do not accumulate, so the thread may see fewer than 20 of them; the limit
                // lets it finish its rounds anyway.
                WaitForSingleObject(ping, 100);
                EventModify(pong, EVENT_SET);
                // Sleeps 0, 1 or 2 ms in turn, so the thread drifts against its partner, whose
                // wait for the answer lasts at most 2 ms.
                Sleep(i % 3);
              }
              CloseHandle(ping);
              CloseHandle(pong);
              return 0;
            },
            nullptr, 0, nullptr);
        for (int i = 0; i < 20; ++i) {
          EventModify(ping, EVENT_SET);
          WaitForSingleObject(pong, 2);
        }
        WaitForSingleObject(t, INFINITE);
        CloseHandle(t);
        CloseHandle(ping);
        CloseHandle(pong);
        return 0;
      },
      options);
  return run.hs.trace().ToJsonLines();
}

TEST(Kernel, SameSeedGivesTheSameTraceAndSeedsDiffer) {
  EXPECT_EQ(RunPingPong(std::nullopt), RunPingPong(std::nullopt));
  EXPECT_EQ(RunPingPong(42), RunPingPong(42));
  // A single seed may happen to give the unseeded order, so the test asks only that one of seeds 1
  // to 7 differs, and stops at the first that does.
  bool differs = false;
  for (std::uint64_t seed = 1; seed < 8 && !differs; ++seed)
    differs = RunPingPong(seed) != RunPingPong(std::nullopt);
  EXPECT_TRUE(differs) << "a seeded schedule explores other interleavings";
}

TEST(Kernel, TraceLinesCarryTheInterfaceFields) {
  ProgramRun run([](const std::u16string&) {
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, u"X");
    CloseHandle(e);
    return 0;
  });
  std::string json = run.hs.trace().ToJsonLines();
  // Compares the literal text, so the order of the fields, the ids, the handle format and the way
  // arguments are printed (null for a null pointer, 0 for FALSE) are all fixed by this test.
  EXPECT_NE(
      json.find(
          R"({"t":0,"tick":0,"pid":256,"proc":"Test.exe","tid":260,"kind":"call","call":"CreateEventW","args":[null,0,0,"X"],"ret":"h64"})"),
      std::string::npos)
      << json;
  EXPECT_NE(json.find(R"("kind":"event","event":"process-exit","code":0,"openHandles":0)"),
            std::string::npos);
}

}  // namespace

namespace {

// Virtual time stands still while a simulated thread blocks the host thread, so no simulated
// timeout could end this. The watchdog has to notice it in real time and end the process with a
// message.
TEST(KernelDeathTest, WatchdogReportsAThreadBlockedOnTheHost) {
  // This style runs the test binary afresh for the death check instead of continuing in a forked
  // copy, which matters when other host threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        sim::HandsetOptions options;
        options.watchdogMs = 300;
        testing_support::ProgramRun run(
            [](const std::u16string&) {
              // Makes Sleep the last platform call before the block, which is the name the
              // expected message has to contain.
              Sleep(5);
              std::this_thread::sleep_for(std::chrono::seconds(20));  // a real sleep: no time moves
              return 0;
            },
            options);
      },
      "watchdog: simulated thread [0-9]+ has held the run token.*last platform call was Sleep");
}

}  // namespace
