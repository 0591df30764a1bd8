// Simulated threads as contexts on the driver's host thread: process end unwinds a thread
// blocked anywhere, stacks are reused, and handsets on different host threads stay apart.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/kernel.h"
#include "sim/handset.h"
#include "support/test_program.h"

namespace {

using testing_support::ProgramRun;
using testing_support::StartBody;

// Runs simulated programs on handsets and checks what happens to the stacks of their threads. A
// guard object placed on a simulated thread's stack sets a flag in the test body when it is
// destroyed, so the flag shows after the run whether that stack was unwound. Thread functions are
// lambdas without captures and receive their state through the LPVOID argument. The ping-pong
// program returns its whole trace as text, so that two runs can be compared by plain string
// equality.
struct Unwound {
  bool* flag;
  ~Unwound() { *flag = true; }
};

TEST(Contexts, ProcessEndUnwindsThreadsBlockedInEveryKindOfCall) {
  bool sleeper = false, waiter = false, neverRan = false;
  // CreateThread passes one pointer, so the three flags travel together. The struct lives in the
  // test body and outlives the simulated threads that write through it.
  struct Flags {
    bool* sleeper;
    bool* waiter;
    bool* neverRan;
  } flags{&sleeper, &waiter, &neverRan};
  ProgramRun run([&](const std::u16string&) {
    CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Unwound guard{static_cast<Flags*>(p)->sleeper};
          Sleep(INFINITE);
          return 1;
        },
        &flags, 0, nullptr);
    CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          Unwound guard{static_cast<Flags*>(p)->waiter};
          // Nothing sets this event, so only the end of the process can end the wait below.
          HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
          WaitForSingleObject(never, INFINITE);
          return 1;
        },
        &flags, 0, nullptr);
    Sleep(10);  // both threads are blocked by now
    // The body returns straight after this call without blocking, so the new thread gets no turn
    // before the process ends.
    CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
          *static_cast<Flags*>(p)->neverRan = true;  // the process ends before it first runs
          return 1;
        },
        &flags, 0, nullptr);
    return 3;
  });
  EXPECT_TRUE(run.quiet);
  EXPECT_TRUE(run.program->ended);
  EXPECT_TRUE(sleeper) << "the sleeping thread's stack was unwound";
  EXPECT_TRUE(waiter) << "the waiting thread's stack was unwound";
  EXPECT_FALSE(neverRan);
  for (const auto& thread : run.program->threads)
    EXPECT_EQ(thread->state, sim::ThreadState::Finished);
}

TEST(Contexts, ADestroyedHandsetUnwindsItsBlockedThreads) {
  bool unwound = false;
  {
    // The inner scope destroys the handset before the last check, while the flag it writes to is
    // still alive.
    sim::Handset hs;
    StartBody(hs, [&](const std::u16string&) {
      Unwound guard{&unwound};
      Sleep(INFINITE);
      return 0;
    });
    // The body sleeps forever, so the run stops at the time limit with the thread still blocked
    // and its guard intact.
    hs.RunUntil(1000);
    EXPECT_FALSE(unwound);
  }
  EXPECT_TRUE(unwound);
}

// Thousands of threads one after another, each using a fair part of its stack, with one long
// waiter alive throughout: every thread starts clean on a reused stack.
TEST(Contexts, ThreadsInTurnReuseStacksAndMayUseTensOfKilobytes) {
  int finished = 0;
  ProgramRun run([&](const std::u16string&) {
    for (int i = 0; i < 2000; ++i) {
      HANDLE t = CreateThread(
          nullptr, 0,
          [](LPVOID p) -> DWORD {
            // The read of buffer[100] after the sleep checks that the stack contents survive a
            // switch to another thread and back.
            volatile char buffer[32 * 1024];
            std::memset(const_cast<char*>(buffer), 0x5A, sizeof buffer);
            Sleep(1);
            ++*static_cast<int*>(p);
            return buffer[100] == 0x5A ? 0 : 1;
          },
          &finished, 0, nullptr);
      WaitForSingleObject(t, INFINITE);
      // 9 is neither of the thread's exit codes, so a query that left it unwritten would also fail
      // the check for 0 below.
      DWORD code = 9;
      GetExitCodeThread(t, &code);
      CloseHandle(t);
      if (code != 0) return 1;
    }
    return 0;
  });
  EXPECT_TRUE(run.quiet);
  // A bad exit code ends the loop early, which shows here as a count below 2000 as well as in the
  // exit code 1.
  EXPECT_EQ(finished, 2000);
  EXPECT_EQ(run.hs.DefectCount(), 0);
  EXPECT_EQ(run.program->exitCode, 0u);
}

// Plays 300 rounds between two threads and returns the trace. Everything it uses is local, which
// lets several host threads call it at once, and the event names are the same in each handset, so
// a name leaking from one handset to another would disturb the trace.
std::string PingPong(std::uint64_t seed) {
  sim::HandsetOptions options;
  options.seed = seed;
  ProgramRun run(
      [](const std::u16string&) {
        HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"Ping");
        HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"Pong");
        HANDLE t = CreateThread(
            nullptr, 0,
            [](LPVOID) -> DWORD {
              // Creating an event under an existing name opens it, so these are the thread's own
              // handles to the creator's events and it closes them itself.
              HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, u"Ping");
              HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, u"Pong");
              for (int i = 0; i < 300; ++i) {
                WaitForSingleObject(ping, INFINITE);
                EventModify(pong, EVENT_SET);
              }
              CloseHandle(ping);
              CloseHandle(pong);
              return 0;
            },
            nullptr, 0, nullptr);
        for (int i = 0; i < 300; ++i) {
          // The event keeps a set that comes before the other thread waits, so the first round
          // works whichever thread runs first.
          EventModify(ping, EVENT_SET);
          WaitForSingleObject(pong, INFINITE);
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

TEST(Contexts, HandsetsOnSeveralHostThreadsRunApartAndAsAlone) {
  std::vector<std::string> alone;
  for (std::uint64_t seed = 1; seed <= 4; ++seed) alone.push_back(PingPong(seed));
  // Sized in advance so that each host thread writes its own element and the vector never
  // reallocates under them.
  std::vector<std::string> together(alone.size());
  std::vector<std::thread> hosts;
  // The index is captured by value because the loop changes it while the threads run; i + 1 gives
  // element 0 seed 1, matching the runs made alone.
  for (std::size_t i = 0; i < alone.size(); ++i)
    hosts.emplace_back([&, i] { together[i] = PingPong(i + 1); });
  for (auto& host : hosts) host.join();
  EXPECT_EQ(together, alone);
}

}  // namespace
