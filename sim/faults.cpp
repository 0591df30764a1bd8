#include "sim/faults.h"

#include <algorithm>

#include "sim/seeded_random.h"
#include "sim/trace_names.h"

namespace sim {

const std::vector<FaultClass>& FaultClasses() {
  // Each call fails as the handset's would: a null handle, FALSE, WAIT_FAILED or an error
  // code, with a last error where the call sets one.
  static const std::vector<FaultClass> classes = {
      {"event creation", {call::CreateEventW}},
      // A set of a valid event takes nothing the kernel can run short of for long; it is
      // taken to fail now and then, in rare and passing conditions, never for good.
      {"event sets", {call::EventModify}},
      {"mutex creation", {call::CreateMutexW}},
      {"thread creation", {call::CreateThread}},
      {"queue creation", {call::CreateMsgQueue, call::RequestPowerNotifications}},
      {"queue reads", {call::ReadMsgQueue}},
      {"process creation", {call::CreateProcessW}},
      {"waits", {call::WaitForSingleObject, call::WaitForMultipleObjects}},
      {"registry reads", {call::RegistryGetDWORD}},
      {"registry writes", {call::RegistrySetDWORD}},
      {"remote access",
       {call::RasEnumConnections, call::RasGetLinkStatistics, call::RasGetConnectStatus,
        call::RasHangUp}},
      {"IP helper", {call::GetInterfaceInfo, call::GetIfEntry}},
      {"device queries",
       {call::CreateFileW, call::DeviceIoControl, call::ReadFile, call::GetFileSize}},
      {"heap allocations", {call::LocalAlloc}},
      {"window lookups", {call::FindWindowW}},
      {"window longs", {call::GetWindowLongW, call::SetWindowLongW}},
      {"message boxes", {call::MessageBoxW}},
      {"power requests", {call::SetSystemPowerState}},
      {"LED", {call::NLedSetDevice}},
      {"module name", {call::GetModuleFileNameW}},
  };
  return classes;
}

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
      {call::SendMessageW,
       "delivers a message with no data to a live window; it has no failure of its own (a window "
       "that is gone fails as the handset's would), only the procedure's result"},
      {call::CallWindowProcW,
       "passes the message to the next procedure; its result is that procedure's"},
      {call::CurrentProcessRecords, "the program's own records, not a call of the handset's"},
  };
  return calls;
}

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

void Faults::AddSeeded(std::uint64_t seed, double maxRate) {
  for (const auto& faultClass : FaultClasses()) {
    SeedStream rateStream = SeedStream::Sub(seed, std::string("fault rate/") + faultClass.name);
    double rate = rateStream.Unit() * maxRate;
    for (const char* call : faultClass.calls) {
      SetRate(call, rate, SeedStream::Sub(seed, std::string("fault decisions/") + call));
    }
  }
}

void Faults::SetRate(const std::string& call, double rate, SeedStream stream) {
  rates_[call] = Rate{rate, stream};
}

bool Faults::ShouldFail(std::string_view call, std::span<const std::u16string_view> strings) {
  bool fail = false;
  for (auto& rule : rules_) {
    if (rule.call != call || rule.times == 0) continue;
    if (rule.when && std::find(strings.begin(), strings.end(), *rule.when) == strings.end()) {
      continue;
    }
    if (rule.skip > 0) {
      --rule.skip;
      continue;
    }
    if (rule.times > 0) --rule.times;
    fail = true;
    break;
  }
  if (!fail) {
    auto it = rates_.find(call);
    if (it != rates_.end()) fail = it->second.random.Chance(it->second.rate);
  }
  return fail;
}

}  // namespace sim
