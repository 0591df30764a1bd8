/*
 * Searches a scenario's runs for broken promises, starting from the default schedule and adding
 * one departure per level: a choice other than option 0, or a forced fault. Run lays out the
 * phases of each level, and RunPhase makes their runs on worker threads in batches. Between
 * batches a single thread takes the results in order, groups failures by signature, notes the
 * states seen and keeps the runs to branch from next. Each way of failing is then written out as a
 * scenario of its own, run again and shrunk. The budgets can end the search early.
 */
#include "morwick-sim/systematic.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "morwick-sim/explore.h"
#include "morwick-sim/input_file.h"
#include "morwick-sim/output_file.h"
#include "morwick-sim/promises.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario_lexer.h"
#include "morwick-sim/utf8.h"
#include "morwick-sim/version.h"
#include "sim/fault_plan.h"
#include "sim/faults.h"

namespace morwick::tool {

namespace {

// The byte offset of a 1-based column of a UTF-8 line.
std::size_t OffsetOf(std::string_view line, int column) {
  std::size_t offset = 0;
  for (int c = 1; c < column && offset < line.size(); ++c) {
    ++offset;
    // Bytes of the form 10xxxxxx continue a character, so they are passed over with it: after one
    // two-byte character, column 2 is offset 2. A column past the end gives the size of the line.
    while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80) {
      ++offset;
    }
  }
  return offset;
}

}  // namespace

// Splits the text into setup lines and steps that can be edited and rendered again. `text` must be
// what `scenario` was parsed from, because steps are recognised by their line numbers.
GeneratedScenario LinesOf(std::string_view text, const Scenario& scenario) {
  std::map<int, std::uint64_t> stepTimes;
  for (const Step& step : scenario.steps) stepTimes[step.pos.line] = step.timeMs;
  GeneratedScenario out;
  LineReader lines(text, scenario.fileName);
  while (lines.Next()) {
    const std::string_view line = lines.text();
    std::vector<Token> tokens = TokenizeLine(line, lines.number(), scenario.fileName);
    if (tokens.empty()) continue;
    GeneratedLine generated;
    for (const Token& token : tokens) {
      const std::size_t start = OffsetOf(line, token.pos.column);
      const std::size_t end = OffsetOf(line, token.endColumn);
      // Cut from the line itself and not from Token::text, so quotes and escapes stay as written.
      generated.tokens.emplace_back(line.substr(start, end - start));
    }
    auto step = stepTimes.find(lines.number());
    if (step != stepTimes.end()) {
      // Taken from the parsed step, so a line written with +S keeps its time whatever becomes of
      // the step before it.
      generated.ms = step->second;
      generated.tokens.erase(generated.tokens.begin());  // its time, now absolute
      out.steps.push_back(std::move(generated));
      continue;
    }
    const Token& last = tokens.back();
    // An unquoted last word beginning with << opens a file text. Its lines are taken here, or the
    // outer loop would read them as setup lines; a quoted "<<X" is an ordinary argument.
    if (!last.quoted && last.text.starts_with("<<")) {
      const std::string tag = last.text.substr(2);
      while (lines.Next()) {
        // The closing tag line goes into the body too.
        generated.body += std::string(lines.text()) + "\n";
        if (lines.text() == tag) break;
      }
    }
    out.setup.push_back(std::move(generated));
  }
  return out;
}

// Writes position:option pairs: choices {3, 1} and {7, 2} give "choices 3:1 7:2".
std::string ChoicesLine(const std::vector<ScenarioChoice>& choices) {
  std::string line = "choices";
  for (const auto& choice : choices) {
    line += " " + std::to_string(choice.position) + ":" + std::to_string(choice.option);
  }
  return line;
}

namespace {

using Clock = std::chrono::steady_clock;

// One run to make: the schedule's departures, the faults, and where new departures may go.
struct Attempt {
  // Positions rise, since Branches adds new choices at `from` or later.
  std::vector<ScenarioChoice> choices;
  std::uint64_t from = 0;  // new departures at this choice point or later
  // Choices and forced faults both count.
  std::uint32_t cost = 0;  // departures so far
  std::vector<sim::ForcedFault> faults;
};

struct Result {
  // Stays empty for a run that was cut.
  PromiseReport report;
  std::vector<ChoiceList::Point> points;  // from the attempt's `from` on
  std::vector<sim::FaultPlan::Seen> calls;
  bool cut = false;
  bool ranAway = false;
};

// A schedule run of one level, kept to branch the next level from: the options of each choice
// point it noted, from `from` on.
struct Parent {
  std::vector<ScenarioChoice> choices;
  std::uint64_t from = 0;
  std::uint32_t cost = 0;
  std::vector<sim::ForcedFault> faults;
  // Entry i is the number of options at choice point from + i.
  std::vector<std::uint32_t> options;
};

// The attempts one departure of the schedule away from each parent, parent by parent, point
// by point, option by option.
class Branches {
 public:
  explicit Branches(std::vector<Parent> parents) : parents_(std::move(parents)) {}
  // Makes attempts one by one instead of listing a whole level in memory. For a parent with `from`
  // 4 and options {1, 3}, point 4 offers nothing new, and point 5 gives the choices 5:1 and 5:2.
  std::optional<Attempt> Next() {
    while (p_ < parents_.size()) {
      const Parent& parent = parents_[p_];
      if (i_ >= parent.options.size()) {
        ++p_;
        i_ = 0;
        // Starts at 1 because option 0 is what the parent's own run took.
        option_ = 1;
        continue;
      }
      if (option_ >= parent.options[i_]) {
        ++i_;
        option_ = 1;
        continue;
      }
      Attempt attempt;
      attempt.choices = parent.choices;
      attempt.choices.push_back({parent.from + i_, option_});
      // Later departures must come after this one, so a set of choices is built in rising order
      // only: 3:1 with 7:1 comes from the parent 3:1 and not again from 7:1.
      attempt.from = parent.from + i_ + 1;
      attempt.cost = parent.cost + 1;
      attempt.faults = parent.faults;
      ++option_;
      return attempt;
    }
    return std::nullopt;
  }

 private:
  std::vector<Parent> parents_;
  std::size_t p_ = 0;
  std::size_t i_ = 0;
  std::uint32_t option_ = 1;
};

// The `fail` lines that fail what the forced faults failed, read off the run's calls. A rule
// counts in its skip only the calls of its name that no rule before it failed.
std::vector<std::string> FailLines(const std::vector<sim::ForcedFault>& faults,
                                   const std::vector<sim::FaultPlan::Seen>& calls) {
  std::vector<std::string> lines;
  for (const auto& fault : faults) {
    if (fault.ordinal >= calls.size()) continue;  // the run never got there
    const auto& target = calls[fault.ordinal];
    std::uint64_t skip = 0;
    // For the calls A, B, A, A and a fault at ordinal 3, two earlier A calls went through, giving
    // "fail A skip 2". Had ordinal 0 failed as well, its own rule would take that call and this
    // one would say skip 1.
    for (std::uint64_t i = 0; i < fault.ordinal; ++i) {
      if (calls[i].call == target.call && !calls[i].failed) ++skip;
    }
    std::uint64_t times = 1;
    if (fault.lasting) {
      // A lasting fault covers the calls of its name from the fault to the end of its lock cycle,
      // itself included, so they are counted from the ordinal on.
      times = 0;
      for (std::uint64_t i = fault.ordinal; i < calls.size(); ++i) {
        if (calls[i].call == target.call && calls[i].cycle == target.cycle) ++times;
      }
    }
    std::string line = "fail " + target.call;
    if (times != 1) line += " times " + std::to_string(times);
    if (skip > 0) line += " skip " + std::to_string(skip);
    lines.push_back(line);
  }
  return lines;
}

std::string Ordinal(std::uint64_t n) {
  // The last two digits settle 11 to 13, which take "th": 11th and 112th, but 21st.
  const std::uint64_t tens = n % 100;
  const char* suffix = (tens >= 11 && tens <= 13) ? "th"
                       : n % 10 == 1              ? "st"
                       : n % 10 == 2              ? "nd"
                       : n % 10 == 3              ? "rd"
                                                  : "th";
  return std::to_string(n) + suffix;
}

std::string DescribeAttempt(const Attempt& attempt,
                            const std::vector<sim::FaultPlan::Seen>& calls) {
  std::vector<std::string> parts;
  if (!attempt.choices.empty()) parts.push_back("schedule " + ChoicesLine(attempt.choices));
  for (const auto& fault : attempt.faults) {
    std::string text = fault.lasting ? "lasting fault" : "fault";
    text += " at faultable call " + std::to_string(fault.ordinal);
    // The run may have ended before it got to this call; then only the ordinal is told.
    if (fault.ordinal < calls.size()) {
      const auto& call = calls[fault.ordinal];
      // `ofName` counts from 0, the text from 1.
      text += " (" + call.call + ", the " + Ordinal(call.ofName + 1) + " of its name, lock cycle " +
              std::to_string(call.cycle) + ")";
    }
    parts.push_back(text);
  }
  if (parts.empty()) return "the default schedule";
  std::string out;
  for (const auto& part : parts) out += (out.empty() ? "" : "; ") + part;
  return out;
}

struct PhaseReport {
  std::string name;
  std::uint32_t level = 0;
  std::uint64_t runs = 0;
  std::uint64_t cut = 0;
  bool started = false;
  bool exhausted = false;
  std::string note;  // said after the counts
};

// The attempt, calls and report are those of the first run that failed this way; later ones only
// raise the count.
struct Failure {
  Attempt attempt;
  std::vector<sim::FaultPlan::Seen> calls;
  PromiseReport report;
  std::uint64_t runs = 0;  // runs that broke it this way
  // Counted from 1 over all phases of this scenario.
  std::uint64_t firstRun = 0;
};

// Searches one scenario. Worker threads call only RunAttempt, which reads seen_; the members are
// changed between batches, when no worker is running, and so need no lock.
class Explorer {
 public:
  Explorer(const SystematicArgs& args, const std::string& path, const LoadedScenario& loaded,
           unsigned workers)
      : args_(args), path_(path), loaded_(loaded), workers_(workers) {}

  int Run(std::ostream& out);

 private:
  Result RunAttempt(const Attempt& attempt, bool note) const;
  // Runs attempts from `next` until it gives none or the budget ends; `take` sees each result
  // in the order of the attempts. True when `next` ran dry.
  bool RunPhase(PhaseReport& phase, const std::function<std::optional<Attempt>()>& next, bool note,
                const std::function<void(const Attempt&, Result&)>& take);
  bool BudgetLeft() const;
  void Record(const Attempt& attempt, Result& result);
  // Notes a schedule run's points as seen; keeps it to branch from when the bound allows.
  void TakeSchedule(const Attempt& attempt, Result& result);
  std::string ReportFailure(std::size_t index, const Failure& failure);

  const SystematicArgs& args_;
  const std::string& path_;
  const LoadedScenario& loaded_;
  unsigned workers_;
  // The time budget runs from the making of the Explorer, so each scenario has its own.
  Clock::time_point start_ = Clock::now();
  std::uint64_t runs_ = 0;
  std::uint64_t failedRuns_ = 0;
  std::uint64_t ranAway_ = 0;
  std::string stoppedBy_;
  // States seen, with the fewest departures any run had there.
  std::unordered_map<std::uint64_t, std::uint32_t> seen_;
  // Ordered by signature, so the order of the reports and the numbers in their file names do not
  // follow the order of discovery.
  std::map<std::string, Failure> failures_;  // by the signature of the first broken promise
  // The runs to branch from at the next level: without faults, and with.
  std::vector<Parent> parents_, faultParents_;
};

// The run budget holds in every case, while budgetSeconds 0 means no time limit. RunPhase asks
// between batches, so a batch once begun is finished even when the time is up.
bool Explorer::BudgetLeft() const {
  if (runs_ >= args_.budgetRuns) return false;
  if (args_.budgetSeconds > 0 &&
      Clock::now() - start_ >= std::chrono::seconds(args_.budgetSeconds)) {
    return false;
  }
  return true;
}

// Makes one run with a choice list and a fault plan of its own, which lets several threads do this
// at once. The run uses both through pointers and callbacks, so they must stay in place until the
// handset is gone.
Result Explorer::RunAttempt(const Attempt& attempt, bool note) const {
  ChoiceList list(attempt.choices);
  const bool contract = args_.contractFaults;
  sim::FaultPlan plan(
      [contract](std::string_view call) { return sim::IsFaultable(call, contract); });
  for (const auto& fault : attempt.faults) plan.Force(fault);
  RunOptions options;
  options.chooser = &list;
  options.faultPlan = &plan;
  // Lets the run end early once the list has cut it.
  options.stopBefore = [&list] { return list.Cut(); };
  Result result;
  RunOutcome outcome;
  {
    // The handset is made inside RunScenario; the list notes from its trace once it exists.
    options.onHandset = [&](sim::Handset& handset) {
      if (!note) return;
      list.Note(
          &handset.trace(), args_.key, attempt.from,
          [this, &attempt](std::uint64_t key) {
            if (!args_.cut) return false;
            auto it = seen_.find(key);
            // A state is cut when an earlier run had it with as few departures or fewer, as that
            // run had at least as many left to spend from there. If it was seen at cost 1, a run
            // arriving at cost 2 stops, and one arriving at cost 0 goes on.
            return it != seen_.end() && it->second <= attempt.cost;
          },
          [&plan] { return plan.Key(); });
    };
    outcome = RunScenario(loaded_.scenario, loaded_.text, options);
  }
  result.cut = list.Cut();
  // A cut run did not reach its end, so its promises are not judged, and Record passes over its
  // empty report.
  if (!result.cut) result.report = CheckPromises(*outcome.handset, loaded_.scenario);
  result.points = list.Points();
  result.calls = plan.Calls();
  result.ranAway = plan.RanAway();
  outcome.handset.reset();  // while the list and the plan still stand
  return result;
}

bool Explorer::RunPhase(PhaseReport& phase, const std::function<std::optional<Attempt>()>& next,
                        bool note, const std::function<void(const Attempt&, Result&)>& take) {
  phase.started = true;
  for (;;) {
    if (!BudgetLeft()) {
      stoppedBy_ = runs_ >= args_.budgetRuns ? "the run budget" : "the time budget";
      return false;
    }
    const std::uint64_t room = args_.budgetRuns - runs_;
    std::vector<Attempt> batch;
    // At most 16 attempts per worker and no more than the budget has left: 4 workers take 64, or
    // 10 when 10 runs remain.
    const std::uint64_t size = std::min<std::uint64_t>(room, std::uint64_t{16} * workers_);
    while (batch.size() < size) {
      // `next` is called on this thread alone, so the sources of attempts need no locking.
      std::optional<Attempt> attempt = next();
      if (!attempt) break;
      batch.push_back(std::move(*attempt));
    }
    if (batch.empty()) return true;
    std::vector<Result> results(batch.size());
    std::atomic<std::size_t> cursor{0};
    auto work = [&] {
      // fetch_add gives each index to one thread, so no two threads write the same result.
      for (std::size_t i; (i = cursor.fetch_add(1)) < batch.size();) {
        results[i] = RunAttempt(batch[i], note);
      }
    };
    const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(workers_, batch.size()));
    std::vector<std::thread> pool;
    // Starts at 1 because this thread works too, in the call below.
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    for (auto& thread : pool) thread.join();
    // Runs after the join, in the order of the attempts and not of their completion. This is where
    // seen_ changes, so the cuts within a batch do not depend on which thread was faster.
    for (std::size_t i = 0; i < batch.size(); ++i) {
      // Raised before Record, which stores it as the number of the run.
      ++runs_;
      ++phase.runs;
      if (results[i].cut) ++phase.cut;
      if (results[i].ranAway) ++ranAway_;
      Record(batch[i], results[i]);
      if (take) take(batch[i], results[i]);
    }
  }
}

// A run counts once, under the first promise it broke, even if it broke several.
void Explorer::Record(const Attempt& attempt, Result& result) {
  if (result.report.failures.empty()) return;
  ++failedRuns_;
  const std::string signature = Signature(result.report.failures.front());
  auto [it, fresh] = failures_.try_emplace(signature);
  ++it->second.runs;
  if (fresh) {
    it->second.attempt = attempt;
    it->second.calls = result.calls;
    it->second.report = result.report;
    it->second.firstRun = runs_;
  }
}

void Explorer::TakeSchedule(const Attempt& attempt, Result& result) {
  // A run whose faults were stopped is no run of its departures: nothing is branched from it.
  if (result.ranAway) return;
  Parent parent{attempt.choices, attempt.from, attempt.cost, attempt.faults, {}};
  for (const auto& point : result.points) {
    if (args_.cut) {
      auto [it, fresh] = seen_.try_emplace(point.key, attempt.cost);
      // The run itself could look only at states from before its batch, so two runs of one batch
      // may both pass through a state; the earlier attempt keeps it. Stopping here, and not
      // skipping the point, keeps the options in step with the positions from `from` on.
      if (!fresh && it->second <= attempt.cost) break;  // an earlier run of this level went on
      it->second = std::min(it->second, attempt.cost);
    }
    parent.options.push_back(point.options);
  }
  // A run at the bound has no departure left to spend, so it is not kept.
  if (attempt.cost >= args_.bound || parent.options.empty()) return;
  (attempt.faults.empty() ? parents_ : faultParents_).push_back(std::move(parent));
}

// Level 0 is the default run. Each later level branches from the runs kept by the level before;
// level 1 adds single and lasting faults, and level 2 adds pairs of faults. Returns 1 if a promise
// was broken, else 0.
int Explorer::Run(std::ostream& out) {
  std::deque<PhaseReport> phases;  // a phase's report stays where it is while others are added
  auto phase = [&](std::string name, std::uint32_t level) -> PhaseReport& {
    PhaseReport& report = phases.emplace_back();
    report.name = std::move(name);
    report.level = level;
    return report;
  };
  auto take = [this](const Attempt& attempt, Result& result) { TakeSchedule(attempt, result); };
  auto fromList = [](std::vector<Attempt>& list) {
    // Holds a reference to the list and moves its attempts out, so the list must outlive the phase
    // and its entries are not to be read afterwards.
    return [&list, next = std::size_t{0}]() mutable -> std::optional<Attempt> {
      if (next >= list.size()) return std::nullopt;
      return std::move(list[next++]);
    };
  };

  // Departures 0: the default schedule, which also shows what can be failed.
  std::vector<sim::FaultPlan::Seen> baseCalls;
  {
    // One attempt with no choices and no faults.
    std::vector<Attempt> base(1);
    PhaseReport& schedules = phase("schedules", 0);
    schedules.exhausted =
        RunPhase(schedules, fromList(base), true, [&](const Attempt& attempt, Result& result) {
          TakeSchedule(attempt, result);
          // The single and lasting faults below take their ordinals from these calls.
          baseCalls = result.calls;
        });
  }

  // Each single fault, with the later calls of its lock cycle in its own run (for the pairs).
  struct Single {
    std::uint64_t ordinal;
    // Ordinals as they stood in the run with this fault.
    std::vector<std::uint64_t> partners;
  };
  std::vector<Single> singles;

  for (std::uint32_t level = 1; level <= args_.bound; ++level) {
    Branches schedules(std::move(parents_));
    Branches faulted(std::move(faultParents_));
    // A moved-from vector has no certain content. Cleared, both lists can collect the parents of
    // the next level while this one is being run.
    parents_.clear();
    faultParents_.clear();
    PhaseReport& scheduled = phase("schedules", level);
    scheduled.exhausted = RunPhase(
        scheduled, [&] { return schedules.Next(); }, true, take);
    // Level 1 would have nothing here, as the default run has no faults to branch from.
    if (level >= 2) {
      PhaseReport& withFaults = phase("faults with departures of the schedule", level);
      withFaults.exhausted = RunPhase(
          withFaults, [&] { return faulted.Next(); }, true, take);
    }
    if (level == 1) {
      std::vector<Attempt> attempts;
      for (std::uint64_t ordinal = 0; ordinal < baseCalls.size(); ++ordinal) {
        // `from` stays 0, so at the next level a departure of the schedule may come before the
        // fault as well as after it.
        Attempt& attempt = attempts.emplace_back();
        attempt.cost = 1;
        attempt.faults.push_back({ordinal, false});
      }
      PhaseReport& single = phase("single faults", 1);
      single.note = std::to_string(baseCalls.size()) + " faultable calls";
      single.exhausted =
          RunPhase(single, fromList(attempts), true, [&](const Attempt& attempt, Result& result) {
            TakeSchedule(attempt, result);
            const std::uint64_t at = attempt.faults.front().ordinal;
            Single entry{at, {}};
            // Uses this run's calls and not those of the default run, since the fault can change
            // what follows it. If the run ended before the fault, the loop does not start and
            // calls[at] is not touched.
            for (std::uint64_t j = at + 1; j < result.calls.size(); ++j) {
              if (result.calls[j].cycle == result.calls[at].cycle) entry.partners.push_back(j);
            }
            singles.push_back(std::move(entry));
          });
      // A fault that lasts differs from a single one only where its call comes again in the
      // same lock cycle.
      attempts.clear();
      for (std::uint64_t k = 0; k < baseCalls.size(); ++k) {
        for (std::uint64_t j = k + 1; j < baseCalls.size(); ++j) {
          // For the calls A, B, A in one cycle and A in the next, only ordinal 0 gets a lasting
          // fault; the other three calls are counted in the note.
          if (baseCalls[j].cycle != baseCalls[k].cycle) break;
          if (baseCalls[j].call == baseCalls[k].call) {
            Attempt& attempt = attempts.emplace_back();
            attempt.cost = 1;
            attempt.faults.push_back({k, true});
            break;
          }
        }
      }
      PhaseReport& lasting = phase("lasting faults", 1);
      // Worked out before RunPhase moves the attempts out of the list.
      lasting.note = std::to_string(baseCalls.size() - attempts.size()) +
                     " calls that do not come again in their lock cycle are left to the single "
                     "faults";
      lasting.exhausted = RunPhase(lasting, fromList(attempts), true, take);
    }
    if (level == 2) {
      std::size_t next = 0, j = 0;
      // Goes through the singles and their partners without building a list of the pairs. The
      // second ordinal was read from the run that had the first fault, so it fits a run where that
      // fault is forced again.
      auto nextPair = [&]() -> std::optional<Attempt> {
        while (next < singles.size()) {
          if (j >= singles[next].partners.size()) {
            ++next;
            j = 0;
            continue;
          }
          Attempt attempt;
          attempt.cost = 2;
          attempt.faults.push_back({singles[next].ordinal, false});
          attempt.faults.push_back({singles[next].partners[j++], false});
          return attempt;
        }
        return std::nullopt;
      };
      PhaseReport& pairs = phase("pairs of faults in one lock cycle", 2);
      // Pairs are known only for the single faults that ran.
      const bool allSingles = singles.size() == baseCalls.size();
      // RunPhase must stand first: with allSingles in front, && would leave out the whole phase
      // whenever a single fault had not run.
      pairs.exhausted = RunPhase(pairs, nextPair, true, take) && allSingles;
    }
  }

  const double seconds = std::chrono::duration<double>(Clock::now() - start_).count();
  out << "systematic " << EscapeControls(path_) << ": bound " << args_.bound << " ("
      << (args_.cut ? (args_.key == StateKey::kThreads ? "states cut by each thread's calls"
                                                       : "states cut by the whole trace")
                    : "no cut")
      << ")\n";
  // The phases as they ran, then those the budget never reached.
  for (const auto& report : phases) {
    out << "  departures " << report.level << ", " << report.name << ": ";
    if (!report.started) {
      out << "not started (" << stoppedBy_ << " ran out)\n";
      continue;
    }
    out << report.runs << (report.runs == 1 ? " run" : " runs");
    if (report.cut) out << " (" << report.cut << " cut at a state seen before)";
    out << ", " << (report.exhausted ? "exhausted" : "not exhausted (" + stoppedBy_ + " ran out)");
    if (!report.note.empty()) out << "; " << report.note;
    out << "\n";
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.1f", seconds);
  out << "  runs: " << runs_ << " in " << time << " s on " << workers_ << " threads; "
      << seen_.size() << " states seen\n";
  if (ranAway_ > 0) {
    out << "  " << ranAway_ << " runs made more than " << sim::FaultPlan::kMaxCalls
        << " faultable calls; their forced faults stopped there\n";
  }
  out << "  failures: " << failedRuns_ << " runs, " << failures_.size() << " ways\n";
  std::size_t index = 0;
  // Numbered from 1, and the number becomes part of the file names.
  for (const auto& [signature, failure] : failures_) out << ReportFailure(++index, failure);
  return failures_.empty() ? 0 : 1;
}

// Prints the broken promises, writes the failing run out as a scenario, checks that the scenario
// alone breaks the promise again, and only then shrinks it. A failed step ends the report early
// with what has been said so far.
std::string Explorer::ReportFailure(std::size_t index, const Failure& failure) {
  std::ostringstream text;
  const std::string stem = std::filesystem::path(path_).stem().string();
  const std::filesystem::path dir(args_.failuresDir);
  std::error_code error;
  // The error is not looked at here; if the folder could not be made, opening the file in `write`
  // fails and is reported.
  std::filesystem::create_directories(dir, error);
  const std::string fullPath =
      (dir / ("sys-" + stem + "-" + std::to_string(index) + ".scn")).string();
  const std::string shrunkPath =
      (dir / ("sys-" + stem + "-" + std::to_string(index) + ".shrunk.scn")).string();
  for (const auto& broken : failure.report.failures) {
    text << "FAIL " << EscapeControls(path_) << ": promise " << broken.promise << ": "
         << EscapeControls(broken.detail) << "\n";
  }
  text << "  found by run " << failure.firstRun << " (" << failure.runs
       << (failure.runs == 1 ? " run" : " runs")
       << " broke it this way): " << DescribeAttempt(failure.attempt, failure.calls) << "\n";

  // The scenario with the departures written in: its own seed or choices give way to them.
  GeneratedScenario lines = LinesOf(loaded_.text, loaded_.scenario);
  std::erase_if(lines.setup, [](const GeneratedLine& line) {
    return line.tokens.front() == "seed" || line.tokens.front() == "choices";
  });
  if (!failure.attempt.choices.empty()) {
    GeneratedLine choices;
    std::istringstream words(ChoicesLine(failure.attempt.choices));
    for (std::string word; words >> word;) choices.tokens.push_back(word);
    lines.setup.push_back(choices);
  }
  // Added after the scenario's own `fail` lines, which fits the skip counts: FailLines leaves out
  // calls that had already failed.
  for (const auto& fail : FailLines(failure.attempt.faults, failure.calls)) {
    GeneratedLine rule;
    std::istringstream words(fail);
    for (std::string word; words >> word;) rule.tokens.push_back(word);
    lines.setup.push_back(rule);
  }
  const std::string signature = Signature(failure.report.failures.front());
  // The folder of the original scenario, so that relative host paths in its `file` lines still
  // lead to the same files although the new scenario is written elsewhere.
  const std::filesystem::path base = std::filesystem::path(path_).parent_path();
  // Parses and runs the rendered text with default options, without a choice list or fault plan,
  // so the text by itself must bring the failure back. A candidate that does not parse counts as
  // not failing, and the same signature may turn up at any place in the report, not just first.
  auto stillFails = [&](const GeneratedScenario& candidate) {
    const std::string candidateText = Render(candidate);
    Scenario scenario;
    try {
      scenario = ParseScenario(candidateText, fullPath, base);
    } catch (const ScenarioError&) {
      return false;
    }
    RunOptions options;
    RunOutcome outcome = RunScenario(scenario, candidateText, options);
    PromiseReport report = CheckPromises(*outcome.handset, scenario);
    return std::any_of(report.failures.begin(), report.failures.end(),
                       [&](const PromiseFailure& f) { return Signature(f) == signature; });
  };
  auto write = [&](const std::string& file, const std::string& content) {
    std::string why;
    std::unique_ptr<OutputFile> output = OutputFile::Open(file, why);
    if (output) {
      output->Write(content);
      if (output->Close()) return true;
      // Close can fail after a good Open, so its error takes the place of `why` and goes out
      // through the same message.
      why = output->error();
    }
    text << "  morwick-sim: cannot write " << EscapeControls(file) << ": " << why << "\n";
    return false;
  };
  const std::string header = "written by morwick-sim explore --systematic from " + path_;
  if (!write(fullPath, Render(lines, header))) return text.str();
  // Shrinking needs a scenario that fails to begin with. When this one does not, the file stays
  // for inspection and no replay line is printed.
  if (!stillFails(lines)) {
    text << "  the scenario with these choices and faults written in does not break it again ("
         << EscapeControls(fullPath) << ")\n";
    return text.str();
  }
  const std::string tool = ShellWord(morwick_sim::InvokedAs());
  text << "  replay: " << tool << " run " << ShellWord(fullPath) << " --check\n";
  std::size_t tries = 0;
  GeneratedScenario shrunk = Shrink(lines, stillFails, args_.shrinkTries, &tries);
  const std::string shrunkText =
      Render(shrunk, header + ", shrunk while promise " + failure.report.failures.front().promise +
                         " still broke the same way (" + std::to_string(tries) + " tries)");
  if (!write(shrunkPath, shrunkText)) return text.str();
  PrintShrunk(text, lines, shrunk, tries, shrunkPath, shrunkText);
  text << "  replay shrunk: " << tool << " run " << ShellWord(shrunkPath) << " --check\n";
  return text.str();
}

}  // namespace

// Loads all the scenarios before running the first, so a bad file returns 2 without any run being
// made. Otherwise the result is the highest status of the explorers: 1 if one of them found a
// failure, else 0.
int ExploreSystematic(const SystematicArgs& args) {
  std::vector<std::pair<std::string, LoadedScenario>> loaded;
  for (const auto& path : args.scenarios) {
    std::string error;
    std::optional<LoadedScenario> scenario = LoadScenarioFile(path, error);
    if (!scenario) {
      std::cerr << error << "\n";
      return 2;
    }
    loaded.emplace_back(path, std::move(*scenario));
  }
  // hardware_concurrency may return 0 when the number is not known; at least one worker is needed.
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  unsigned workers =
      args.jobs == 0 ? cores : static_cast<unsigned>(std::min<std::uint64_t>(args.jobs, cores));
  int status = 0;
  for (const auto& [path, scenario] : loaded) {
    // A new Explorer for each scenario starts with full budgets, no states seen and no failures.
    Explorer explorer(args, path, scenario, workers);
    status = std::max(status, explorer.Run(std::cout));
    std::cout.flush();
  }
  return status;
}

}  // namespace morwick::tool
