// The command line: every token rule and value rule, as a table.
#include "app/options.h"

#include <gtest/gtest.h>

#include "records.h"
#include "sim/handset.h"
#include "support/program_body.h"

namespace {

struct Expect {
  BOOL block = TRUE;
  DWORD interval = 2000;
  DWORD wait = 10000;
  BOOL suspend = FALSE;
  BOOL screenOff = FALSE;
  BOOL force = FALSE;
  BOOL notify = FALSE;
  BOOL notifyFail = FALSE;
  BOOL reconnect = FALSE;
};

struct Case {
  const char16_t* commandLine;  // null: absent
  Expect expect;
};

morwick::Settings Parse(const char16_t* commandLine) {
  sim::Handset hs;
  morwick::Settings parsed;
  testing_support::StartProgramBody(hs, [&] {
    morwick::app::ParseCommandLine(commandLine);
    parsed = morwick::Options();
    return 0;
  });
  hs.RunUntilQuiet();
  return parsed;
}

TEST(ParseCommandLine, Table) {
  const Case cases[] = {
      {nullptr, {}},
      {u"", {}},
      {u"/keylock /klscreenoff", {.suspend = TRUE}},
      {u"/klscreenoff /klsuspend", {.suspend = TRUE}},
      {u"/klscreenoff /klforce", {.screenOff = TRUE, .force = TRUE}},
      {u"/KEYLOCK /Notify -keylock /keylock:", {}},
      {u"/notify_fail", {.notifyFail = TRUE}},
      {u"/notify", {.notify = TRUE}},
      {u"/denwa10key /wlan_reconnect", {.block = FALSE, .reconnect = TRUE}},
      {u"/w 5", {.wait = 5000}},
      {u"/w 0", {}},
      {u"/w abc", {}},
      {u"/w", {}},
      {u"/w 5 /w 0", {}},
      {u"/w 5x", {.wait = 5000}},
      {u"/w +7", {.wait = 7000}},
      {u"/w \t3", {.wait = 3000}},  // leading white space of a value is skipped
      {u"/i 1", {.interval = 1000}},
      {u"/i", {}},
      {u"/w5", {}},
      {u"/w /notify", {}},
      {u"/i /w /w 2", {.wait = 2000}},  // "/w" consumed as the value of "/i"
      {u"   /notify    /denwa10key   ", {.block = FALSE, .notify = TRUE}},
      {u"/notify\t/keylock", {}},
      {u"/w 4294967", {.wait = 4294967000u}},
      // Larger values keep the longest wait rather than wrapping to a shorter one (or none).
      {u"/w 4294968", {.wait = 4294967000u}},
      {u"/w 99999999999999999999", {.wait = 4294967000u}},
      // A negative number of seconds is no wait at all: the default.
      {u"/w -5", {}},
      {u"/i -1", {}},
      {u"/w 5 /w -1", {}},
  };
  for (const auto& c : cases) {
    morwick::Settings s = Parse(c.commandLine);
    std::string name = c.commandLine ? sim::Utf8(c.commandLine) : "(absent)";
    EXPECT_EQ(s.blockKeypadMessages, c.expect.block) << name;
    EXPECT_EQ(s.findIntervalMs, c.expect.interval) << name;
    EXPECT_EQ(s.findWaitMs, c.expect.wait) << name;
    EXPECT_EQ(s.keyLockSuspend, c.expect.suspend) << name;
    EXPECT_EQ(s.keyLockScreenOff, c.expect.screenOff) << name;
    EXPECT_EQ(s.keyLockForce, c.expect.force) << name;
    EXPECT_EQ(s.notifyOnSuccess, c.expect.notify) << name;
    EXPECT_EQ(s.notifyOnFailure, c.expect.notifyFail) << name;
    EXPECT_EQ(s.wlanReconnect, c.expect.reconnect) << name;
  }
}

}  // namespace
