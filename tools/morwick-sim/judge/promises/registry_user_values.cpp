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

const char* const kRegistryUserValues = "registry-user-values";

class RegistryUserValuesCheck final : public Promise {
 public:
  RegistryUserValuesCheck(Judge& judge, std::uint32_t stage) : Promise(judge, stage) {
    for (const auto& value : judge.scenario().setup.registry) {
      if (!IsTimeoutsValue(value)) continue;
      HeldValue& v = values_.Of(value);
      v.user = v.held = value.data;
    }
  }

  void Observe(const TraceLine& line, std::size_t i) override {
    if (i < From()) return;
    Before(i);
    Overdue(values_.ac, line);
    Overdue(values_.batt, line);
    FollowRegistry(values_, i);
  }

  void End() override {
    if (From() <= lines_.size()) Before(lines_.size());
    if (!lines_.empty() && RunEndedQuiet()) LeftOffAtTheEnd(values_);
    if (judge_.final()) HeldAsTheTraceSays(values_);
  }

 private:
  // --- Whenever the override's writes succeeded, the registry holds the user's values outside
  // its 3000 ms window ------------------------------------------------------------------------
  // One suspend time-out as the registry holds it, beside the user's value.
  struct HeldValue {
    const char* name;
    std::optional<std::uint32_t> user, held;
    bool off = false;  // the registry holds another value than the user's
    std::uint32_t offSinceTick = 0;
    std::size_t offSinceLine = 0;
    bool applies = true;
  };
  struct HeldValues {
    HeldValue ac{kAcValue.data(), {}, {}};
    HeldValue batt{kBattValue.data(), {}, {}};
    HeldValue& Of(const RegistryValue& value) {
      return SameName(sim::Utf8(value.valueName), kAcValue) ? ac : batt;
    }
    HeldValue& Of(const TraceLine& line) { return IsAc(line) ? ac : batt; }
  };

  // Where the registry's values stand before line `i`: what the window before handed over is
  // taken at the window's first line, and handed over at handOffAt.
  void Before(std::size_t i) {
    if (const PromiseCarry* carry = judge_.carry(); carry && i == From()) {
      Carried(carry->ac, values_.ac);
      Carried(carry->batt, values_.batt);
    }
    if (PromiseCarry* out = judge_.handOff(); out && i == judge_.handOffAt()) {
      out->ac = HandedOver(values_.ac);
      out->batt = HandedOver(values_.batt);
    }
  }
  void Carried(const PromiseCarry::Held& from, HeldValue& v) const {
    v.user = from.user;
    v.held = from.held;
    v.off = from.off;
    v.offSinceTick = from.offSinceTick;
    v.offSinceLine = From();
    v.applies = from.applies;
  }
  static PromiseCarry::Held HandedOver(const HeldValue& v) {
    return PromiseCarry::Held{v.user, v.held, v.off, v.offSinceTick, v.applies};
  }

  // What line `i` does to the registry's time-outs: a `registry` step sets the user's value, the
  // program's override and restore write theirs.
  void FollowRegistry(HeldValues& values, std::size_t i) {
    const TraceLine& line = lines_[i];
    if (const RegistryValue* value = RegistryStep(line)) {
      if (!IsTimeoutsValue(*value)) return;
      HeldValue& v = values.Of(*value);
      if (AnyLockAt(i)) SetAside(v, "the user changed the time-outs during a key lock");
      v.user = value->data;
      Hold(v, value->data, line, i);
      return;
    }
    if (!line.isCall || !ProgramOf(line) || !IsTimeoutsCall(line)) return;
    HeldValue& v = values.Of(line);
    if (line.name == sim::call::RegistryGetDWORD && !RegistrySucceeded(line)) {
      // The override then writes back an older value.
      SetAside(v, "a read of the user's time-outs failed");
    } else if (line.name == sim::call::RegistrySetDWORD) {
      if (!RegistrySucceeded(line)) {
        // The override or restore stops there, leaving the short value in the other one too.
        SetAside(values.ac, "a time-out write failed");
        SetAside(values.batt, "a time-out write failed");
        return;
      }
      if (!v.user) SetAside(v, "the user has no time-out value of that name");
      Hold(v, static_cast<std::uint32_t>(Unsigned(Arg(line, 3)).value_or(0)), line, i);
    }
  }

  static void Hold(HeldValue& v, std::optional<std::uint32_t> held, const TraceLine& line,
                   std::size_t i) {
    v.held = held;
    if (v.held == v.user) {
      v.off = false;
    } else if (!v.off) {
      v.off = true;
      v.offSinceTick = line.tick;
      v.offSinceLine = i;
    }
  }

  void Overdue(HeldValue& v, const TraceLine& line) {
    if (!v.applies || !v.off) return;
    std::uint32_t heldFor = line.tick - v.offSinceTick;
    if (heldFor <= kOverridePauseMs) return;
    Fail(kRegistryUserValues,
         std::string("the registry held ") + v.name + " = " + Number(v.held) +
             " instead of the user's " + Number(v.user) + " for more than " +
             std::to_string(kOverridePauseMs) + " ms",
         v.offSinceLine);
    v.applies = false;
  }

  void SetAside(HeldValue& v, const std::string& why) {
    if (!v.applies) return;
    v.applies = false;
    NotApplicable(kRegistryUserValues, why);
  }

  // Nothing more happens: a value still off stays off.
  void LeftOffAtTheEnd(const HeldValues& values) {
    for (const HeldValue* v : {&values.ac, &values.batt}) {
      if (v->applies && v->off && EndedSuspended() &&
          lines_.back().tick - v->offSinceTick <= kOverridePauseMs) {
        // A suspended handset runs no thread: the override's write-back comes at the next wake,
        // within the awake time it still has.
        NotApplicable(kRegistryUserValues,
                      "the handset suspended within the override's pause, before its write-back");
      } else if (v->applies && v->off) {
        Fail(kRegistryUserValues,
             std::string("the run ended with ") + v->name + " = " + Number(v->held) +
                 " in the registry instead of the user's " + Number(v->user),
             v->offSinceLine);
      }
    }
  }

  // What the trace says the registry holds must be what it holds.
  void HeldAsTheTraceSays(const HeldValues& values) {
    for (auto [v, held] : {std::pair{&values.ac, judge_.final()->acSuspendTimeout},
                           std::pair{&values.batt, judge_.final()->battSuspendTimeout}}) {
      if (v->held != held) {
        Fail(kRegistryUserValues,
             std::string("the registry holds ") + v->name + " = " + Number(held) +
                 " but the trace gives " + Number(v->held) + ": something wrote it unseen",
             std::nullopt);
      }
    }
  }

  HeldValues values_;
};

}  // namespace

std::unique_ptr<Promise> MakeRegistryUserValues(Judge& judge, std::uint32_t stage) {
  return Make<RegistryUserValuesCheck>(judge, stage);
}

}  // namespace morwick::tool
