#pragma once
// Faults on demand: the program's platform calls can be made to fail by name, from a scenario
// or from a seed, and the handset can misbehave around a sound call (a short read, a late
// notification). The handset's own software is never failed.
//
// Faults come in two tiers. Handset faults are what a handset does to a sound program; seeded
// exploration draws them. Contract faults are failures a call's contract allows but a handset
// does not produce with sound arguments; they are drawn only when asked for.
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "sim/seeded_random.h"

namespace sim {

enum class Tier { kHandset, kContract };
const char* TierName(Tier tier);  // "handset" or "contract"

struct FaultRule {
  std::string call;
  std::int64_t times = 1;  // -1: always
  std::uint64_t skip = 0;
  std::optional<std::u16string> when;  // only calls with a string argument equal to this
};

// The classes of call that seeded faults are drawn for, each with its tier, why it is in that
// tier, and the calls it covers. Each call fails as a real handset's call of that class does.
struct FaultClass {
  const char* name;
  Tier tier;
  const char* why;
  std::vector<const char*> calls;
};
const std::vector<FaultClass>& FaultClasses();

// Calls that belong to no class, each with the reason it is never failed by a seed.
struct UnfailedCall {
  const char* call;
  const char* why;
};
const std::vector<UnfailedCall>& UnfailedCalls();

// The tier of a call's class, or none for a call no seed fails.
std::optional<Tier> TierOf(std::string_view call);
// Whether a seed may fail the call: it is of a class of the handset tier, or of either tier
// with `contract`. The calls an explorer that forces faults one by one counts.
bool IsFaultable(std::string_view call, bool contract = false);

// Why `call` has no failure at all on a handset, or null when it can fail. A scenario's `fail`
// rule for such a call is refused: the program could never meet that failure, and a run that
// made one up would blame the program for what the handset cannot do.
const char* NeverFails(std::string_view call);

// Handset faults that fail no call: what the handset does around a sound one. Each is drawn
// where the handset acts, all of the handset tier.
enum class Mishap {
  kShortRead,            // a file read returns fewer bytes than asked, and more are left
  kLargeFileSize,        // a file's size has a high word: it is 4 GiB or more
  kPhoneHang,            // the phone application takes no message for a while
  kLateNotification,     // a power notification reaches its queue late
  kDroppedNotification,  // a power notification finds its queue full and is lost
  kWindowGone,           // the application of a window another thread names ends just then
};
struct MishapClass {
  Mishap mishap;
  const char* name;
  const char* why;
};
const std::vector<MishapClass>& Mishaps();
const char* MishapName(Mishap mishap);

class Faults {
 public:
  void Add(FaultRule rule) { rules_.push_back(std::move(rule)); }
  // Seeded faults: every call of every class of the handset tier (and of the contract tier
  // with `contract`) fails at its class's rate, and every mishap happens at its own, drawn (as
  // the decisions are) from sub-streams of the seed, so adding a class leaves the others'
  // unchanged.
  void AddSeeded(std::uint64_t seed, double maxRate, bool contract = false);
  // One call fails at `rate`, deciding from `stream`.
  void SetRate(const std::string& call, double rate, SeedStream stream);
  // One mishap happens at `rate`, deciding (and drawing its amounts) from `stream`.
  void SetRate(Mishap mishap, double rate, SeedStream stream);
  // Decides whether this call fails; `strings` are its text arguments.
  bool ShouldFail(std::string_view call, std::span<const std::u16string_view> strings);

  // The next `times` chances of the mishap take it, whatever its rate, with `amount` as its
  // amount (a late notification's delay): a scenario's way to make one where it wants it.
  void Force(Mishap mishap, std::uint64_t times, std::uint64_t amount = 0);
  // Whether the mishap happens now. A mishap with no rate, and none forced, never does.
  bool Happens(Mishap mishap);
  // An amount for a mishap that happened (a hang's length, a short read's size): uniform in
  // [lo, hi], from the mishap's own stream.
  std::uint64_t Amount(Mishap mishap, std::uint64_t lo, std::uint64_t hi);

 private:
  struct Rate {
    double rate;
    SeedStream random;
  };
  std::vector<FaultRule> rules_;
  std::map<std::string, Rate, std::less<>> rates_;
  std::map<Mishap, Rate> mishaps_;
  struct Forced {
    std::uint64_t times = 0;
    std::uint64_t amount = 0;
    bool taken = false;  // the last chance was forced: Amount gives the forced amount
  };
  std::map<Mishap, Forced> forced_;
};

}  // namespace sim
