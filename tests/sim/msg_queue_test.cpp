// Message queues and power notifications as a strict platform provides them.
#include "sim/power/msg_queue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel.h"
#include "platform/power.h"
#include "support/power_fixture.h"
#include "support/test_program.h"

namespace {

using testing_support::Events;
using testing_support::PoweredHandset;
using testing_support::StartBody;

// The final TRUE asks for the read end; FALSE there is refused, as the creation test shows. The
// defaults hold 4 records of up to 536 bytes, well above the 22 bytes of an "idle" record, so
// tests that are not about limits do not meet them.
MSGQUEUEOPTIONS Options(DWORD maxMessages = 4, DWORD maxBytes = 536) {
  return MSGQUEUEOPTIONS{sizeof(MSGQUEUEOPTIONS), MSGQUEUE_NOPRECOMMIT, maxMessages, maxBytes,
                         TRUE};
}

std::vector<std::string> DefectsOf(const sim::Handset& hs) {
  std::vector<std::string> out;
  for (const auto* line : Events(hs, "defect"))
    out.push_back(line->fields["what"].get<std::string>());
  return out;
}

// The first program makes six observations: four at time 0, one when a wait runs out at 500 and
// one when a record arrives at 2000. A second program has to cause that last transition, because
// the first is blocked in its endless read by then.
TEST(MsgQueue, ReadsNeverBlockWithTimeOutZeroAndTheHandleIsSignalledWhileARecordWaits) {
  PoweredHandset f(0, 0);
  struct Seen {
    BOOL read;
    DWORD error;
    DWORD bytes;
    DWORD signalled;
    std::uint64_t at;
  };
  std::vector<Seen> seen;
  StartBody(f.hs, [&](const std::u16string&) {
    MSGQUEUEOPTIONS options = Options();
    HANDLE q = CreateMsgQueue(nullptr, &options);
    HANDLE n = RequestPowerNotifications(q, PBT_TRANSITION);
    char buffer[536];
    auto look = [&](DWORD size, DWORD timeout) {
      DWORD bytes = 0, flags = 0;
      // Clears the code left by an earlier failed read, which could otherwise pass for the result
      // of this one.
      SetLastError(0);
      BOOL read = ReadMsgQueue(q, buffer, size, &bytes, timeout, &flags);
      DWORD error = GetLastError();
      seen.push_back({read, error, bytes, WaitForSingleObject(q, 0), f.hs.Now()});
    };
    look(536, 0);  // empty: fails at once
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    // No read here: the entry records that the waiting record alone signals the handle. The wait
    // does not consume it, since the next look still gets all 22 bytes.
    seen.push_back({TRUE, 0, 0, WaitForSingleObject(q, 0), f.hs.Now()});
    look(536, 0);
    SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
    // An "on" record has 12 + 6 = 18 bytes, so 8 bytes of room cut it short.
    look(8, 0);           // too small: the first 8 bytes, and the record is gone
    look(536, 500);       // waits the whole time-out
    look(536, INFINITE);  // until the driver's wake at 2000
    StopPowerNotifications(n);
    CloseMsgQueue(q);
    return 0;
  });
  f.hs.RunUntil(1000);
  // The handset has been on since the second request, so asking for idle at 1000 + 1000 = 2000 is
  // a real transition and yields a record.
  StartBody(f.hs, [](const std::u16string&) {
    Sleep(1000);
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    return 0;
  });
  f.hs.RunUntil(5000);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[0].read, FALSE);
  EXPECT_EQ(seen[0].error, ERROR_TIMEOUT);
  EXPECT_EQ(seen[0].signalled, WAIT_TIMEOUT);
  EXPECT_EQ(seen[1].signalled, WAIT_OBJECT_0) << "a record waits";
  EXPECT_EQ(seen[2].read, TRUE);
  EXPECT_EQ(seen[2].bytes, 12u + 10u);
  EXPECT_EQ(seen[2].signalled, WAIT_TIMEOUT) << "nothing left";
  EXPECT_EQ(seen[3].read, FALSE);
  EXPECT_EQ(seen[3].error, ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(seen[3].bytes, 8u);
  EXPECT_EQ(seen[3].signalled, WAIT_TIMEOUT) << "the record was taken";
  EXPECT_EQ(seen[4].read, FALSE);
  EXPECT_EQ(seen[4].error, ERROR_TIMEOUT);
  EXPECT_EQ(seen[4].at, 500u);
  EXPECT_EQ(seen[5].read, TRUE);
  EXPECT_EQ(seen[5].at, 2000u);
  EXPECT_EQ(f.hs.DefectCount(), 0);
}

// A full queue keeps its older records and loses the new one: with room for 2, "idle" and "on"
// stay and the second "idle" is dropped.
TEST(MsgQueue, ARecordThatFindsTheQueueFullIsDroppedAndTheTraceSaysSo) {
  PoweredHandset f(0, 0);
  std::vector<DWORD> flagsRead;
  StartBody(f.hs, [&](const std::u16string&) {
    MSGQUEUEOPTIONS options = Options(2);
    HANDLE q = CreateMsgQueue(nullptr, &options);
    HANDLE n = RequestPowerNotifications(q, PBT_TRANSITION);
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);  // the third finds it full
    // 134 DWORDs make up the 536 bytes of the largest message. Element 1 is the flags field, at
    // byte 4 of the record.
    DWORD buffer[134], bytes = 0, flags = 0;
    // The zero time-out ends the loop once the queue is empty; with INFINITE the program would
    // block after the last record.
    while (ReadMsgQueue(q, buffer, sizeof(buffer), &bytes, 0, &flags))
      flagsRead.push_back(buffer[1]);
    StopPowerNotifications(n);
    CloseMsgQueue(q);
    return 0;
  });
  f.hs.RunUntil(100);
  EXPECT_EQ(flagsRead, (std::vector<DWORD>{0x00100000, 0x02010000}));
  auto full = Events(f.hs, "queue-full");
  ASSERT_EQ(full.size(), 1u);
  EXPECT_EQ(full[0]->proc, "Test.exe");
  EXPECT_EQ(full[0]->fields["held"], 2);
  // The flags and the state describe the dropped record, not those still held.
  EXPECT_EQ(full[0]->fields["flags"], 0x00100000);
  EXPECT_EQ(full[0]->fields["state"], "idle");
}

TEST(MsgQueue, ARecordLargerThanTheQueuesMessagesIsDropped) {
  PoweredHandset f(0, 0);
  // Starts as TRUE so that the FALSE expected below must come from the read, not from a program
  // that did not get that far.
  BOOL read = TRUE;
  StartBody(f.hs, [&](const std::u16string&) {
    MSGQUEUEOPTIONS options = Options(4, 16);  // "idle" needs 12 + 10 bytes
    HANDLE q = CreateMsgQueue(nullptr, &options);
    HANDLE n = RequestPowerNotifications(q, PBT_TRANSITION);
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    char buffer[64];
    DWORD bytes = 0, flags = 0;
    read = ReadMsgQueue(q, buffer, sizeof(buffer), &bytes, 0, &flags);
    StopPowerNotifications(n);
    CloseMsgQueue(q);
    return 0;
  });
  f.hs.RunUntil(100);
  EXPECT_EQ(read, FALSE);
  EXPECT_EQ(Events(f.hs, "queue-oversize").size(), 1u);
}

TEST(MsgQueue, CreationChecksTheOptionsRecord) {
  struct Case {
    const char* name;
    MSGQUEUEOPTIONS options;
    const char16_t* queueName;
    bool created;
    bool defect;
  };
  // 20 is the size of the five four-byte fields. Of the five refusals only the wrong size counts
  // as a defect; the others fail with the same error code and leave no defect. A message count of
  // 0 is accepted as no limit, while a message size of 0 is refused.
  const Case cases[] = {
      {"the watcher's options", {20, 1, 4, 536, TRUE}, nullptr, true, false},
      {"no limit on messages", {20, 0, 0, 64, TRUE}, nullptr, true, false},
      {"wrong size field", {16, 1, 4, 536, TRUE}, nullptr, false, true},
      {"zero message size", {20, 1, 4, 0, TRUE}, nullptr, false, false},
      {"unknown flag", {20, 4, 4, 536, TRUE}, nullptr, false, false},
      {"write end", {20, 1, 4, 536, FALSE}, nullptr, false, false},
      {"named", {20, 1, 4, 536, TRUE}, u"Q", false, false},
  };
  for (const auto& c : cases) {
    PoweredHandset f(0, 0);
    HANDLE queue = nullptr;
    DWORD error = 0;
    StartBody(f.hs, [&](const std::u16string&) {
      MSGQUEUEOPTIONS options = c.options;
      queue = CreateMsgQueue(c.queueName, &options);
      // Read before CloseMsgQueue gets a chance to change it; the value is checked only where
      // creation was refused.
      error = GetLastError();
      if (queue) CloseMsgQueue(queue);
      return 0;
    });
    f.hs.RunUntil(10);
    EXPECT_EQ(queue != nullptr, c.created) << c.name;
    if (!c.created) {
      EXPECT_EQ(error, ERROR_INVALID_PARAMETER) << c.name;
    }
    EXPECT_EQ(f.hs.DefectCount(), c.defect ? 1 : 0) << c.name;
  }
}

TEST(MsgQueue, QueueAndRegistrationHandlesAreStrict) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything and each makes
    // the handles it misuses.
    void (*misuse)();
    const char* what;  // empty: no defect
  };
  const Case cases[] = {
      {"queue closed twice",
       [] {
         MSGQUEUEOPTIONS options = Options();
         HANDLE q = CreateMsgQueue(nullptr, &options);
         CloseMsgQueue(q);
         CloseMsgQueue(q);
       },
       "closed twice"},
      {"read after CloseHandle",
       [] {
         MSGQUEUEOPTIONS options = Options();
         HANDLE q = CreateMsgQueue(nullptr, &options);
         CloseHandle(q);  // a queue handle is a kernel handle
         char buffer[16];
         DWORD bytes = 0, flags = 0;
         ReadMsgQueue(q, buffer, sizeof(buffer), &bytes, 0, &flags);
       },
       "use of closed handle"},
      {"read from an event",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         char buffer[16];
         DWORD bytes = 0, flags = 0;
         ReadMsgQueue(e, buffer, sizeof(buffer), &bytes, 0, &flags);
         CloseHandle(e);
       },
       "not a message queue"},
      {"notifications into an event",
       [] {
         HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
         RequestPowerNotifications(e, PBT_TRANSITION);
         CloseHandle(e);
       },
       "not a message queue"},
      {"stop with a queue handle",
       [] {
         MSGQUEUEOPTIONS options = Options();
         HANDLE q = CreateMsgQueue(nullptr, &options);
         // The refused stop must leave the queue open. The close that follows is then correct, and
         // the check for exactly one defect would fail if it were not.
         StopPowerNotifications(q);
         CloseMsgQueue(q);
       },
       "not a power notification"},
      {"registration stopped twice",
       [] {
         MSGQUEUEOPTIONS options = Options();
         HANDLE q = CreateMsgQueue(nullptr, &options);
         HANDLE n = RequestPowerNotifications(q, PBT_TRANSITION);
         StopPowerNotifications(n);
         // Only this second stop is wrong; the queue has its own handle and still closes without a
         // defect.
         StopPowerNotifications(n);
         CloseMsgQueue(q);
       },
       "closed twice"},
      {"empty handles fail quietly",
       [] {
         char buffer[16];
         DWORD bytes = 0, flags = 0;
         ReadMsgQueue(nullptr, buffer, sizeof(buffer), &bytes, 0, &flags);
         RequestPowerNotifications(nullptr, PBT_TRANSITION);
       },
       ""},
      // A close names what it closes: a null handle is a wrong call, as for CloseHandle.
      {"null queue closed", [] { CloseMsgQueue(nullptr); }, "close of a null handle"},
      {"null registration stopped", [] { StopPowerNotifications(nullptr); },
       "close of a null handle"},
  };
  for (const auto& c : cases) {
    PoweredHandset f(0, 0);
    auto misuse = c.misuse;
    StartBody(f.hs, [misuse](const std::u16string&) {
      misuse();
      return 0;
    });
    f.hs.RunUntil(10);
    auto defects = DefectsOf(f.hs);
    if (*c.what == 0) {
      EXPECT_TRUE(defects.empty()) << c.name;
      continue;
    }
    // Exactly one defect also covers the clean-up calls of each row, which must not add another.
    ASSERT_EQ(defects.size(), 1u) << c.name;
    EXPECT_NE(defects[0].find(c.what), std::string::npos) << c.name << ": " << defects[0];
  }
}

TEST(MsgQueue, NothingIsDeliveredToTheQueueOfAnEndedProcess) {
  PoweredHandset f(0, 0);
  StartBody(f.hs, [](const std::u16string&) {
    // Room for one record makes a leftover registration visible: the second of the two later
    // transitions would find the queue full and leave a "queue-full" line.
    MSGQUEUEOPTIONS options = Options(1);
    HANDLE q = CreateMsgQueue(nullptr, &options);
    RequestPowerNotifications(q, PBT_TRANSITION);
    return 0;  // both left open: the platform closes them
  });
  f.hs.RunUntil(10);
  StartBody(f.hs, [](const std::u16string&) {
    SetSystemPowerState(nullptr, POWER_STATE_IDLE, 0);
    SetSystemPowerState(nullptr, POWER_STATE_ON, 0);
    return 0;
  });
  f.hs.RunUntil(20);
  // Shows that both transitions took place, without which the empty list below would prove
  // nothing.
  EXPECT_EQ(Events(f.hs, "power").size(), 2u);
  EXPECT_TRUE(Events(f.hs, "queue-full").empty()) << "the registration went with its handles";
  EXPECT_EQ(f.hs.DefectCount(), 0);
}

}  // namespace
