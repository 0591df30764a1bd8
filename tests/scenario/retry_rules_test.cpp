// The lifecycle's retry rules, each held to how many times it tries, how far apart, and what
// comes of it when one try goes through and when none does: the remover's set of the remove
// event, removal's let-go message to the phone thread, and the resident instance's wait on the
// remove event after it failed.
#include "support/retry_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using testing_support::RetryCase;

class RetryRule : public testing::TestWithParam<RetryCase> {};

TEST_P(RetryRule, TriesAsOftenAndAsFarApartAsItSaysAndEndsAsItSays) {
  for (const std::string& problem : testing_support::RetryProblems(GetParam())) {
    ADD_FAILURE() << problem;
  }
}

INSTANTIATE_TEST_SUITE_P(Lifecycle, RetryRule, testing::ValuesIn(testing_support::kRetryCases),
                         [](const testing::TestParamInfo<RetryCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
