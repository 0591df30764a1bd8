#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kMessagesDelivered = "messages-delivered";
const char* const kKeypadDropped = "keypad-dropped";

class MessagesCheck final : public Promise {
 public:
  MessagesCheck(Judge& judge, std::uint32_t stage) : Promise(judge, stage) {
    if (const PromiseCarry* carry = judge.carry()) {
      for (const auto& sent : carry->ownSent) ownSent_.insert({sent[0], sent[1], sent[2]});
    }
  }

  // Whether the phone thread ran the program's code between two lines: a message sent in
  // between waits behind that call (a network watch holds the phone thread by design; the
  // promises on holding judge that).
  bool PhoneThreadInProgram(std::size_t from, std::size_t to) const {
    for (std::size_t j = from + 1; j < to && j < lines_.size(); ++j) {
      if (OnPhoneThread(lines_[j])) return true;
    }
    return false;
  }

  // --- Every message not dropped reached the phone application once, in order, unchanged,
  // its result returned; keypad messages were dropped exactly when the options say ----------
  void Observe(const TraceLine& line, std::size_t i) override {
    if (i == judge_.handOffAt()) HandOff();
    if (IsEvent(line, sim::event::kSuspend)) suspendedAt_ = i;
    if (IsEvent(line, sim::event::kResume)) suspendedAt_.reset();
    if (IsEvent(line, sim::event::kHandsetFault) && Field(line, "fault") == "phone hangs") {
      hang_.emplace(static_cast<std::uint32_t>(line.tick),
                    static_cast<std::uint32_t>(Unsigned(Field(line, "ms")).value_or(0)));
    }
    if (IsEvent(line, sim::event::kPhonePost)) {
      posted_[Shown(Field(line, field::kWindow))].push_back(i);
    } else if (IsCall(line, sim::call::SendMessageW) && model_.Program(line.pid)) {
      // A message the program sends its own procedure: not the phone application's.
      ownSent_.insert({Shown(Arg(line, 0)), Shown(Arg(line, 1)), Shown(Arg(line, 2))});
    } else if (IsEvent(line, sim::event::kPhoneMessage)) {
      if (Field(line, field::kInDelivery) == false) {
        Fail(kMessagesDelivered,
             "the phone application's own procedure received " + Message(line) +
                 " outside any delivery to its window",
             i);
      }
      received_[line.tid].push_back(i);
    } else if (IsEvent(line, sim::event::kPhoneDispatch)) {
      Dispatch(i, posted_[Shown(Field(line, field::kWindow))], received_[line.tid]);
    }
  }

  void End() override {
    if (judge_.handOffAt() == lines_.size()) HandOff();
    for (const auto& [window, queue] : posted_) {
      if (queue.empty()) continue;
      // The phone application hung when the handset suspended: its hang ends after a wake.
      const bool hungAtSuspend =
          suspendedAt_ && hang_ &&
          static_cast<std::uint32_t>(lines_[*suspendedAt_].tick - hang_->first) <= hang_->second;
      if (suspendedAt_ && (queue.front() > *suspendedAt_ || hungAtSuspend ||
                           PhoneThreadInProgram(queue.front(), *suspendedAt_))) {
        // Sent to a suspended handset, which runs no thread, or waiting behind the program's code
        // (or a hang) on the phone thread when it suspended: the phone application takes it at
        // the next wake.
        Reached("messages waiting on a suspended handset at the end of the run");
      } else if (RunEndedQuiet()) {
        Fail(kMessagesDelivered,
             "the phone application never received " + Message(lines_[queue.front()]) +
                 ", and nothing was left to happen",
             queue.front());
      } else {
        Reached("messages still on their way at the end of the run");
      }
    }
  }

 private:
  // What the next window of a long run takes over: the messages the program sent itself.
  void HandOff() {
    PromiseCarry* out = judge_.handOff();
    if (!out) return;
    out->ownSent.clear();
    for (const auto& [window, msg, wParam] : ownSent_) {
      out->ownSent.push_back({window, msg, wParam});
    }
  }

  static bool SameMessage(const TraceLine& a, const TraceLine& b) {
    for (std::string_view key : {field::kMsg, field::kWParam, field::kLParam}) {
      if (Field(a, key) != Field(b, key)) return false;
    }
    return true;
  }

  void Dispatch(std::size_t i, std::deque<std::size_t>& posted,
                std::vector<std::size_t>& received) {
    const TraceLine& line = lines_[i];
    auto msg = Unsigned(Field(line, field::kMsg)).value_or(0);
    auto wParam = Unsigned(Field(line, field::kWParam)).value_or(0);
    if (ownSent_.count({Shown(Field(line, field::kWindow)), Shown(Field(line, field::kMsg)),
                        Shown(Field(line, field::kWParam))}) &&
        Field(line, field::kOwnCalls) == 0) {
      return;
    }
    if (!posted.empty() && SameMessage(lines_[posted.front()], line)) {
      posted.pop_front();
    } else if ((msg == kWmDestroy || msg == kWmNcDestroy) && posted.empty()) {
      // The window's own end, which no one posts.
    } else {
      Fail(kMessagesDelivered,
           "the phone window received " + Message(line) +
               (posted.empty()
                    ? ", which no one sent"
                    : " where the next message sent was " + Message(lines_[posted.front()])),
           i);
    }

    auto ownCalls = static_cast<std::size_t>(Unsigned(Field(line, field::kOwnCalls)).value_or(0));
    std::vector<std::size_t> own;
    for (std::size_t n = 0; n < ownCalls && !received.empty(); ++n) {
      own.insert(own.begin(), received.back());
      received.pop_back();
    }
    auto via = Unsigned(Field(line, field::kVia));
    const ProgramProcess* program =
        via ? model_.Program(static_cast<std::uint32_t>(*via)) : nullptr;
    const bool keypad = IsKeypadMessage(msg, wParam);
    const bool shouldDrop = program && program->options.blockKeypadMessages && keypad;
    if (shouldDrop) {
      if (!own.empty()) {
        Fail(kKeypadDropped,
             "keypad " + Message(line) +
                 " reached the phone application although the options drop it",
             i);
      } else if (Field(line, field::kResult) != 0) {
        Fail(kKeypadDropped,
             "the dropped keypad " + Message(line) + " was answered with " +
                 Shown(Field(line, field::kResult)) + " instead of 0",
             i);
      }
      return;
    }
    if (own.empty()) {
      Fail(keypad ? kKeypadDropped : kMessagesDelivered,
           Message(line) + " was dropped" +
               (keypad ? " although the options let keypad messages through" : ""),
           i);
      return;
    }
    if (own.size() > 1) {
      Fail(kMessagesDelivered,
           "the phone application received " + Message(line) + " " + std::to_string(own.size()) +
               " times",
           own[1]);
      return;
    }
    if (!SameMessage(lines_[own.front()], line)) {
      Fail(kMessagesDelivered,
           "the phone application received " + Message(lines_[own.front()]) + " for " +
               Message(line),
           own.front());
      return;
    }
    if (Field(line, field::kResult) != Field(line, field::kOwnResult)) {
      Fail(kMessagesDelivered,
           "the phone application answered " + Message(line) + " with " +
               Shown(Field(line, field::kOwnResult)) + " but the window returned " +
               Shown(Field(line, field::kResult)),
           i);
    }
  }

  std::map<std::string, std::deque<std::size_t>> posted_;       // window -> its posts not yet taken
  std::map<std::uint32_t, std::vector<std::size_t>> received_;  // tid -> phone-message lines
  std::optional<std::size_t> suspendedAt_;  // the suspend the handset is in, if it is
  // The phone application's last hang: the tick it began and its length.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> hang_;
  // Messages the program sent its own procedure (window, message, wParam).
  std::set<std::tuple<std::string, std::string, std::string>> ownSent_;
};

}  // namespace

std::unique_ptr<Promise> MakeMessages(Judge& judge, std::uint32_t stage) {
  return Make<MessagesCheck>(judge, stage);
}

}  // namespace morwick::tool
