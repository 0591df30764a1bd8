/*
 * Decides which of the program's platform calls fail and which mishaps strike, from two sources:
 * explicit rules or forced mishaps, and rates drawn from a seed. The tables of classes and mishaps
 * say what AddSeeded may give a rate; ShouldFail and Happens then consult the explicit source
 * first and the seeded rate only if that did not decide. Both use up counters and random draws as
 * they answer, so the outcome depends on the order of the questions.
 */
#include "sim/faults.h"

#include <algorithm>

#include "sim/seeded_random.h"
#include "sim/trace_names.h"

namespace sim {

const char* TierName(Tier tier) {
  return tier == Tier::kHandset ? "handset" : "contract";
}

// The name of a class is more than a label: AddSeeded derives the class's rate from it, and the
// call names seed the decisions. Renaming a class therefore changes which faults an old seed
// produces, while reordering the classes does not. A call belongs in one class only, since TierOf
// stops at the first match and a second entry would overwrite its rate.
const std::vector<FaultClass>& FaultClasses() {
  // Each call fails as the handset's would: a null handle, FALSE, WAIT_FAILED or an error
  // code, with a last error where the call sets one.
  static const std::vector<FaultClass> classes = {
      {"event creation",
       Tier::kHandset,
       "a creation can find the kernel short of memory",
       {call::CreateEventW}},
      {"mutex creation",
       Tier::kHandset,
       "a creation can find the kernel short of memory",
       {call::CreateMutexW}},
      {"thread creation",
       Tier::kHandset,
       "a thread's stack can find the handset short of memory",
       {call::CreateThread}},
      {"queue creation",
       Tier::kHandset,
       "a queue and a notification request take memory the handset can be short of",
       {call::CreateMsgQueue, call::RequestPowerNotifications}},
      {"process creation",
       Tier::kHandset,
       "the program to start can be missing from the handset (the clock application), or the "
       "handset short of memory",
       {call::CreateProcessW}},
      {"registry reads",
       Tier::kHandset,
       "a registry value can be missing or unreadable",
       {call::RegistryGetDWORD}},
      {"registry writes",
       Tier::kHandset,
       "the registry lives in an object store that can be full",
       {call::RegistrySetDWORD}},
      {"remote access",
       Tier::kHandset,
       "the remote access service answers with device errors",
       {call::RasEnumConnections, call::RasGetLinkStatistics, call::RasGetConnectStatus,
        call::RasHangUp}},
      {"IP helper",
       Tier::kHandset,
       "the network drivers answer with device errors",
       {call::GetInterfaceInfo, call::GetIfEntry}},
      {"device queries",
       Tier::kHandset,
       "files and devices answer with device and file errors",
       {call::CreateFileW, call::DeviceIoControl, call::ReadFile, call::GetFileSize}},
      {"heap allocations", Tier::kHandset, "the heap can be short of memory", {call::LocalAlloc}},
      {"window lookups",
       Tier::kHandset,
       "a lookup can find the window manager short of memory",
       {call::FindWindowW}},
      {"message boxes",
       Tier::kHandset,
       "a box is a window: it takes memory the handset can lack",
       {call::MessageBoxW}},
      {"power requests",
       Tier::kHandset,
       "the power manager can refuse a state request",
       {call::SetSystemPowerState}},
      {"LED", Tier::kHandset, "the LED driver answers with device errors", {call::NLedSetDevice}},
      // The contract allows these to fail, but with the program's sound arguments a handset
      // does not: they are drawn only when asked for.
      {"event sets",
       Tier::kContract,
       "a set of a valid event takes nothing the kernel can run short of",
       {call::EventModify}},
      {"waits",
       Tier::kContract,
       "a wait on a valid handle ends by its object or its time-out, never by failing",
       {call::WaitForSingleObject, call::WaitForMultipleObjects}},
      {"queue reads",
       Tier::kContract,
       "a read of a valid queue into a buffer its records fit is a wait: it ends with a record "
       "or its time-out",
       {call::ReadMsgQueue}},
      {"window longs",
       Tier::kContract,
       "a live window's procedure is read and replaced by any process on the handset; a window "
       "that is gone fails as the handset's would, which is a handset fault of its own",
       {call::GetWindowLongW, call::SetWindowLongW}},
      {"sends",
       Tier::kContract,
       "a message with no data to a live window is delivered; a window that is gone fails as "
       "the handset's would, which is a handset fault of its own",
       {call::SendMessageW}},
      {"module name",
       Tier::kContract,
       "the program's own path, into a buffer of the handset's longest path, is always there",
       {call::GetModuleFileNameW}},
  };
  return classes;
}

// None of these names is in FaultClasses, so TierOf finds no tier for them and AddSeeded gives
// them no rate. The list only records the reason.
const std::vector<UnfailedCall>& UnfailedCalls() {
  static const std::vector<UnfailedCall> calls = {
      {call::GetLastError, "reads the thread's last error; it cannot fail"},
      {call::SetLastError, "sets the thread's last error; it cannot fail"},
      {call::GetTickCount, "reads the tick count; it cannot fail"},
      {call::Sleep, "has no result"},
      {call::ExitThread, "does not return"},
      {call::CloseHandle, "a close of a valid handle does not fail; a bad one is a defect"},
      {call::CloseMsgQueue, "a close of a valid queue does not fail; a bad one is a defect"},
      {call::StopPowerNotifications,
       "a stop of a valid request does not fail; a bad one is a defect"},
      {call::LocalFree, "a free of a valid block does not fail; a bad one is a defect"},
      {call::ReleaseMutex,
       "a release by the owner does not fail; by another thread it is a defect"},
      {call::DestroyWindow,
       "the program's own window on its own thread; the handset does not fail it"},
      {call::TerminateProcess,
       "of a process the program started; the handset's own refusal (it has ended) is simulated"},
      {call::GetExitCodeThread, "of a thread the program started; a bad handle is a defect"},
      {call::GetExitCodeProcess, "of a process the program started; a bad handle is a defect"},
      {call::CallWindowProcW,
       "passes the message to the next procedure; its result is that procedure's"},
      {call::CurrentProcessRecords, "the program's own records, not a call of the handset's"},
  };
  return calls;
}

std::optional<Tier> TierOf(std::string_view call) {
  for (const auto& faultClass : FaultClasses()) {
    for (const char* name : faultClass.calls) {
      if (call == name) return faultClass.tier;
    }
  }
  return std::nullopt;
}

// A call in no class is not faultable, whatever `contract` says; a contract-tier call is faultable
// only when `contract` is set.
bool IsFaultable(std::string_view call, bool contract) {
  std::optional<Tier> tier = TierOf(call);
  return tier && (*tier == Tier::kHandset || contract);
}

// Gives the reason from UnfailedCalls, so that the wording is kept in one place, but only for
// names in kNoFailure. Other calls of that list, such as Sleep, yield null here.
const char* NeverFails(std::string_view call) {
  // Passing a message on runs the next procedure and returns its result: the call has no
  // result of its own to fail with.
  static const char* const kNoFailure[] = {call::CallWindowProcW};
  for (const char* name : kNoFailure) {
    if (call != name) continue;
    for (const auto& unfailed : UnfailedCalls()) {
      if (call == unfailed.call) return unfailed.why;
    }
  }
  return nullptr;
}

const std::vector<MishapClass>& Mishaps() {
  static const std::vector<MishapClass> mishaps = {
      {Mishap::kShortRead, "short reads",
       "a file system may return fewer bytes than asked before the end of a file"},
      {Mishap::kLargeFileSize, "large file sizes",
       "a file of 4 GiB or more on a storage card has a size with a high word"},
      {Mishap::kPhoneHang, "phone hangs",
       "the phone application, busy with a call or its radio, stops taking messages for a while"},
      {Mishap::kLateNotification, "late notifications",
       "the power manager's broadcast reaches a queue after other work"},
      {Mishap::kDroppedNotification, "dropped notifications",
       "a queue full of unread records loses the next one"},
      {Mishap::kWindowGone, "windows gone",
       "the application that owns a window can end at any moment, just before another thread's "
       "call names the window"},
  };
  return mishaps;
}

const char* MishapName(Mishap mishap) {
  for (const auto& known : Mishaps()) {
    if (known.mishap == mishap) return known.name;
  }
  // Reached only for a value that the table does not list.
  return "mishap";
}

// Draws one rate for each class, shared by its calls: with maxRate 0.1 and a draw of 0.5, all four
// remote access calls get 0.05. Mishaps have no tier and get their rates whether or not `contract`
// is set. Rates set earlier for the same calls or mishaps are replaced.
void Faults::AddSeeded(std::uint64_t seed, double maxRate, bool contract) {
  for (const auto& faultClass : FaultClasses()) {
    // The rate is drawn whatever the tiers, so that asking for the contract tier leaves the
    // handset tier's faults as they were.
    SeedStream rateStream = SeedStream::Sub(seed, std::string("fault rate/") + faultClass.name);
    double rate = rateStream.Unit() * maxRate;
    if (faultClass.tier == Tier::kContract && !contract) continue;
    for (const char* call : faultClass.calls) {
      // Each call has its own decision stream, so that making one call more often does not shift
      // the decisions of another in its class.
      SetRate(call, rate, SeedStream::Sub(seed, std::string("fault decisions/") + call));
    }
  }
  for (const auto& mishap : Mishaps()) {
    SeedStream rateStream = SeedStream::Sub(seed, std::string("fault rate/") + mishap.name);
    SetRate(mishap.mishap, rateStream.Unit() * maxRate,
            SeedStream::Sub(seed, std::string("fault decisions/") + mishap.name));
  }
}

void Faults::SetRate(const std::string& call, double rate, SeedStream stream) {
  rates_[call] = Rate{rate, stream};
}

void Faults::SetRate(Mishap mishap, double rate, SeedStream stream) {
  mishaps_[mishap] = Rate{rate, stream};
}

// Rules are tried in order and the first that fires ends the search. With skip 2 and times 1, the
// first two matching calls pass the rule by, the third fails and brings times to 0, and the rule
// is ignored from then on. A times below zero is not counted down, so such a rule keeps firing.
bool Faults::ShouldFail(std::string_view call, std::span<const std::u16string_view> strings) {
  bool fail = false;
  for (auto& rule : rules_) {
    if (rule.call != call || rule.times == 0) continue;
    // A call without the wanted string leaves the rule's skip and times untouched.
    if (rule.when && std::find(strings.begin(), strings.end(), *rule.when) == strings.end()) {
      continue;
    }
    if (rule.skip > 0) {
      // The same call still goes on to the later rules, so one call can count down the skip of
      // several.
      --rule.skip;
      continue;
    }
    if (rule.times > 0) --rule.times;
    fail = true;
    break;
  }
  // A failure by rule takes no draw, which leaves the call's random stream where it was for the
  // next call.
  if (!fail) {
    auto it = rates_.find(call);
    if (it != rates_.end()) fail = it->second.random.Chance(it->second.rate);
  }
  return fail;
}

// Replaces what was left of an earlier Force for this mishap; the counts do not add up.
void Faults::Force(Mishap mishap, std::uint64_t times, std::uint64_t amount) {
  forced_[mishap] = Forced{times, amount, false};
}

// Forced occurrences come first: after a Force with times 2, two questions answer true and the
// third falls back to the seeded rate. `taken` remembers whether the latest answer was forced,
// which tells Amount where to get its value.
bool Faults::Happens(Mishap mishap) {
  if (auto forced = forced_.find(mishap); forced != forced_.end()) {
    forced->second.taken = forced->second.times > 0;
    if (forced->second.taken) {
      --forced->second.times;
      return true;
    }
  }
  auto it = mishaps_.find(mishap);
  return it != mishaps_.end() && it->second.random.Chance(it->second.rate);
}

// Meant to follow a Happens that returned true. A forced amount is returned as given, not clamped
// to lo and hi, and only once, because `taken` is cleared. Otherwise the amount is drawn from the
// stream that also decides the mishap, so each draw here moves the later decisions; with no rate
// set it is lo.
std::uint64_t Faults::Amount(Mishap mishap, std::uint64_t lo, std::uint64_t hi) {
  if (auto forced = forced_.find(mishap); forced != forced_.end() && forced->second.taken) {
    forced->second.taken = false;
    return forced->second.amount;
  }
  auto it = mishaps_.find(mishap);
  return it == mishaps_.end() ? lo : it->second.random.Between(lo, hi);
}

}  // namespace sim
