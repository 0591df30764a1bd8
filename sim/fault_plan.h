#pragma once
// Faults forced by their place among the program's faultable calls, for systematic
// exploration: the k-th faultable call fails, alone or from there on (every later call of the
// same name) until its lock cycle ends. A lock cycle ends where an `unlock` step begins: the
// unlock's own work opens the next one, so a fault that lasts from a call made while locked
// ends as the keys are unlocked, and one that begins at an unlock covers the next lock. The plan
// also notes every faultable call it sees, so that an explorer knows what it can fail next.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

struct ForcedFault {
  std::uint64_t ordinal = 0;  // among the faultable calls, from 0
  bool lasting = false;       // also every later call of that name, to the end of the cycle
};

class FaultPlan {
 public:
  // `faultable` says which calls count (the calls seeded faults may fail).
  explicit FaultPlan(std::function<bool(std::string_view)> faultable)
      : faultable_(std::move(faultable)) {}

  void Force(ForcedFault fault) { forced_.push_back(Active{fault, {}, false}); }
  // An `unlock` step begins the next cycle: faults that lasted end here.
  void NewLockCycle();
  // Whether the call fails: `failing` is what the fault table decided on its own.
  bool Decide(std::string_view call, bool failing);

  struct Seen {
    std::string call;
    std::uint32_t cycle = 0;   // the lock cycle it was made in (0: before the first unlock)
    std::uint64_t ofName = 0;  // calls of this name before it
    bool failed = false;       // a forced fault failed it
  };
  // Every faultable call, in the order the program made them.
  const std::vector<Seen>& Calls() const { return seen_; }
  // Sums up what the plan has still to do: two runs alike so far differ from here on when it
  // differs.
  std::uint64_t Key() const;
  std::uint32_t Cycle() const { return cycle_; }
  // A fault that lasts can keep the program retrying in one millisecond for ever (a thread
  // that cannot be made, asked for again at once): past this many faultable calls the plan
  // forces nothing more and says so, so that the run ends.
  static constexpr std::uint64_t kMaxCalls = 20000;
  bool RanAway() const { return ranAway_; }

 private:
  struct Active {
    ForcedFault fault;
    std::string call;  // known once its ordinal is reached
    bool over = false;
  };
  std::function<bool(std::string_view)> faultable_;
  std::vector<Active> forced_;
  std::vector<Seen> seen_;
  std::vector<std::pair<std::string, std::uint64_t>> counts_;  // calls made, by name
  std::uint32_t cycle_ = 0;
  bool ranAway_ = false;
};

}  // namespace sim
