// The simulated remote access service: record sizes, connection handles, hang-up, and the
// phone library's dial-up flag.
#include "sim/net/remote_access.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/platform.h"
#include "sim/handset.h"
#include "sim/registry/registry.h"
#include "support/test_program.h"

namespace {

using testing_support::StartBody;

// The result is empty when the value does not exist, so a comparison with 0u passes only if the
// flag was written and is 0.
std::optional<DWORD> DialUpFlag(sim::Handset& hs) {
  return hs.Get<sim::Registry>().Get(HKEY_CURRENT_USER, u"Software\\Corvane\\CorvanePhoneLib",
                                     u"PppConnect");
}

// Offers room for one record and gives back its handle, or null when nothing is listed. The call's
// own result is dropped, so a failure shows only as a null handle or a count of 0.
HRASCONN FirstConnection(DWORD* count = nullptr) {
  RASCONNW connection{};
  // The size must be filled in before the call: a record with a wrong size is refused and counted
  // as a defect, which would upset the defect counts below.
  connection.dwSize = sizeof connection;
  DWORD bytes = sizeof connection;
  DWORD listed = 0;
  RasEnumConnections(&connection, &bytes, &listed);
  if (count) *count = listed;
  return listed ? connection.hrasconn : nullptr;
}

// Joins the text of each defect line, one per row, both to explain a failed check and to be
// searched for an expected message.
std::string DefectsText(const sim::Handset& hs) {
  std::string text;
  for (const auto& line : hs.trace().Lines()) {
    if (line.name == "defect") text += line.fields["what"].get<std::string>() + "\n";
  }
  return text;
}

// Runs each call with its right size and with wrong ones, on a new handset each time, so that the
// defect count belongs to that one call.
TEST(RemoteAccess, ARecordWithAWrongSizeFieldIsADefectAndTheCallFails) {
  using Caller = std::function<DWORD(DWORD size)>;
  struct Case {
    const char* record;
    Caller call;
    // The size on the platform the test is built for; pointer-sized handles make it differ between
    // 32-bit and 64-bit builds.
    DWORD rightSize;
  };
  const Case cases[] = {
      {"RASCONNW",
       [](DWORD size) {
         RASCONNW connection{};
         connection.dwSize = size;
         DWORD bytes = sizeof connection, count = 0;
         return RasEnumConnections(&connection, &bytes, &count);
       },
       sizeof(RASCONNW)},
      {"RAS_STATS",
       [](DWORD size) {
         RAS_STATS stats{};
         stats.dwSize = size;
         // FirstConnection fills in its own record correctly, so the record under test is the only
         // one that can cause a defect.
         return RasGetLinkStatistics(FirstConnection(), 1, &stats);
       },
       sizeof(RAS_STATS)},
      {"RASCONNSTATUSW",
       [](DWORD size) {
         RASCONNSTATUSW status{};
         status.dwSize = size;
         return RasGetConnectStatus(FirstConnection(), &status);
       },
       sizeof(RASCONNSTATUSW)},
  };
  for (const auto& c : cases) {
    // 52 is the connection record's size on the 32-bit handset: not this platform's layout.
    for (DWORD size : {c.rightSize, DWORD{52}, DWORD{0}, c.rightSize + 4}) {
      if (size == c.rightSize && size == 52) continue;  // a 32-bit host's own layout
      SCOPED_TRACE(std::string(c.record) + " with dwSize " + std::to_string(size));
      sim::Handset hs;
      hs.Get<sim::RemoteAccess>().DialUp(true);
      // Neither expected result is 1234, so a body that never ran fails the check in both
      // branches.
      DWORD result = 1234;
      auto call = c.call;
      StartBody(hs, [&result, call, size](const std::u16string&) {
        result = call(size);
        return 0;
      });
      hs.RunUntilQuiet();
      if (size == c.rightSize) {
        EXPECT_EQ(result, ERROR_SUCCESS);
        EXPECT_EQ(hs.DefectCount(), 0) << DefectsText(hs);
      } else {
        EXPECT_EQ(result, ERROR_INVALID_SIZE);
        EXPECT_EQ(hs.DefectCount(), 1);
        // The message has to name both the record and the size it was given, for example
        // "RAS_STATS with dwSize 0".
        EXPECT_NE(
            DefectsText(hs).find(std::string(c.record) + " with dwSize " + std::to_string(size)),
            std::string::npos)
            << DefectsText(hs);
      }
    }
  }
}

// The body takes a handle at 0 and sleeps until 1000, while the test drops and redials the link at
// 500. The body then holds one stale handle and one live one.
TEST(RemoteAccess, EachConnectionHasItsOwnHandleAndADroppedOnesHandleFailsWithoutADefect) {
  sim::Handset hs;
  auto& ras = hs.Get<sim::RemoteAccess>();
  ras.DialUp(true);
  std::vector<DWORD> results;
  HRASCONN first = nullptr, second = nullptr;
  StartBody(hs, [&](const std::u16string&) {
    first = FirstConnection();
    Sleep(1000);  // the link drops and comes back meanwhile
    second = FirstConnection();
    RAS_STATS stats{};
    stats.dwSize = sizeof stats;
    results.push_back(RasGetLinkStatistics(first, 1, &stats));
    results.push_back(RasGetLinkStatistics(second, 1, &stats));
    // Hanging up with the stale handle must fail without touching the new connection, which is why
    // the link is checked to be still up at the end.
    results.push_back(RasHangUp(first));
    return 0;
  });
  // Stops while the body is asleep, so the link changes between its two enumerations.
  hs.RunUntil(500);
  ras.DialUp(false);
  EXPECT_EQ(DialUpFlag(hs), 0u);
  ras.DialUp(true);
  EXPECT_EQ(DialUpFlag(hs), 1u);
  hs.RunUntilQuiet();
  EXPECT_NE(first, second);
  EXPECT_EQ(results,
            (std::vector<DWORD>{ERROR_INVALID_HANDLE, ERROR_SUCCESS, ERROR_INVALID_HANDLE}));
  EXPECT_TRUE(ras.Connected());
  EXPECT_EQ(hs.DefectCount(), 0);
  // The trace shows connections by number, and the second dial-up must appear as ras2 instead of
  // taking over ras1.
  std::string json = hs.trace().ToJsonLines();
  EXPECT_NE(json.find(R"("connections":["ras1"])"), std::string::npos);
  EXPECT_NE(json.find(R"("connections":["ras2"])"), std::string::npos);
}

// The body hangs up at 0, then looks at 500 and at 1000: first the link is listed but
// disconnected, then it is gone.
TEST(RemoteAccess, HangUpTakesTheLinkDownASecondLater) {
  sim::Handset hs;
  auto& ras = hs.Get<sim::RemoteAccess>();
  ras.DialUp(true);
  struct Look {
    DWORD listed;
    DWORD state;
  };
  std::vector<Look> looks;
  DWORD again = 0;
  StartBody(hs, [&](const std::u16string&) {
    HRASCONN link = FirstConnection();
    RasHangUp(link);
    for (int i = 0; i < 2; ++i) {
      Sleep(500);
      DWORD listed = 0;
      HRASCONN now = FirstConnection(&listed);
      RASCONNSTATUSW status{};
      status.dwSize = sizeof status;
      // A failed status call is noted as state 0, as happens at the second look, where there is no
      // handle to ask about.
      DWORD state = RasGetConnectStatus(now, &status) == ERROR_SUCCESS ? status.rasconnstate : 0;
      looks.push_back({listed, state});
    }
    // The link has gone by now, so this must fail and must not add a second hang-up line to the
    // trace.
    again = RasHangUp(link);
    return 0;
  });
  // The last millisecond before the link goes: the flag follows the end of the hang-up and not the
  // request for it.
  hs.RunUntil(999);
  EXPECT_EQ(DialUpFlag(hs), 1u) << "the phone library still has the link";
  hs.RunUntilQuiet();
  ASSERT_EQ(looks.size(), 2u);
  EXPECT_EQ(looks[0].listed, 1u);
  EXPECT_EQ(looks[0].state, RASCS_Disconnected) << "listed, but no longer connected";
  EXPECT_EQ(looks[1].listed, 0u);
  EXPECT_EQ(again, ERROR_INVALID_HANDLE);
  EXPECT_EQ(DialUpFlag(hs), 0u);
  EXPECT_FALSE(ras.Connected());
  std::size_t hangUps = 0;
  for (const auto& line : hs.trace().Lines()) {
    if (line.name == "dialup-hangup") {
      ++hangUps;
      EXPECT_EQ(line.t, sim::RemoteAccess::kHangUpMs);
      EXPECT_EQ(line.fields["connection"], "ras1");
    }
  }
  EXPECT_EQ(hangUps, 1u);
}

// Redialing at 400 ends the old connection there and then, so its hang-up line is stamped 400 and
// not with the full delay.
TEST(RemoteAccess, DialingUpDuringAHangUpCompletesItFirst) {
  sim::Handset hs;
  auto& ras = hs.Get<sim::RemoteAccess>();
  ras.DialUp(true);
  ras.HangUp();
  hs.RunUntil(400);
  ras.DialUp(true);
  // Runs past the moment the first hang-up was due: a timer left over from it would take ras2 down
  // or record another hang-up.
  hs.RunUntilQuiet();
  std::vector<std::pair<std::uint64_t, std::string>> hangUps;
  for (const auto& line : hs.trace().Lines()) {
    if (line.name == "dialup-hangup")
      hangUps.emplace_back(line.t, line.fields["connection"].get<std::string>());
  }
  EXPECT_EQ(hangUps, (std::vector<std::pair<std::uint64_t, std::string>>{{400, "ras1"}}));
  EXPECT_TRUE(ras.Connected());
  EXPECT_EQ(sim::RemoteAccess::Show(ras.Handle()), "ras2");
  EXPECT_EQ(DialUpFlag(hs), 1u);
}

// Even a refused call reports the number of connections and the bytes needed, so a caller can ask
// first and allocate afterwards.
TEST(RemoteAccess, EnumerationWritesNoMoreRecordsThanTheBufferHolds) {
  struct Case {
    const char* name;
    bool record;
    DWORD bytes;
    DWORD result;
  };
  const Case cases[] = {
      {"no room", true, 0, ERROR_BUFFER_TOO_SMALL},
      {"less than a record", true, sizeof(RASCONNW) - 1, ERROR_BUFFER_TOO_SMALL},
      {"null buffer", false, 0, ERROR_BUFFER_TOO_SMALL},
      {"one record", true, sizeof(RASCONNW), ERROR_SUCCESS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Handset hs;
    hs.Get<sim::RemoteAccess>().DialUp(true);
    // The byte count goes in as the room available and comes out as the room needed: 0 becomes the
    // size of one record.
    DWORD result = 0, bytes = c.bytes, count = 0;
    HRASCONN written = nullptr;
    StartBody(hs, [&](const std::u16string&) {
      RASCONNW connection{};
      connection.dwSize = sizeof connection;
      result = RasEnumConnections(c.record ? &connection : nullptr, &bytes, &count);
      written = connection.hrasconn;
      return 0;
    });
    hs.RunUntilQuiet();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(bytes, sizeof(RASCONNW)) << "the bytes one record needs";
    // The handle starts as null and may be filled in only on success, so a short buffer is left
    // without one.
    EXPECT_EQ(written != nullptr, c.result == ERROR_SUCCESS);
  }
}

}  // namespace
