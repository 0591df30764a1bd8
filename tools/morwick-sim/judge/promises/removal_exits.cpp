#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "morwick-sim/judge/promise.h"

namespace morwick::tool {

namespace {

using namespace meaning;  // NOLINT(google-build-using-namespace): the words of a trace line
using sim::TraceLine;

const char* const kRemovalExits = "removal-exits";

class RemovalExitsCheck final : public Promise {
 public:
  using Promise::Promise;

  void Observe(const TraceLine& line, std::size_t i) override {
    if (IsEvent(line, sim::event::kPower)) powerLines_.push_back(i);
  }
  void End() override { RemovalExits(); }

 private:
  // A removed instance whose restore failed on a live window stays resident on purpose.
  // An instance whose removal failed goes back to waiting on the remove event; it must have
  // said that it could not be removed (flags 0x10) before, or the user believes it gone.
  void StayedSayingWhy(const ProgramProcess& process) {
    const auto& main = model_.ThreadLines(*process.mainTid);
    for (std::size_t k = 0; k + 1 < process.residencies.size(); ++k) {
      const std::size_t from = *process.residencies[k].removal;
      const std::size_t to = process.residencies[k + 1].from;
      bool said = false;
      for (auto it = From(main, from); it != main.end() && *it < to && !said; ++it) {
        said = IsCall(lines_[*it], sim::call::MessageBoxW) &&
               Unsigned(Arg(lines_[*it], 3)) == kFailureFlags;
      }
      if (!said) {
        Fail(kRemovalExits, "the instance stayed resident after a removal without saying so", to);
      }
    }
  }

  // The last removal of the instance is under way: it has not gone back to waiting on the
  // remove event (an instance whose removal failed says so and stays resident).
  bool StillRemoving(const ProgramProcess& process) const {
    if (!process.residencies.empty() && !process.residencies.back().removal) return false;
    return process.restoreLines.empty() || Truthy(lines_[process.restoreLines.back()].ret) ||
           lines_[process.restoreLines.back()].error == kWindowGoneError;
  }

  // Removal puts the procedure back on the window it was installed on, and the instance ends
  // only once the procedure is off every window that still exists.
  void RestoreTarget(const ProgramProcess& process) {
    if (!process.installLine) return;
    const sim::TraceValue& installedOn = Arg(lines_[*process.installLine], 0);
    for (std::size_t r : process.restoreLines) {
      if (Arg(lines_[r], 0) != installedOn) {
        Fail(kRemovalExits,
             "removal put the procedure back on " + Shown(Arg(lines_[r], 0)) +
                 ", not on the window it was installed on, " + Shown(installedOn),
             r);
        return;
      }
    }
    if (!process.exitLine) return;
    if (process.restoreLines.empty()) {
      Fail(kRemovalExits, "the removed instance ended without putting its procedure back",
           *process.exitLine);
    } else if (!Truthy(lines_[process.restoreLines.back()].ret) &&
               lines_[process.restoreLines.back()].error != kWindowGoneError) {
      Fail(kRemovalExits,
           "the removed instance ended although putting its procedure back failed on a window "
           "that still exists",
           *process.exitLine);
    }
  }

  // A start is a remover only while another instance holds the remove event: the toggle makes
  // a start after the procedure was put back resident again.
  // A call is traced as it begins, and a seeded schedule may let other threads run before it
  // takes effect; it has surely taken effect by the next line of its thread. So a close of the
  // remove event traced before another start's create may still hold the event for that create.
  std::size_t Settled(std::size_t call) const {
    const auto& own = model_.ProcessLines(lines_[call].pid);
    for (auto it = After(own, call); it != own.end(); ++it) {
      if (lines_[*it].tid == lines_[call].tid) return *it;
    }
    return lines_.size();
  }

  void Toggle(const ProgramProcess& remover) {
    std::size_t at = remover.startLine;
    const auto& own = model_.ProcessLines(remover.pid);
    for (auto it = From(own, remover.startLine); it != own.end(); ++it) {
      if (IsCall(lines_[*it], sim::call::CreateEventW)) {
        at = *it;
        break;
      }
    }
    for (const auto& [pid, other] : model_.programs()) {
      if (pid == remover.pid || other.removeHandle.empty() || other.startLine > at) continue;
      std::size_t held = other.exitLine ? *other.exitLine : lines_.size();
      if (other.removeHeldUntil) held = std::min(held, Settled(*other.removeHeldUntil));
      if (held > at) return;
    }
    Fail(kRemovalExits,
         "a start was taken for a remover although no instance held the remove event any more "
         "(the procedure was already back)",
         at);
  }

  // --- Removal ends the resident with 1 after every call inside its window procedure has
  // returned; the remover ends with 1 ------------------------------------------------------
  // Removal could not set the stop event at some look (through its handles opened by name).
  bool StopSetFailedInRemoval(const ProgramProcess& process) const {
    std::set<std::string> byName;
    const auto& own = model_.ProcessLines(process.pid);
    for (auto it = From(own, *process.removalFrom); it != own.end(); ++it) {
      const TraceLine& line = lines_[*it];
      if (!line.isCall) continue;
      if (OpensStopEvent(line)) byName.insert(HandleText(line.ret));
      if (IsCall(line, "EventModify") && line.returned && !Truthy(line.ret) &&
          byName.count(HandleText(Arg(line, 0)))) {
        return true;
      }
    }
    return false;
  }

  // The next power notification that reached the queues: one the handset lost (a dropped
  // notification, recorded right after its broadcast) told no watcher anything.
  std::optional<std::size_t> NextPowerNotification(std::size_t from) const {
    for (auto next = After(powerLines_, from); next != powerLines_.end(); ++next) {
      if (!LostByTheHandset(*next)) return *next;
    }
    return std::nullopt;
  }

  bool LostByTheHandset(std::size_t power) const {
    for (std::size_t j = power + 1; j < lines_.size() && lines_[j].t == lines_[power].t; ++j) {
      if (!IsEvent(lines_[j], sim::event::kHandsetFault)) break;
      if (Field(lines_[j], "fault") == "dropped notifications") return true;
    }
    return false;
  }

  // A remover told the resident instance only by a set of the remove event that went through.
  bool RemoverTold(const ProgramProcess& remover) const {
    const auto& own = model_.ProcessLines(remover.pid);
    for (auto it = From(own, remover.startLine); it != own.end(); ++it) {
      const TraceLine& line = lines_[*it];
      if (IsCall(line, "EventModify") && line.returned && Truthy(line.ret) &&
          HandleText(Arg(line, 0)) == remover.removeHandle) {
        return true;
      }
    }
    return false;
  }

  void RemovalExits() {
    for (const auto& [pid, process] : model_.programs()) {
      const bool removed = process.removalFrom.has_value();
      if (!process.remover && !removed) continue;
      const char* who = process.remover ? "the remover" : "the removed instance";
      // A remover that could not set the remove event removed nothing: it says so (flags 0x10)
      // and ends with 0, never with the notice of a removal (flags 0x40).
      const bool told = !process.remover || RemoverTold(process);
      if (!told) {
        Reached("a remover that could not set the remove event");
        const auto& own = model_.ProcessLines(pid);
        for (auto it = From(own, process.startLine); it != own.end(); ++it) {
          const std::size_t i = *it;
          if (IsCall(lines_[i], "MessageBoxW") &&
              Unsigned(Arg(lines_[i], 3)) == kRemovedNoticeFlags) {
            Fail(kRemovalExits,
                 "the remover said the instance was removed although no set of the remove event "
                 "went through",
                 i);
            break;
          }
        }
      }
      const std::int64_t expectedCode = told ? 1 : 0;
      if (removed) Reached("removal of a resident instance");
      if (process.remover) Toggle(process);
      if (removed) RestoreTarget(process);
      if (removed) StayedSayingWhy(process);
      if (!process.exitLine && removed && !process.residencies.back().removal) continue;
      if (!process.exitLine) {
        const std::size_t from =
            process.remover ? process.startLine : *process.residencies.back().removal;
        // A wake watcher no set reached ends at its next power notification, and removal with
        // it: the bound then runs from the first one (the handset may stay awake without one).
        std::optional<std::size_t> boundFrom = from;
        const bool setFailed = removed && StopSetFailedInRemoval(process);
        if (setFailed) {
          boundFrom = NextPowerNotification(from);
          if (!boundFrom) {
            NotApplicable(kRemovalExits, "the 10 s bound (no set of the stop event went through)");
          }
        }
        const bool late = removed && boundFrom &&
                          lines_.back().tick - lines_[*boundFrom].tick > kRemovalEndsWithinMs;
        if (late && StillRemoving(process)) {
          Fail(
              kRemovalExits,
              std::string(who) + " had not ended " + std::to_string(kRemovalEndsWithinMs) +
                  " ms after " +
                  (setFailed ? "the first power notification once its sets of the stop event failed"
                             : "its removal began"),
              from);
        } else if (EndedSuspended()) {
          NotApplicable(kRemovalExits, "the handset suspended before a removal was complete");
        } else if (RunEndedQuiet()) {
          Fail(kRemovalExits, std::string(who) + " never ended", from);
        } else {
          NotApplicable(kRemovalExits, "the run ended before a removal was complete");
        }
        continue;
      }
      if (process.exitCode != expectedCode) {
        Fail(kRemovalExits,
             std::string(who) + " ended with exit code " +
                 (process.exitCode ? std::to_string(*process.exitCode) : "none") + " instead of " +
                 std::to_string(expectedCode),
             *process.exitLine);
      }
      if (!removed) continue;
      const auto& own = model_.ProcessLines(pid);
      for (auto it = From(own, process.startLine); it != own.end() && *it < *process.exitLine;
           ++it) {
        const std::size_t k = *it;
        const TraceLine& line = lines_[k];
        if (!line.isCall || model_.OwnThread(process, line.tid)) continue;
        auto next = model_.NextOfThread(k);
        if (!line.returned || !next || *next > *process.exitLine) {
          Fail(kRemovalExits,
               "the removed instance ended while the phone thread was still inside its window "
               "procedure (" +
                   line.name + ")",
               *process.exitLine);
          break;
        }
      }
    }
  }

  std::vector<std::size_t> powerLines_;  // power notifications
};

}  // namespace

std::unique_ptr<Promise> MakeRemovalExits(Judge& judge, std::uint32_t stage) {
  return Make<RemovalExitsCheck>(judge, stage);
}

}  // namespace morwick::tool
