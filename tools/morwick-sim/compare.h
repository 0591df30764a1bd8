#pragma once
// `morwick-sim compare DAY.scn`: one day run under each meaningful set of the program's options
// and without the program, ranked by how long a full battery lasts, with what each set costs
// the user (no clock at wake-ups, links dropped).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "morwick-sim/energy.h"
#include "morwick-sim/power_profile.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "sim/trace.h"

namespace morwick::tool {

// The options of the key-lock reaction, which a comparison sets; every other option of the
// scenario's own command lines stays as written.
// Returns `commandLine` without them (a value of /w or /i is kept as a value), then `options`.
std::u16string WithKeyLockOptions(std::u16string_view commandLine, std::u16string_view options);

// One set, as the table names it: the key-lock options in one order (/keylock is /klsuspend;
// /klscreenoff gives way to the suspend mode, as the program decides), then the other options
// as given. "" is no option at all.
std::string OptionSetName(std::u16string_view options);

// The scenario with every start of the program given `options` for its key-lock options.
Scenario WithOptions(const Scenario& scenario, std::u16string_view options);

// What a day under a set of options costs the user, read from its trace.
struct UserCosts {
  std::uint64_t wakesWhileLocked = 0;  // the handset resumed with the keys locked
  std::uint64_t clocksWhileLocked = 0;
  std::uint64_t dialupHangUps = 0;
  std::uint64_t wifiPowerOffs = 0;  // by the program, at a lock
  // The wireless LAN that the program powered off still off with the keys unlocked.
  std::uint64_t wifiOffUnlockedMs = 0;
};
UserCosts CostsOf(const sim::TraceLines& lines);
// "no clock at 100 of 100 wake-ups while locked; dial-up hung up 10 times", or "nothing".
std::string DescribeCosts(const UserCosts& costs);

struct ComparisonRow {
  std::string options;  // OptionSetName, or "without Morwick"
  bool program = true;
  bool scenarios = false;  // the set the scenario itself starts the program with
  EnergyEstimate estimate;
  BatteryLife life;
  UserCosts costs;
  // What the strict platform found wrong in this run ("12:00.000: ..."), in order.
  std::vector<std::string> defects;
};

// The sets a comparison runs when the user names none: no option, the screen-off mode with and
// without /klforce, the suspend mode with and without /wlan_reconnect.
std::vector<std::u16string> StandardOptionSets();

// Runs the scenario under each set (with `addOwn`, the scenario's own set added when it is none
// of them; a set named twice run once) and without the program; rows ranked by battery life,
// longest first, ties in the order run. Throws std::invalid_argument when the scenario never
// starts the program.
std::vector<ComparisonRow> RunComparison(const Scenario& scenario, std::string_view text,
                                         const std::vector<std::u16string>& sets,
                                         const RunOptions& options, const PowerProfile& profile,
                                         bool addOwn = true);

// The ranked table, as `compare` prints it.
std::string FormatComparison(const std::vector<ComparisonRow>& rows, const PowerProfile& profile);
// The same rows as data, for the report page.
sim::Json ComparisonData(const std::vector<ComparisonRow>& rows, const PowerProfile& profile);

struct CompareArgs {
  std::string scenario;
  std::vector<std::string> sets;  // the user's own sets, as given to --options
  bool onlyGiven = false;         // --only: the user's sets alone, no standard ones
  std::string powerProfile;
  std::string report;
  std::optional<std::uint64_t> seed;
};
// Exit status 0; 1 when a run found a defect of the program (each said on standard error, the
// table printed all the same); 2 for bad arguments, a bad scenario or an output that could not
// be written.
int Compare(const CompareArgs& args);

}  // namespace morwick::tool
