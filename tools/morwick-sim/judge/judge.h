#pragma once
// The judge of one run: it hands each line to every promise of the table in check order, then
// asks each for its verdict, and puts their findings together in check order. What several
// promises read (who a line's process is, the scenario's `registry` steps, how the run ended)
// is learnt here once.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "morwick-sim/promises.h"
#include "morwick-sim/run_model.h"
#include "morwick-sim/scenario.h"
#include "sim/trace.h"

namespace morwick::tool {

// The registry values the user set up, in the setup and in `registry` steps.
struct UserTimeouts {
  std::optional<std::uint32_t> ac;
  std::optional<std::uint32_t> batt;
};
void Apply(UserTimeouts& user, const RegistryValue& value);

class Judge {
 public:
  Judge(const sim::TraceLines& lines, const Scenario& scenario,
        const std::optional<FinalState>& final, const PromiseCarry* carry = nullptr,
        std::size_t handOffAt = 0, PromiseCarry* handOff = nullptr);

  PromiseReport Run();

  const sim::TraceLines& lines() const { return lines_; }
  const RunModel& model() const { return model_; }
  const Scenario& scenario() const { return scenario_; }
  const std::optional<FinalState>& final() const { return final_; }
  // A window of a long run: what the window before handed over (none for the first or a whole
  // run), and where what this one hands over is taken.
  const PromiseCarry* carry() const { return carry_; }
  std::size_t handOffAt() const { return handOffAt_; }
  PromiseCarry* handOff() const { return handOff_; }
  // The first line of the window proper: what comes before it was kept from earlier chapters,
  // and what the run had learnt by then comes with the carry.
  std::size_t From() const { return carry_ ? carry_->from : 0; }

  bool RunEndedQuiet() const { return model_.endedBy() == "quiet"; }
  // A suspended handset runs no thread: what waits then happens at the next wake.
  bool EndedSuspended() const { return endedSuspended_; }
  const ProgramProcess* ProgramOf(const sim::TraceLine& line) const {
    return model_.Program(line.pid);
  }
  // A call by the program's code on a thread not its own: the phone thread, in its procedure.
  bool OnPhoneThread(const sim::TraceLine& line) const;
  std::string Thread(std::uint32_t tid) const;
  // The scenario's `registry` step that `line` records, if it is one.
  const RegistryValue* RegistryStep(const sim::TraceLine& line) const;
  // The line where the next key lock of the same instance begins, or the end of the trace.
  std::size_t NextLockBegin(const KeyLock& lock) const;
  // The handset suspended within `ms` after virtual time `t`.
  bool SuspendedWithin(std::uint64_t t, std::uint64_t ms) const;

  // What the judge learns from each line before the promises see it, for their verdicts at the
  // end. Lines of the `registry` steps that set a time-out, in order.
  const std::vector<std::size_t>& timeoutSteps() const { return timeoutSteps_; }
  // Where the program's code first ran on the phone thread, by process (its index).
  const std::map<std::uint32_t, std::size_t>& firstOnPhoneThread() const {
    return firstOnPhoneThread_;
  }
  // The first failed time-out read or write on the phone thread.
  std::optional<std::size_t> timeoutsLostAt() const { return timeoutsLostAt_; }

  // The first of the sorted lines `own` after `line`, and at `line` or after it.
  static std::vector<std::size_t>::const_iterator After(const std::vector<std::size_t>& own,
                                                        std::size_t line);
  static std::vector<std::size_t>::const_iterator From(const std::vector<std::size_t>& own,
                                                       std::size_t line);

  // What the promises find; `stage` is the part of the check that found it, in check order.
  void Fail(std::uint32_t stage, const char* promise, std::string detail,
            std::optional<std::size_t> line);
  bool Failed(const char* promise) const;
  void Reached(std::uint32_t stage, const std::string& path);
  void NotApplicable(std::uint32_t stage, const char* promise, const std::string& why);

 private:
  void Learn(const sim::TraceLine& line, std::size_t i);

  struct Found {
    std::string text;
    std::uint32_t stage = 0;
    std::size_t order = 0;
  };
  static void Add(std::vector<Found>& list, std::uint32_t stage, std::string text,
                  std::size_t& order);

  sim::TraceLines lines_;
  const Scenario& scenario_;
  const std::optional<FinalState>& final_;
  RunModel model_;
  const PromiseCarry* carry_;  // none: the window is the whole run
  std::size_t handOffAt_;
  PromiseCarry* handOff_;
  std::map<int, RegistryValue> registrySteps_;  // by line
  std::vector<std::size_t> timeoutSteps_;
  std::map<std::uint32_t, std::size_t> firstOnPhoneThread_;  // pid -> its code's first index there
  std::optional<std::size_t> timeoutsLostAt_;
  bool endedSuspended_ = false;

  std::vector<PromiseFailure> failures_;
  std::vector<std::uint32_t> failureStages_;
  std::vector<Found> reached_, notApplicable_;
  std::size_t order_ = 0;
};

}  // namespace morwick::tool
