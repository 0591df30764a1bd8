// The lifecycle's retry rules, each held to how many times it tries, how far apart, and what
// comes of it when one try goes through and when none does: the remover's set of the remove
// event, removal's let-go message to the phone thread, and the resident instance's wait on the
// remove event after it failed.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/promises.h"
#include "support/scenario_run.h"
#include "support/trace_query.h"

namespace {

using testing_support::Calls;
using testing_support::Events;

// "常駐を解除しました。" and "常駐を解除できませんでした。"
const std::string kRemovedText =
    "\xE5\xB8\xB8\xE9\xA7\x90\xE3\x82\x92\xE8\xA7\xA3\xE9\x99\xA4"
    "\xE3\x81\x97\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82";
const std::string kNotRemovedText =
    "\xE5\xB8\xB8\xE9\xA7\x90\xE3\x82\x92\xE8\xA7\xA3\xE9\x99\xA4\xE3\x81\xA7\xE3\x81\x8D\xE3\x81"
    "\xBE\xE3\x81\x9B\xE3\x82\x93\xE3\x81\xA7\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82";

enum class Who { kResident, kRemover };

struct RetryCase {
  const char* name;
  const char* scenario;
  Who who;             // whose calls are tried again
  const char* call;    // the call tried again
  const char* handle;  // on the handle its CreateEventW of this name gave, or any when null
  std::size_t tries;
  std::uint64_t apartMs;
  bool removed;  // the resident instance ended with 1 (else it is still resident at the end)
  std::optional<std::string> box;  // what the remover said
  std::optional<std::int64_t> removerExit;
};

const char* const kRemoveEvent = "MorwickRemoveEvent";

// A resident instance with the keys unlocked; the remover at 5 s finds each of its sets of the
// remove event failed as the rule says.
#define REMOVER_SET(RULE)                          \
  "0    phone start\n"                             \
  "1    run \"\\Windows\\Morwick.exe\" /keylock\n" \
  "4.9  " RULE                                     \
  "\n"                                             \
  "5    run \"\\Windows\\Morwick.exe\"\n"          \
  "10   end\n"

// A lock in force in the screen-off mode, where removal asks the phone thread to let go of the
// lock's stop event; each send fails as the rule says.
#define LET_GO(RULE)                                   \
  "0    phone start\n"                                 \
  "1    run \"\\Windows\\Morwick.exe\" /klscreenoff\n" \
  "5    lock\n"                                        \
  "7.9  " RULE                                         \
  "\n"                                                 \
  "8    run \"\\Windows\\Morwick.exe\"\n"              \
  "12   end\n"

const RetryCase kCases[] = {
    {"RemoverSetThroughAtTheTenthTry", REMOVER_SET("fail EventModify times 9"), Who::kRemover,
     "EventModify", kRemoveEvent, 10, 100, true, kRemovedText, 1},
    {"RemoverSetNeverThrough", REMOVER_SET("fail EventModify times 10"), Who::kRemover,
     "EventModify", kRemoveEvent, 10, 100, false, kNotRemovedText, 0},
    {"RemoverSetFailingForGoodStopsAtTen", REMOVER_SET("fail EventModify always"), Who::kRemover,
     "EventModify", kRemoveEvent, 10, 100, false, kNotRemovedText, 0},
    {"LetGoSentAtTheTenthTry", LET_GO("fail SendMessageW times 9"), Who::kResident, "SendMessageW",
     nullptr, 10, 100, true, kRemovedText, 1},
    // Sent to a live window and never through: the instance says it could not be removed and
    // stays, rather than leave the lock's stop event open in the phone application.
    {"LetGoNeverSentStopsAtTen", LET_GO("fail SendMessageW always"), Who::kResident, "SendMessageW",
     nullptr, 10, 100, false, kRemovedText, 1},
    {"FailedRemoveWaitsTriedAgainAfterASecond",
     "fail WaitForSingleObject times 3\n"
     "0    phone start\n"
     "0    run \"\\Windows\\Morwick.exe\"\n"
     "5    run \"\\Windows\\Morwick.exe\"\n"
     "8    end\n",
     Who::kResident, "WaitForSingleObject", kRemoveEvent, 4, 1000, true, kRemovedText, 1},
};

class RetryRule : public testing::TestWithParam<RetryCase> {};

std::optional<std::uint32_t> NthProgram(const sim::Handset& hs, std::size_t n) {
  std::size_t seen = 0;
  for (const auto& start : Events(hs, "process-start")) {
    if (start.proc == "Morwick.exe" && seen++ == n) return start.pid;
  }
  return std::nullopt;
}

TEST_P(RetryRule, TriesAsOftenAndAsFarApartAsItSaysAndEndsAsItSays) {
  const RetryCase& c = GetParam();
  auto run = testing_support::RunScenarioText(c.scenario);
  sim::Handset& hs = *run.handset;
  const auto resident = NthProgram(hs, 0);
  const auto remover = NthProgram(hs, 1);
  ASSERT_TRUE(resident && remover);
  const std::uint32_t pid = c.who == Who::kResident ? *resident : *remover;

  std::string handle;
  if (c.handle) {
    for (const auto& create : Calls(hs, "CreateEventW")) {
      if (create.pid == pid && create.args[3] == c.handle) {
        handle = create.ret.get<std::string>();
        break;
      }
    }
    ASSERT_FALSE(handle.empty()) << "no " << c.handle << " made";
  }
  std::vector<std::uint64_t> tries;
  for (const auto& call : Calls(hs, c.call)) {
    if (call.pid == pid && (handle.empty() || call.args[0] == handle)) tries.push_back(call.t);
  }
  ASSERT_EQ(tries.size(), c.tries) << c.call;
  for (std::size_t i = 1; i < tries.size(); ++i) {
    EXPECT_EQ(tries[i] - tries[i - 1], c.apartMs) << "between try " << i << " and " << i + 1;
  }

  std::optional<std::int64_t> residentExit, removerExit;
  for (const auto& exit : Events(hs, "process-exit")) {
    if (exit.pid == *resident) residentExit = exit.fields["code"].get<std::int64_t>();
    if (exit.pid == *remover) removerExit = exit.fields["code"].get<std::int64_t>();
  }
  if (c.removed) {
    EXPECT_EQ(residentExit, 1) << "the resident instance is removed";
  } else {
    EXPECT_FALSE(residentExit) << "the resident instance stays resident";
  }
  EXPECT_EQ(removerExit, c.removerExit);
  std::vector<std::string> said;
  for (const auto& box : Events(hs, "message-box")) {
    if (box.pid == *remover) said.push_back(box.fields["text"].get<std::string>());
  }
  ASSERT_EQ(said.size(), 1u);
  EXPECT_EQ(said.front(), *c.box);

  // However the tries came out, every promise holds.
  auto report = morwick::tool::CheckPromises(hs, run.scenario);
  for (const auto& failure : report.failures) {
    ADD_FAILURE() << failure.promise << ": " << failure.detail;
  }
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, RetryRule, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<RetryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
