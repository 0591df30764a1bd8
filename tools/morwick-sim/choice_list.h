#pragma once
// A schedule given as a list of choices: the listed choice points take the listed options,
// every other one takes option 0 (what the default schedule does). It can also note every
// choice point it meets, each with a key of the run's state there, which is what systematic
// exploration branches from.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "morwick-sim/scenario.h"
#include "sim/kernel/chooser.h"
#include "sim/trace.h"

namespace morwick::tool {

// What a state key sums up of the run so far.
enum class StateKey {
  kTrace,    // the whole trace in its order
  kThreads,  // each thread's own lines, and the handset's: runs that differ only in how
             // independent threads' calls were interleaved share a key
};

class ChoiceList : public sim::Chooser {
 public:
  explicit ChoiceList(std::vector<ScenarioChoice> choices) : choices_(std::move(choices)) {}

  struct Point {
    std::uint64_t key;  // the state before the choice
    std::uint32_t options;
    sim::ChoiceKind kind;
  };
  // Notes every point from `from` on, with its key. `cut` is asked at each noted point: true
  // stops the noting there (the rest of the run was seen before).
  // `extra` adds to each key what the trace does not show (faults still to come).
  void Note(const sim::Trace* trace, StateKey key, std::uint64_t from,
            std::function<bool(std::uint64_t key)> cut,
            std::function<std::uint64_t()> extra = nullptr);

  std::size_t Choose(sim::ChoiceKind kind, std::size_t options,
                     std::span<const DWORD> threads) override;

  // The points noted, the first at position `from`.
  const std::vector<Point>& Points() const { return points_; }
  std::uint64_t Positions() const { return position_; }  // choice points met
  bool Cut() const { return cutAt_.has_value(); }
  // Listed choices whose option the point did not offer, taken as 0.
  std::uint64_t Unusable() const { return unusable_; }

 private:
  std::uint64_t Key();

  std::vector<ScenarioChoice> choices_;
  std::size_t next_ = 0;  // the first listed choice not yet reached
  std::uint64_t position_ = 0;
  std::uint64_t unusable_ = 0;

  const sim::Trace* trace_ = nullptr;
  StateKey keyKind_ = StateKey::kTrace;
  std::uint64_t from_ = 0;
  std::function<bool(std::uint64_t)> cut_;
  std::function<std::uint64_t()> extra_;
  std::optional<std::uint64_t> cutAt_;
  std::vector<Point> points_;
  // The key so far: lines up to `hashed_` are in it.
  std::size_t hashed_ = 0;
  std::uint64_t traceHash_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint64_t>> threadHashes_;  // by thread id
  std::uint64_t threadSum_ = 0;
  std::string buffer_;
};

}  // namespace morwick::tool
