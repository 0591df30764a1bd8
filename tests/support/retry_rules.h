#pragma once
// The lifecycle's retry rules as cases: each scenario, the call that is tried again, how often
// and how far apart, and what comes of it. RetryProblems says what a run of the program does
// otherwise (nothing for a sound program): the product's test holds it to no problem, a planted
// build shows that a rule tried a different number of times is seen.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/promises.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace testing_support {

// "常駐を解除しました。" and "常駐を解除できませんでした。"
inline const std::string kRemovedText =
    "\xE5\xB8\xB8\xE9\xA7\x90\xE3\x82\x92\xE8\xA7\xA3\xE9\x99\xA4"
    "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82";
inline const std::string kNotRemovedText =
    "\xE5\xB8\xB8\xE9\xA7\x90\xE3\x82\x92\xE8\xA7\xA3\xE9\x99\xA4\xE3\x81\xA7\xE3\x81\x8D\xE3\x81"
    "\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82";

enum class Who { kResident, kRemover };

struct RetryCase {
  const char* name;
  std::string scenario;
  Who who;             // whose calls are tried again
  const char* call;    // the call tried again
  const char* handle;  // on the handle its CreateEventW of this name gave, or any when null
  std::size_t tries;
  std::uint64_t apartMs;
  bool removed;  // the resident instance ended with 1 (else it is still resident at the end)
  std::optional<std::string> box;  // what the remover said
  std::optional<std::int64_t> removerExit;
};

inline const char* const kRemoveEvent = "MorwickRemoveEvent";

// A resident instance with the keys unlocked; the remover at 5 s finds each of its sets of the
// remove event failed as the rule at 4.9 s says.
inline std::string RemoverSet(const std::string& rule) {
  return "0    phone start\n"
         "1    run \"\\Windows\\Morwick.exe\" /keylock\n"
         "4.9  " +
         rule +
         "\n"
         "5    run \"\\Windows\\Morwick.exe\"\n"
         "10   end\n";
}
// A lock in force in the screen-off mode, where removal asks the phone thread to let go of the
// lock's stop event; each send fails as the rule at 7.9 s says.
inline std::string LetGo(const std::string& rule) {
  return "0    phone start\n"
         "1    run \"\\Windows\\Morwick.exe\" /klscreenoff\n"
         "5    lock\n"
         "7.9  " +
         rule +
         "\n"
         "8    run \"\\Windows\\Morwick.exe\"\n"
         "12   end\n";
}

inline const RetryCase kRetryCases[] = {
    {"RemoverSetThroughAtTheTenthTry", RemoverSet("fail EventModify times 9"), Who::kRemover,
     "EventModify", kRemoveEvent, 10, 100, true, kRemovedText, 1},
    {"RemoverSetNeverThrough", RemoverSet("fail EventModify times 10"), Who::kRemover,
     "EventModify", kRemoveEvent, 10, 100, false, kNotRemovedText, 0},
    {"RemoverSetFailingForGoodStopsAtTen", RemoverSet("fail EventModify always"), Who::kRemover,
     "EventModify", kRemoveEvent, 10, 100, false, kNotRemovedText, 0},
    {"LetGoSentAtTheTenthTry", LetGo("fail SendMessageW times 9"), Who::kResident, "SendMessageW",
     nullptr, 10, 100, true, kRemovedText, 1},
    // Sent to a live window and never through: the instance says it could not be removed and
    // stays, rather than leave the lock's stop event open in the phone application.
    {"LetGoNeverSentStopsAtTen", LetGo("fail SendMessageW always"), Who::kResident, "SendMessageW",
     nullptr, 10, 100, false, kRemovedText, 1},
    {"FailedRemoveWaitsTriedAgainAfterASecond",
     "fail WaitForSingleObject times 3\n"
     "0    phone start\n"
     "0    run \"\\Windows\\Morwick.exe\"\n"
     "5    run \"\\Windows\\Morwick.exe\"\n"
     "8    end\n",
     Who::kResident, "WaitForSingleObject", kRemoveEvent, 4, 1000, true, kRemovedText, 1},
};

inline std::optional<std::uint32_t> NthProgram(const sim::Handset& hs, std::size_t n) {
  std::size_t seen = 0;
  for (const auto& start : Events(hs, "process-start")) {
    if (start.proc == "Morwick.exe" && seen++ == n) return start.pid;
  }
  return std::nullopt;
}

// What the run of `c` does otherwise than the rule says.
inline std::vector<std::string> RetryProblems(const RetryCase& c) {
  auto run = RunScenarioText(c.scenario);
  sim::Handset& hs = *run.handset;
  const auto resident = NthProgram(hs, 0);
  const auto remover = NthProgram(hs, 1);
  if (!resident || !remover) return {"no resident instance and remover"};
  const std::uint32_t pid = c.who == Who::kResident ? *resident : *remover;

  std::string handle;
  if (c.handle) {
    for (const auto& create : Calls(hs, "CreateEventW")) {
      if (create.pid == pid && create.args[3] == c.handle) {
        handle = create.ret.get<std::string>();
        break;
      }
    }
    if (handle.empty()) return {std::string("no ") + c.handle + " made"};
  }
  std::vector<std::uint64_t> tries;
  for (const auto& call : Calls(hs, c.call)) {
    if (call.pid == pid && (handle.empty() || call.args[0] == handle)) tries.push_back(call.t);
  }
  std::vector<std::string> problems;
  if (tries.size() != c.tries) {
    problems.push_back(std::string(c.call) + " tried " + std::to_string(tries.size()) +
                       " times, not " + std::to_string(c.tries));
  }
  for (std::size_t i = 1; i < tries.size(); ++i) {
    if (tries[i] - tries[i - 1] != c.apartMs) {
      problems.push_back("try " + std::to_string(i + 1) + " came " +
                         std::to_string(tries[i] - tries[i - 1]) + " ms after the one before");
    }
  }

  std::optional<std::int64_t> residentExit, removerExit;
  for (const auto& exit : Events(hs, "process-exit")) {
    if (exit.pid == *resident) residentExit = exit.fields["code"].get<std::int64_t>();
    if (exit.pid == *remover) removerExit = exit.fields["code"].get<std::int64_t>();
  }
  if (c.removed && residentExit != 1) problems.push_back("the resident instance was not removed");
  if (!c.removed && residentExit) problems.push_back("the resident instance did not stay");
  if (removerExit != c.removerExit) problems.push_back("the remover ended with another code");
  std::vector<std::string> said;
  for (const auto& box : Events(hs, "message-box")) {
    if (box.pid == *remover) said.push_back(box.fields["text"].get<std::string>());
  }
  if (said.size() != 1 || said.front() != *c.box) problems.push_back("the remover said otherwise");

  // However the tries came out, every promise holds.
  auto report = morwick::tool::CheckPromises(hs, run.scenario);
  for (const auto& failure : report.failures) {
    problems.push_back(failure.promise + ": " + failure.detail);
  }
  return problems;
}

}  // namespace testing_support
