/*
 * Shows simulated message boxes and answers them without a real user. MessageBoxW fixes the answer
 * first, records the box as an event, sleeps its thread for the answer delay in virtual time, then
 * records the closing and returns the answer. The handset's one MessageBoxes object supplies the
 * answer and the delay and counts the boxes on screen, so each Shown needs its Closed.
 */
#include "sim/msgbox/message_boxes.h"

#include <iterator>

#include "sim/kernel/call.h"
#include "sim/trace_names.h"
#include "sim/windows/windows.h"

namespace sim {

namespace {
constexpr UINT kButtonsMask = 0xF;
// Each button set's first button, by the set's number: OK; OK and Cancel; abort, retry and
// ignore; yes, no and cancel; yes and no; retry and cancel.
constexpr int kFirstButton[] = {IDOK, IDOK, 3, 6, 6, 4};
}  // namespace

bool MessageBoxes::Answer(UINT type, int* answer) {
  // The low four bits pick the button set and the rest are ignored here: 0x24 gives set 4, whose
  // first button is 6, while 0x26 gives 6, past the end of the table, and is refused.
  UINT buttons = type & kButtonsMask;
  if (buttons >= std::size(kFirstButton)) return false;
  if (buttons == MB_OKCANCEL && !answers_.empty()) {
    *answer = answers_.front();
    answers_.pop_front();
    return true;
  }
  *answer = kFirstButton[buttons];
  return true;
}

}  // namespace sim

using sim::Call;
using sim::Json;
using sim::TextArg;

int MessageBoxW(HWND owner, LPCWSTR text, LPCWSTR caption, UINT type) {
  // Needed before the Call is made, because the owner window is one of its traced arguments.
  auto& windows = sim::Windows::OfCurrentThread();
  const sim::CallTexts strings{text, caption};
  Call c(sim::call::MessageBoxW,
         sim::Args{windows.WindowArg(owner), TextArg(text), TextArg(caption), type}, strings);
  if (c.Failing()) return c.Fail(0, ERROR_NOT_ENOUGH_MEMORY, 0);
  if (owner && !windows.Alive(owner)) return c.Fail(0, ERROR_INVALID_WINDOW_HANDLE, 0);
  auto& hs = c.handset();
  auto& boxes = hs.Get<sim::MessageBoxes>();
  int answer = 0;
  if (!boxes.Answer(type, &answer)) return c.Fail(0, ERROR_INVALID_PARAMETER, 0);
  Json shownText = TextArg(text);
  hs.Event(
      &c.process(), &c.thread(), sim::event::kMessageBox,
      Json{
          {"text", shownText}, {"caption", TextArg(caption)}, {"flags", type}, {"answer", answer}});
  boxes.Shown();
  try {
    hs.kernel().SleepFor(c.thread(), boxes.AnswerDelay());
  } catch (const sim::ThreadKilled&) {
    // The box goes with its process, unanswered.
    boxes.Closed();
    hs.Event(&c.process(), &c.thread(), sim::event::kMessageBoxClosed,
             Json{{"text", shownText}, {"answer", nullptr}});
    // Passed on so that the thread goes on unwinding to its end; swallowing it would let a killed
    // thread return to its program.
    throw;
  }
  boxes.Closed();
  hs.Event(&c.process(), &c.thread(), sim::event::kMessageBoxClosed,
           Json{{"text", shownText}, {"answer", answer}});
  return c.Return(answer, answer);
}
