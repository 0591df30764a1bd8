#pragma once
// A handset with the dial-up link and the wireless LAN, running the program's network code as
// the resident program does during a key lock, with trace queries for the tests.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"
#include "records.h"
#include "sim/handset.h"
#include "sim/kernel/objects.h"
#include "sim/net/remote_access.h"
#include "sim/net/traffic.h"
#include "sim/net/wireless_lan.h"
#include "sim/registry/registry.h"
#include "support/held_line.h"
#include "support/program_body.h"
#include "support/test_program.h"

namespace net_test {

inline constexpr char16_t kStopEventName[] = u"MorwickRemovePowerNofityEvent";
inline constexpr DWORD kNotRun = 0xDEADu;
inline constexpr DWORD kScreenOff = 0x00100000u;

// Runs a watcher on a thread of its own, as the idle check does, and hands back its exit code.
inline DWORD RunOnThread(LPTHREAD_START_ROUTINE routine) {
  HANDLE thread = CreateThread(nullptr, 0, routine, nullptr, 0, nullptr);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = kNotRun;
  GetExitCodeThread(thread, &code);
  CloseHandle(thread);
  return code;
}

class Rig {
 public:
  explicit Rig(sim::HandsetOptions options = {})
      : hs(options), ras(hs.Get<sim::RemoteAccess>()), wlan(hs.Get<sim::WirelessLan>()) {}

  sim::Handset hs;
  sim::RemoteAccess& ras;
  sim::WirelessLan& wlan;
  sim::Process* program = nullptr;

  // `body` runs as the resident program's code during a key lock: State().stopEvent holds
  // the lock's stop event.
  void Start(std::function<void()> body) {
    program = testing_support::StartProgramBody(hs, [body] {
      morwick::State().stopEvent = CreateEventW(nullptr, FALSE, FALSE, kStopEventName);
      body();
      CloseHandle(morwick::State().stopEvent.exchange(nullptr));
      return 0;
    });
  }

  // Runs until nothing is left to happen; a watcher that never ends fails the test here
  // instead of hanging it.
  void Finish(std::uint64_t limitMs = 10 * 60 * 1000) {
    EXPECT_TRUE(hs.RunUntilQuiet(limitMs)) << "still running after " << limitMs << " ms";
  }

  void Fail(std::string call, std::int64_t times = 1, std::uint64_t skip = 0,
            std::optional<std::u16string> when = std::nullopt) {
    hs.faults().Add(sim::FaultRule{std::move(call), times, skip, std::move(when)});
  }

  // A second start of the program: it opens the stop event by name and sets it.
  void StartRemover() {
    testing_support::StartBody(
        hs,
        [](const std::u16string&) {
          HANDLE stop = CreateEventW(nullptr, FALSE, FALSE, kStopEventName);
          EventModify(stop, EVENT_SET);
          CloseHandle(stop);
          return 1;
        },
        u"\\Windows\\Remover.exe");
  }

  // The resident main thread's own set of the stop event at removal.
  void SetStopEvent() {
    auto object = hs.kernel().FindNamed(kStopEventName);
    ASSERT_TRUE(object) << "no stop event";
    auto& event = static_cast<sim::EventObject&>(*object);
    event.signaled = true;
    hs.kernel().Signal(event);
  }

  void WirelessAdapter(DWORD interfaceIndex = 7) {
    wlan.AddAdapter(u"WLAN1", NdisPhysicalMediumWirelessLan, interfaceIndex);
  }

  void SetDialUpFlag(DWORD value) {
    hs.Get<sim::Registry>().Set(HKEY_CURRENT_USER, u"Software\\Corvane\\CorvanePhoneLib",
                                u"PppConnect", value);
  }
  void SetWifiState(DWORD value) {
    hs.Get<sim::Registry>().Set(HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi", value);
  }
  std::optional<DWORD> WifiState() const {
    return const_cast<sim::Handset&>(hs).Get<sim::Registry>().Get(
        HKEY_LOCAL_MACHINE, u"System\\State\\Hardware", u"WiFi");
  }

  morwick::ResidentState& state() { return testing_support::RecordsOf(program).state; }
  std::u16string AdapterName() { return std::u16string(state().wlanAdapterName); }

  // --- Trace ---------------------------------------------------------------------------
  sim::TraceLines lines() const { return hs.trace().Lines(); }
  std::size_t Index(const testing_support::HeldLine& line) const { return line->index(); }
  std::vector<testing_support::HeldLine> Calls(std::string_view name) const {
    std::vector<testing_support::HeldLine> found;
    for (const auto& line : lines()) {
      if (line.isCall && line.name == name) found.push_back(line);
    }
    return found;
  }
  // Calls of `name` whose string arguments include `text`.
  std::vector<testing_support::HeldLine> CallsWith(std::string_view name,
                                                   std::string_view text) const {
    std::vector<testing_support::HeldLine> found;
    for (const auto& line : Calls(name)) {
      for (const auto& arg : line->args) {
        if (arg.is_string() && arg.get<std::string>() == text) {
          found.push_back(line);
          break;
        }
      }
    }
    return found;
  }
  std::vector<testing_support::HeldLine> Events(std::string_view name) const {
    std::vector<testing_support::HeldLine> found;
    for (const auto& line : lines()) {
      if (!line.isCall && line.name == name) found.push_back(line);
    }
    return found;
  }
  // Exit codes of the threads the program started, in the order they ended.
  std::vector<DWORD> WorkerExitCodes() const {
    std::vector<DWORD> codes;
    DWORD main = program->threads.front()->id;
    for (const auto& line : Events("thread-exit")) {
      if (line->pid == program->id && line->fields["thread"].get<DWORD>() != main)
        codes.push_back(line->fields["code"].get<DWORD>());
    }
    return codes;
  }
  std::size_t ScreenOffRequests() const {
    auto calls = Calls("SetSystemPowerState");
    return static_cast<std::size_t>(std::count_if(
        calls.begin(), calls.end(), [](const auto& line) { return line->args[1] == kScreenOff; }));
  }
  // When the link was shut down: the hang-up, or the "WLanPowOff" signal; none if it was not.
  std::optional<std::uint64_t> ShutdownTime(sim::Link link) const {
    auto calls =
        link == sim::Link::DialUp ? Calls("RasHangUp") : CallsWith("CreateEventW", "WLanPowOff");
    if (calls.empty()) return std::nullopt;
    return calls.front()->t;
  }
};

}  // namespace net_test
