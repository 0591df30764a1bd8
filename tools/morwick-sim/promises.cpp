#include "morwick-sim/promises.h"

#include <algorithm>
#include <map>
#include <set>

namespace morwick::tool {

namespace {

using sim::Json;
using sim::TraceLine;

constexpr char kStopEventName[] = "MorwickRemovePowerNofityEvent";
constexpr char kRemoveEventName[] = "MorwickRemoveEvent";
constexpr char kReloadEventName[] = "PowerManager/ReloadActivityTimeouts";
constexpr char kAcValue[] = "ACSuspendTimeout";
constexpr char kBattValue[] = "BattSuspendTimeout";
constexpr std::uint32_t kKeypadMessage = 0x502;
constexpr std::uint32_t kWakeFlags = 0x02010000;

bool IsProgram(const TraceLine& line) { return line.proc == "Morwick.exe"; }
bool IsCall(const TraceLine& line, const char* name) { return line.isCall && line.name == name; }
bool IsEvent(const TraceLine& line, const char* name) { return !line.isCall && line.name == name; }

std::string Text(const Json& value) { return value.is_string() ? value.get<std::string>() : std::string(); }
std::int64_t Number(const Json& value, std::int64_t otherwise = -1) {
  return value.is_number() ? value.get<std::int64_t>() : otherwise;
}

bool IsKeypadWParam(std::uint32_t wParam) {
  return (wParam & 0xFFFF) == 1 && (wParam >> 16) >= 1 && (wParam >> 16) <= 12;
}

bool HasToken(const std::string& commandLine, const std::string& token) {
  std::size_t pos = 0;
  while ((pos = commandLine.find(token, pos)) != std::string::npos) {
    bool startOk = pos == 0 || commandLine[pos - 1] == ' ';
    bool endOk = pos + token.size() == commandLine.size() || commandLine[pos + token.size()] == ' ';
    if (startOk && endOk) return true;
    pos += token.size();
  }
  return false;
}

// The user's suspend time-outs, as the scenario's setup gives them (60 when not given).
std::pair<std::int64_t, std::int64_t> UserTimeouts(const Scenario& scenario) {
  std::int64_t ac = -1, batt = -1;
  for (const auto& value : scenario.setup.registry) {
    std::string name = sim::Utf8(value.valueName);
    if (name == kAcValue) ac = value.data;
    if (name == kBattValue) batt = value.data;
  }
  return {ac, batt};
}

struct Checker {
  const sim::Handset& handset;
  const Scenario& scenario;
  const std::vector<TraceLine>& lines;
  PromiseReport report;

  void Fail(const std::string& promise, const std::string& detail, std::optional<std::size_t> line) {
    report.failures.push_back({promise, detail, line});
  }
  void Reached(const std::string& path) {
    if (std::find(report.reached.begin(), report.reached.end(), path) == report.reached.end())
      report.reached.push_back(path);
  }
  void NotApplicable(const std::string& why) {
    if (std::find(report.notApplicable.begin(), report.notApplicable.end(), why) == report.notApplicable.end())
      report.notApplicable.push_back(why);
  }

  // The strict platform found nothing.
  void NoDefect() {
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (IsEvent(lines[i], "defect")) {
        Fail("no-defect", Text(lines[i].fields["what"]), i);
        return;
      }
    }
  }

  // Every message that was not dropped reached the phone application once, unchanged, with
  // its result returned; keypad messages were dropped exactly while the options say.
  void MessagesDelivered() {
    std::map<std::uint32_t, bool> blocksKeypad;  // resident pid → blockKeypadMessages
    std::optional<std::uint32_t> installedBy;
    const TraceLine* lastOwn = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (IsEvent(line, "process-start") && line.proc == "Morwick.exe") {
        blocksKeypad[line.pid] = !HasToken(Text(line.fields["cmdline"]), "/denwa10key");
      }
      bool setSucceeded = line.ret.is_string() || Number(line.ret, 0) != 0;
      if (IsCall(line, "SetWindowLongW") && IsProgram(line) && line.returned && setSucceeded &&
          line.args.size() >= 3 && Number(line.args[1]) == -4) {
        installedBy = installedBy == line.pid ? std::nullopt : std::optional<std::uint32_t>(line.pid);
      }
      if (IsEvent(line, "process-exit") && installedBy == line.pid) installedBy.reset();
      if (IsEvent(line, "phone-message")) lastOwn = &line;
      if (!IsEvent(line, "phone-dispatch")) continue;
      auto msg = static_cast<std::uint32_t>(Number(line.fields["msg"], 0));
      auto wParam = static_cast<std::uint32_t>(Number(line.fields["wParam"], 0));
      bool dropped = line.fields["ownResult"].is_null();
      bool shouldDrop = installedBy && blocksKeypad[*installedBy] && msg == kKeypadMessage && IsKeypadWParam(wParam);
      if (dropped != shouldDrop) {
        Fail("messages-delivered",
             std::string(dropped ? "dropped" : "passed") + " message " + std::to_string(msg) + " wParam " +
                 std::to_string(wParam) + (shouldDrop ? " that the options drop" : " that the options pass"),
             i);
        return;
      }
      if (!dropped) {
        if (!lastOwn || lastOwn->fields["msg"] != line.fields["msg"] || lastOwn->fields["wParam"] != line.fields["wParam"] ||
            lastOwn->fields["lParam"] != line.fields["lParam"]) {
          Fail("messages-delivered", "the phone application received other arguments than were sent", i);
          return;
        }
        if (line.fields["result"] != line.fields["ownResult"]) {
          Fail("messages-delivered", "the phone application's result did not come back unchanged", i);
          return;
        }
      }
      lastOwn = nullptr;
    }
  }

  // After an unlock whose restore writes succeeded, the power manager works with the user's
  // time-outs; outside its 3000 ms window the override leaves the user's values in the registry.
  void TimeoutsRestored() {
    auto [userAc, userBatt] = UserTimeouts(scenario);
    bool expectLoad = false;
    std::size_t restoreLine = 0;
    std::int64_t wroteAc = -1, wroteBatt = -1;
    int writesSinceSignal = 0;
    bool readsFailed = false;
    bool writeFailed = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (IsCall(line, "RegistryGetDWORD") && IsProgram(line) && line.args.size() >= 3) {
        std::string value = Text(line.args[2]);
        if ((value == kAcValue || value == kBattValue) && Number(line.ret, 1) != 0) readsFailed = true;
      }
      if (IsCall(line, "RegistrySetDWORD") && IsProgram(line) && line.args.size() >= 4) {
        std::string value = Text(line.args[2]);
        bool ok = Number(line.ret, 1) == 0;
        if (!ok && (value == kAcValue || value == kBattValue)) {
          Reached("a failed time-out write");
          // The registry may now keep the short value, which the next override saves as the
          // user's: from here on the user's values are not the program's to restore.
          writeFailed = true;
        }
        if (ok && value == kAcValue) wroteAc = Number(line.args[3]);
        if (ok && value == kBattValue) wroteBatt = Number(line.args[3]);
        if (ok) ++writesSinceSignal;
      }
      if (IsCall(line, "CreateEventW") && IsProgram(line) && line.args.size() >= 4 &&
          Text(line.args[3]) == kReloadEventName) {
        // A reload signal after two writes of the saved values is a restore.
        bool signalled = line.ret.is_string();
        if (!signalled && writesSinceSignal >= 2) NotApplicable("time-outs restored (the reload signal failed)");
        if (signalled && writesSinceSignal >= 2 && (wroteAc != 10 || wroteBatt != 10 || writeFailed)) {
          expectLoad = true;
          restoreLine = i;
        }
        writesSinceSignal = 0;
      }
      if (IsEvent(line, "timeouts-loaded") && expectLoad) {
        expectLoad = false;
        if (Number(line.fields["ac"]) != wroteAc || Number(line.fields["batt"]) != wroteBatt) {
          Fail("timeouts-restored", "after the restore the power manager works with " +
                                        line.fields.dump() + " instead of the restored values", i);
          return;
        }
        if (readsFailed || writeFailed || userAc < 0 || userBatt < 0) {
          NotApplicable("time-outs restored to the user's values (a read or write of them failed, or none given)");
        } else if (wroteAc != userAc || wroteBatt != userBatt) {
          Fail("timeouts-restored", "the restore wrote " + std::to_string(wroteAc) + "/" + std::to_string(wroteBatt) +
                                        " instead of the user's values", restoreLine);
          return;
        }
      }
    }
  }

  // Every watcher started has ended after the unlock or removal that stops it, or still waits
  // only while a lock is in force.
  void WatchersEnded() {
    std::map<std::uint32_t, std::size_t> running;  // thread id → its thread-start line
    std::map<std::uint32_t, std::uint32_t> threadPid;
    std::set<std::uint32_t> mainThreads;
    bool locked = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (!IsProgram(line)) continue;
      if (IsEvent(line, "thread-start")) {
        auto id = static_cast<std::uint32_t>(Number(line.fields["thread"]));
        if (!mainThreads.count(line.pid)) {
          mainThreads.insert(line.pid);  // the first thread of a process is its main thread
        } else {
          running[id] = i;
          threadPid[id] = line.pid;
        }
      }
      if (IsEvent(line, "thread-exit")) running.erase(static_cast<std::uint32_t>(Number(line.fields["thread"])));
      if (IsEvent(line, "process-exit")) {
        for (auto it = running.begin(); it != running.end();) it = threadPid[it->first] == line.pid ? running.erase(it) : std::next(it);
      }
      if (IsCall(line, "CreateEventW") && line.args.size() >= 4 && Text(line.args[3]) == kStopEventName &&
          line.tid != 0 && !mainThreads.count(line.tid))
        locked = true;
      // The unlock path's wake request: every watcher of the lock must have ended by now.
      if (IsCall(line, "SetSystemPowerState") && line.args.size() >= 2 && Number(line.args[1]) == kWakeFlags && locked) {
        locked = false;
        for (const auto& [id, startLine] : running) {
          if (lines[startLine].t < line.t && threadPid[id] == line.pid) {
            Fail("watchers-ended", "thread " + std::to_string(id) + " still runs after the unlock", i);
            return;
          }
        }
      }
    }
  }

  // Removal ends the resident instance with 1 after every call inside its window procedure
  // has returned; the remover ends with 1.
  void RemovalExits() {
    std::map<std::uint32_t, bool> remover;  // pid → got 183 on the remove event
    std::map<std::uint32_t, bool> removed;  // pid → its wait on the remove event returned
    std::map<std::uint32_t, std::string> removeHandle;
    std::map<std::uint32_t, bool> sawRemoveCreate;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (!IsProgram(line)) continue;
      if (IsCall(line, "CreateEventW") && line.args.size() >= 4 && Text(line.args[3]) == kRemoveEventName &&
          !sawRemoveCreate[line.pid]) {
        sawRemoveCreate[line.pid] = true;
        removeHandle[line.pid] = Text(line.ret);
        remover[line.pid] = line.error && *line.error == 183;
      }
      if (IsCall(line, "WaitForSingleObject") && line.returned && line.args.size() >= 1 &&
          Text(line.args[0]) == removeHandle[line.pid] && !remover[line.pid])
        removed[line.pid] = true;
      if (IsEvent(line, "process-exit")) {
        auto code = Number(line.fields["code"]);
        if ((remover[line.pid] || removed[line.pid]) && code != 1) {
          Fail("removal-exits", std::string(remover[line.pid] ? "the remover" : "the removed instance") +
                                    " ended with " + std::to_string(code) + " instead of 1", i);
          return;
        }
        if (removed[line.pid]) Reached("removal of a resident instance");
      }
    }
  }

  // The program's open handles do not grow from one lock cycle to the next.
  void HandlesStable() {
    std::map<std::uint32_t, std::set<std::string>> open;  // pid → handles
    std::map<std::uint32_t, std::vector<std::size_t>> atUnlock;
    auto opened = [&](const TraceLine& line, const Json& value) {
      std::string h = Text(value);
      if (!h.empty() && h != "h-1") open[line.pid].insert(h);
    };
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (!IsProgram(line) || !line.isCall || !line.returned) continue;
      const std::string& name = line.name;
      if (name == "CreateEventW" || name == "CreateMutexW" || name == "CreateThread" || name == "CreateFileW" ||
          name == "CreateMsgQueue" || name == "RequestPowerNotifications") {
        opened(line, line.ret);
      } else if (name == "CreateProcessW" && Number(line.ret, 0) != 0 && !line.args.empty() &&
                 line.args.back().is_object()) {
        opened(line, line.args.back()["hProcess"]);
        opened(line, line.args.back()["hThread"]);
      } else if ((name == "CloseHandle" || name == "CloseMsgQueue" || name == "StopPowerNotifications") &&
                 !line.args.empty()) {
        open[line.pid].erase(Text(line.args[0]));
      } else if (name == "SetSystemPowerState" && line.args.size() >= 2 && Number(line.args[1]) == kWakeFlags) {
        auto& counts = atUnlock[line.pid];
        counts.push_back(open[line.pid].size());
        if (counts.size() >= 2 && counts.back() > counts[counts.size() - 2]) {
          Fail("handles-stable", "open handles grew from " + std::to_string(counts[counts.size() - 2]) + " to " +
                                     std::to_string(counts.back()) + " between two unlocks", i);
          return;
        }
      }
    }
  }

  // Paths worth knowing a run reached.
  void RarePaths() {
    bool inWatch = false, inPass = false;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const TraceLine& line = lines[i];
      if (IsEvent(line, "clock") && line.fields.value("shown", false)) inPass = true;
      if (IsEvent(line, "clock") && !line.fields.value("shown", true)) inPass = false;
      if (IsEvent(line, "phone-message") && Number(line.fields["msg"]) == 0x632 && inPass) Reached("a wake pass cut by an unlock");
      if (IsCall(line, "GetExitCodeThread") && IsProgram(line)) inWatch = false;
      if (IsCall(line, "CreateThread") && IsProgram(line) && i > 0) {
        for (std::size_t back = i; back > 0 && back + 8 > i; --back) {
          if (IsCall(lines[back - 1], "SetSystemPowerState")) inWatch = true;
        }
      }
      if (IsCall(line, "WaitForSingleObject") && IsProgram(line) && inWatch && line.returned && Number(line.ret) == 0 &&
          line.args.size() >= 2 && Number(line.args[1]) == 1000)
        Reached("a network watch stopped by the stop event");
      if (IsEvent(line, "suspend")) Reached("suspend during a lock");
      if (IsEvent(line, "queue-full")) Reached("a full notification queue");
      if (line.isCall && IsProgram(line) && line.fields.is_object() && line.fields.value("fault", false))
        Reached("an injected " + line.name + " failure");
    }
  }
};

}  // namespace

PromiseReport CheckPromises(const sim::Handset& handset, const Scenario& scenario) {
  Checker checker{handset, scenario, handset.trace().Lines(), {}};
  checker.NoDefect();
  checker.MessagesDelivered();
  checker.TimeoutsRestored();
  checker.WatchersEnded();
  checker.RemovalExits();
  checker.HandlesStable();
  checker.RarePaths();
  return std::move(checker.report);
}

}  // namespace morwick::tool
