// Message boxes: who answers them, how, and how long they hold their thread.
#include <gtest/gtest.h>

#include "platform/kernel.h"
#include "platform/window.h"
#include "sim/handset.h"
#include "sim/msgbox/message_boxes.h"
#include "support/test_program.h"
#include "support/trace_query.h"

namespace {

using testing_support::Events;
using testing_support::StartBody;

// Runs small programs that show message boxes on a simulated handset, and checks what each call
// returns against the events in the trace. Answers and the answer delay are set on MessageBoxes
// before the box they concern; the call then holds its thread in virtual time until the box
// closes. The programs store results in captured locals, which are read once the handset has run.
// The tests go from the order of answers, through timing and threads, to boxes that fail or
// outlive their process.
TEST(MessageBox, AnswersGoToOkCancelBoxesInOrderAndOthersTakeTheirFirstButton) {
  struct Box {
    // The low four bits of the flags choose the buttons: 0 is OK, 1 is OK and Cancel, 4 is Yes and
    // No. The higher bits used here only add an icon.
    UINT flags;
    int answer;
  };
  const Box boxes[] = {
      {0x21, IDCANCEL},             // the first answer
      {0x10, IDOK},                 // OK only: takes no answer
      {0x40, IDOK},     {0x24, 6},  // yes and no: yes, and takes no answer
      {0x21, IDOK},                 // the second answer
      {0x01, IDCANCEL},             // the third
      {0x21, IDOK},                 // none left: OK
  };
  sim::Handset hs;
  // Three answers for four OK and Cancel boxes: boxes 0, 4 and 5 take them in turn, and box 6
  // finds the queue empty.
  hs.Get<sim::MessageBoxes>().SetAnswers({IDCANCEL, IDOK, IDCANCEL});
  std::vector<int> got;
  std::vector<DWORD> ticks;
  StartBody(hs, [&](const std::u16string&) {
    for (const auto& box : boxes) {
      got.push_back(MessageBoxW(nullptr, u"\u691C\u7D22\u3057\u307E\u3059\u304B\r\n?", u"Morwick",
                                box.flags));
      ticks.push_back(GetTickCount());
    }
    return 0;
  });
  hs.RunUntilQuiet();
  auto shown = Events(hs, "message-box");
  auto closed = Events(hs, "message-box-closed");
  // The sizes are asserted, not just expected, because the loop below indexes all three by box
  // number.
  ASSERT_EQ(got.size(), std::size(boxes));
  ASSERT_EQ(shown.size(), std::size(boxes));
  ASSERT_EQ(closed.size(), std::size(boxes));
  for (std::size_t i = 0; i < std::size(boxes); ++i) {
    EXPECT_EQ(got[i], boxes[i].answer) << i;
    EXPECT_EQ(shown[i].fields["flags"], boxes[i].flags) << i;
    EXPECT_EQ(shown[i].fields["answer"], boxes[i].answer)
        << "the answer is known when the box appears";
    // The text reaches the trace as UTF-8, with its line break kept as CR LF.
    EXPECT_EQ(shown[i].fields["text"], "\u691C\u7D22\u3057\u307E\u3059\u304B\r\n?");
    EXPECT_EQ(shown[i].fields["caption"], "Morwick");
    // With the default delay of 1000 ms the boxes follow each other without a gap: box 2 appears
    // at 2000 and closes at 3000, when the program reads its tick count.
    EXPECT_EQ(shown[i].t, 1000 * i);
    EXPECT_EQ(closed[i].fields["answer"], boxes[i].answer);
    EXPECT_EQ(closed[i].t, 1000 * (i + 1));
    EXPECT_EQ(ticks[i], 1000 * (i + 1));
  }
}

TEST(MessageBox, ABoxHoldsOnlyItsOwnThreadForTheAnswerDelay) {
  sim::Handset hs;
  auto& boxes = hs.Get<sim::MessageBoxes>();
  boxes.SetAnswerDelay(2500);
  DWORD firstBack = 0, secondStarted = 0, secondBack = 0;
  StartBody(hs, [&](const std::u16string&) {
    MessageBoxW(nullptr, u"first", u"Morwick", 0x10);
    firstBack = GetTickCount();
    return 0;
  });
  // Stops the clock at 200 ms with the first box still up, so the second program starts at a known
  // time.
  hs.RunUntil(200);
  StartBody(hs, [&](const std::u16string&) {
    secondStarted = GetTickCount();
    MessageBoxW(nullptr, u"second", u"Morwick", 0x40);
    secondBack = GetTickCount();
    return 0;
  });
  hs.RunUntil(300);
  EXPECT_EQ(secondStarted, 200u) << "a second start goes on while the first box is up";
  EXPECT_EQ(boxes.Showing(), 2);
  hs.RunUntilQuiet();
  EXPECT_EQ(firstBack, 2500u);
  // The delay counts from each box's own appearance: 200 + 2500.
  EXPECT_EQ(secondBack, 2700u);
  EXPECT_EQ(boxes.Showing(), 0);
}

// A program that asks again as soon as each answer comes back (every OK of the search
// question, with no thread to wait for) still lets virtual time move: no box is answered in the
// millisecond it appeared, even with no answer delay.
TEST(MessageBox, AnAnswerTakesAtLeastAMillisecond) {
  sim::Handset hs;
  hs.Get<sim::MessageBoxes>().SetAnswerDelay(0);
  StartBody(hs, [&](const std::u16string&) {
    // No answers are queued, so each box gives OK and the loop ends by its bound of 50.
    for (int asked = 0; asked < 50 && MessageBoxW(nullptr, u"again?", u"Morwick", 0x21) == IDOK;
         ++asked) {
    }
    return 0;
  });
  hs.RunUntilQuiet();
  auto closed = Events(hs, "message-box-closed");
  ASSERT_EQ(closed.size(), 50u);
  // Each box costs one millisecond although the delay is 0: the first closes at 1, the fiftieth at
  // 50.
  for (std::size_t i = 0; i < closed.size(); ++i) EXPECT_EQ(closed[i].t, i + 1) << i;
}

TEST(MessageBox, BoxesThatCannotAppearFailWithoutAnEvent) {
  struct Case {
    const char* name;
    HWND owner;
    UINT flags;
    bool injected;
    DWORD error;
  };
  const Case cases[] = {
      {"fault", nullptr, 0x21, true, ERROR_NOT_ENOUGH_MEMORY},
      {"owner that does not exist", reinterpret_cast<HWND>(0x7777), 0x10, false,
       ERROR_INVALID_WINDOW_HANDLE},
      {"unknown button set", nullptr, 0x0F, false, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    sim::Handset hs;
    // The single queued answer is a marker: the later box can return Cancel only if the failed one
    // left it in the queue.
    hs.Get<sim::MessageBoxes>().SetAnswers({IDCANCEL});
    if (c.injected) {
      sim::FaultRule rule;
      rule.call = "MessageBoxW";
      hs.faults().Add(rule);
    }
    // MessageBoxW returns neither -1 for failure nor for a button, so a program that never ran
    // cannot pass as a failed box.
    int result = -1, later = -1;
    DWORD error = 0;
    StartBody(hs, [&](const std::u16string&) {
      result = MessageBoxW(c.owner, u"t", u"Morwick", c.flags);
      // Read before the second call, which could change the last error.
      error = GetLastError();
      later = MessageBoxW(nullptr, u"t", u"Morwick", 0x21);
      return 0;
    });
    hs.RunUntilQuiet();
    EXPECT_EQ(result, 0) << c.name;
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(later, IDCANCEL) << c.name << ": a box that failed used no answer";
    // The one event belongs to the later box.
    EXPECT_EQ(Events(hs, "message-box").size(), 1u) << c.name;
    EXPECT_EQ(hs.DefectCount(), 0) << c.name;
  }
}

TEST(MessageBox, BoxGoesUnansweredWhenItsProcessEnds) {
  sim::Handset hs;
  StartBody(hs, [](const std::u16string&) {
    CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
          MessageBoxW(nullptr, u"asked", u"Morwick", 0x21);
          return 0;
        },
        nullptr, 0, nullptr);
    // The main thread returns at 100 ms, which ends the process while the other thread's box still
    // has most of its default 1000 ms to go.
    Sleep(100);
    return 0;
  });
  hs.RunUntilQuiet();
  auto closed = Events(hs, "message-box-closed");
  ASSERT_EQ(closed.size(), 1u);
  EXPECT_EQ(closed[0].t, 100u);
  // A null answer sets this closing apart from one by a button.
  EXPECT_EQ(closed[0].fields["answer"], nullptr);
  EXPECT_EQ(hs.Get<sim::MessageBoxes>().Showing(), 0);
  EXPECT_EQ(hs.Now(), 100u) << "nothing is left waiting for the box";
}

}  // namespace
