#include "sim/faults.h"

#include <algorithm>

#include "sim/seeded_random.h"

namespace sim {

const std::vector<FaultClass>& FaultClasses() {
  // Each call fails as the handset's would: a null handle, FALSE, WAIT_FAILED or an error
  // code, with a last error where the call sets one.
  static const std::vector<FaultClass> classes = {
      {"event creation", {"CreateEventW"}},
      // A set of a valid event takes nothing the kernel can run short of for long; it is
      // taken to fail now and then, in rare and passing conditions, never for good.
      {"event sets", {"EventModify"}},
      {"mutex creation", {"CreateMutexW"}},
      {"thread creation", {"CreateThread"}},
      {"queue creation", {"CreateMsgQueue", "RequestPowerNotifications"}},
      {"queue reads", {"ReadMsgQueue"}},
      {"process creation", {"CreateProcessW"}},
      {"waits", {"WaitForSingleObject", "WaitForMultipleObjects"}},
      {"registry reads", {"RegistryGetDWORD"}},
      {"registry writes", {"RegistrySetDWORD"}},
      {"remote access",
       {"RasEnumConnections", "RasGetLinkStatistics", "RasGetConnectStatus", "RasHangUp"}},
      {"IP helper", {"GetInterfaceInfo", "GetIfEntry"}},
      {"device queries", {"CreateFileW", "DeviceIoControl", "ReadFile", "GetFileSize"}},
      {"heap allocations", {"LocalAlloc"}},
      {"window lookups", {"FindWindowW"}},
      {"window longs", {"GetWindowLongW", "SetWindowLongW"}},
      {"message boxes", {"MessageBoxW"}},
      {"power requests", {"SetSystemPowerState"}},
      {"LED", {"NLedSetDevice"}},
      {"module name", {"GetModuleFileNameW"}},
  };
  return classes;
}

const std::vector<UnfailedCall>& UnfailedCalls() {
  static const std::vector<UnfailedCall> calls = {
      {"GetLastError", "reads the thread's last error; it cannot fail"},
      {"SetLastError", "sets the thread's last error; it cannot fail"},
      {"GetTickCount", "reads the tick count; it cannot fail"},
      {"Sleep", "has no result"},
      {"ExitThread", "does not return"},
      {"CloseHandle", "a close of a valid handle does not fail; a bad one is a defect"},
      {"CloseMsgQueue", "a close of a valid queue does not fail; a bad one is a defect"},
      {"StopPowerNotifications", "a stop of a valid request does not fail; a bad one is a defect"},
      {"LocalFree", "a free of a valid block does not fail; a bad one is a defect"},
      {"ReleaseMutex", "a release by the owner does not fail; by another thread it is a defect"},
      {"DestroyWindow", "the program's own window on its own thread; the handset does not fail it"},
      {"TerminateProcess",
       "of a process the program started; the handset's own refusal (it has ended) is simulated"},
      {"GetExitCodeThread", "of a thread the program started; a bad handle is a defect"},
      {"GetExitCodeProcess", "of a process the program started; a bad handle is a defect"},
      {"SendMessageW",
       "delivers a message with no data to a live window; it has no failure of its own (a window "
       "that is gone fails as the handset's would), only the procedure's result"},
      {"CallWindowProcW",
       "passes the message to the next procedure; its result is that procedure's"},
      {"CurrentProcessRecords", "the program's own records, not a call of the handset's"},
  };
  return calls;
}

void Faults::AddSeeded(std::uint64_t seed, double maxRate) {
  for (const auto& faultClass : FaultClasses()) {
    SeedStream rateStream = SeedStream::Sub(seed, std::string("fault rate/") + faultClass.name);
    double rate = rateStream.Unit() * maxRate;
    for (const char* call : faultClass.calls)
      SetRate(call, rate, SeedStream::Sub(seed, std::string("fault decisions/") + call));
  }
}

void Faults::SetRate(const std::string& call, double rate, SeedStream stream) {
  rates_[call] = Rate{rate, stream};
}

bool Faults::ShouldFail(const std::string& call, const std::vector<std::u16string>& strings) {
  bool fail = false;
  for (auto& rule : rules_) {
    if (rule.call != call || rule.times == 0) continue;
    if (rule.when && std::find(strings.begin(), strings.end(), *rule.when) == strings.end())
      continue;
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
