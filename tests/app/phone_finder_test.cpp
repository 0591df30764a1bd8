// LocatePhoneWindow where the command line cannot take it: no waiting at all.
#include "app/phone_finder.h"

#include <gtest/gtest.h>

#include "records.h"
#include "sim/handset.h"
#include "support/program_body.h"
#include "support/trace_query.h"

namespace {

TEST(LocatePhoneWindow, NoWaitingGivesNoneAtOnceWithoutThreadLedOrQuestion) {
  sim::Handset hs;
  HWND found = reinterpret_cast<HWND>(1);
  testing_support::StartProgramBody(hs, [&] {
    morwick::Options().findWaitMs = 0;
    morwick::Options().notifyOnFailure = TRUE;
    found = morwick::app::LocatePhoneWindow();
    return 0;
  });
  hs.RunUntilQuiet();
  EXPECT_EQ(found, nullptr);
  std::vector<std::string> calls;
  for (const auto& line : hs.trace().Lines())
    if (line.isCall) calls.push_back(line.name);
  EXPECT_EQ(calls, std::vector<std::string>{"FindWindowW"});
  EXPECT_EQ(hs.Now(), 0u);
}

}  // namespace
