/*
 * Ties the name of each promise to the function that makes its monitor. The factories are only
 * declared here, with the signature PromiseRow::make expects, so the table compiles without
 * knowing any monitor class. The judge and the stage reach a monitor as arguments of make, which
 * is why the table itself holds nothing of a run.
 */
#include "morwick-sim/judge/promise_table.h"

namespace morwick::tool {

// Each made by the file of judge/promises/ that keeps it.
std::unique_ptr<Promise> MakeNoDefect(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeMessages(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeTimeoutsRestored(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeRegistryUserValues(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeWatchersEnded(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeResidentQuiet(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeRemovalExits(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeHandlesStable(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeFoundWindowUsed(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeRemovedQuiet(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeLaunchedEnded(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeUnlockPrompt(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeLockPrompt(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeFullWait(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeWakePasses(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeLocksKept(Judge& judge, std::uint32_t stage);
std::unique_ptr<Promise> MakeRemoverStopSet(Judge& judge, std::uint32_t stage);

const std::vector<PromiseRow>& PromiseTable() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. The names are held as bare pointers, which string literals allow; a name built at run
  // time would have to outlive the table. Two names in one row, as with messages-delivered and
  // keypad-dropped, share a single monitor.
  static const std::vector<PromiseRow> rows = {
      {{"no-defect"}, MakeNoDefect},
      {{"messages-delivered", "keypad-dropped"}, MakeMessages},
      {{"timeouts-restored"}, MakeTimeoutsRestored},
      {{"registry-user-values"}, MakeRegistryUserValues},
      {{"watchers-ended"}, MakeWatchersEnded},
      {{"resident-quiet"}, MakeResidentQuiet},
      {{"removal-exits"}, MakeRemovalExits},
      {{"handles-stable"}, MakeHandlesStable},
      {{"found-window-used"}, MakeFoundWindowUsed},
      {{"removed-quiet"}, MakeRemovedQuiet},
      {{"launched-ended"}, MakeLaunchedEnded},
      {{"unlock-prompt"}, MakeUnlockPrompt},
      {{"lock-prompt"}, MakeLockPrompt},
      {{"full-wait"}, MakeFullWait},
      {{"wake-passes"}, MakeWakePasses},
      {{"locks-kept"}, MakeLocksKept},
      {{"remover-stop-set"}, MakeRemoverStopSet},
  };
  return rows;
}

std::string PromiseDocsEntry(const std::string& name) {
  // The entry stops at the colon, with no space after it. The name is not looked up in the table.
  return "- **" + name + "**:";
}

}  // namespace morwick::tool
