#pragma once
// Message boxes: the user who answers them. A box stays up for the answer delay of virtual
// time, holding only the thread that showed it; the answer is chosen when it appears.
#include <algorithm>
#include <cstdint>
#include <deque>
#include <vector>

#include "platform/window.h"
#include "sim/handset.h"

namespace sim {

class MessageBoxes : public Family {
 public:
  static constexpr std::uint32_t kSoonestAnswerMs = 1;
  explicit MessageBoxes(Handset&) {}

  // Answers (IDOK or IDCANCEL) for the boxes with OK and Cancel buttons, in the order they
  // appear; once they are used up, such boxes get OK. Other boxes never take one.
  void SetAnswers(std::vector<int> answers) { answers_.assign(answers.begin(), answers.end()); }
  // No box is answered in the millisecond it appears: a press takes a person time, and a
  // program that asks again at once after each answer would otherwise keep virtual time from
  // ever moving on.
  void SetAnswerDelay(std::uint32_t ms) { delayMs_ = std::max(ms, kSoonestAnswerMs); }
  std::uint32_t AnswerDelay() const { return delayMs_; }
  // Boxes on screen now.
  int Showing() const { return showing_; }

  // The answer a box of this type gets; false for a type the platform does not know.
  bool Answer(UINT type, int* answer);
  void Shown() { ++showing_; }
  void Closed() { --showing_; }

 private:
  std::deque<int> answers_;
  std::uint32_t delayMs_ = 1000;
  int showing_ = 0;
};

}  // namespace sim
