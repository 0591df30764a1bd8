// The program built with a remover that tries its set of the remove event once
// (Plant::kRemoveSetTriedOnce): the retry rule's cases of the remover see it, while the other
// rules' cases still hold.
#include <gtest/gtest.h>

#include <string>

#include "support/retry_rules.h"

namespace {

TEST(RemoveSetTriedOnce, TheRemoversRetryCasesSeeItAndTheOthersHold) {
  for (const auto& c : testing_support::kRetryCases) {
    const auto problems = testing_support::RetryProblems(c);
    if (c.who == testing_support::Who::kRemover) {
      EXPECT_FALSE(problems.empty()) << c.name;
    } else {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << problems.front();
    }
  }
}

}  // namespace
