#pragma once
// The Perfetto trace as the tool first wrote it: one JSON value per event, every event kept,
// sorted, then dumped as one document. Kept as the reference the streamed file must match
// event for event; the track numbers and names follow the same rules.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "morwick-sim/chrome_trace.h"
#include "morwick-sim/run_model.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/trace_facts.h"
#include "sim/trace_names.h"

namespace testing_support::chrome_reference {

using namespace morwick::tool;
using sim::Json;
using sim::TraceLine;

// The format counts ts and dur in microseconds, whatever displayTimeUnit says: 1500 ms is written
// as 1500000.
inline std::uint64_t Micros(std::uint64_t ms) {
  return ms * 1000;
}

class TraceWriter {
 public:
  explicit TraceWriter(const RunModel& model)
      : facts_(model), clockProcesses_(ClockProcesses(model.lines())) {}

  // Every start of the clock application is one process in the file.
  std::uint32_t Pid(std::uint32_t pid) const {
    if (pid == 0) return kHandsetPid;
    return clockProcesses_.count(pid) != 0 ? kClockPid : pid;
  }

  // The track of a trace line's thread (or of its process, for thread 0); one track for every
  // start of the clock application.
  std::uint32_t Tid(std::uint32_t pid, std::uint32_t tid) {
    if (tid == 0 || Pid(pid) == kClockPid) return Pid(pid);
    auto owner = facts_.ThreadOwner(tid);
    if (pid != 0 && (!owner || *owner == pid)) {
      // A thread whose owner the trace does not tell goes to the first process seen on it.
      auto [claim, added] = realTracks_.try_emplace(tid, pid);
      if (claim->second == pid) return tid;
    }
    auto [it, added] = foreignTracks_.try_emplace(
        {pid, tid}, kForeignThreadTracks + static_cast<std::uint32_t>(foreignTracks_.size()));
    return it->second;
  }

  void NameProcess(std::uint32_t pid) {
    if (!namedProcesses_.insert(Pid(pid)).second) return;
    std::string name = facts_.ProcessLabel(pid);
    if (const ProcessFacts* p = facts_.Process(pid); p && !p->path.empty()) name += " " + p->path;
    if (Pid(pid) == kClockPid) {
      const ProcessFacts* p = facts_.Process(pid);
      name = "clock application (" + (p ? p->proc : std::string("every start")) + ")";
    }
    meta_.push_back(Json{{"name", "process_name"},
                         {"ph", "M"},
                         {"pid", Pid(pid)},
                         {"tid", Pid(pid)},
                         {"args", {{"name", name}}}});
  }

  // A track of our own inside a process, apart from its threads.
  std::uint32_t NameOwnTrack(std::uint32_t pid, std::uint32_t offset, std::string name) {
    NameTrack(pid, OwnTrack(Pid(pid), offset), std::move(name), static_cast<int>(offset));
    return OwnTrack(Pid(pid), offset);
  }

  // The track of a real thread, or of the process itself (thread 0).
  std::uint32_t NameThread(std::uint32_t pid, std::uint32_t tid) {
    std::uint32_t track = Tid(pid, tid);
    if (Pid(pid) == kClockPid) {
      NameTrack(pid, track, "every start of the clock application", 0);
      return track;
    }
    if (tid == 0) {
      NameTrack(pid, track, pid == 0 ? "handset events" : "process events", 0);
      return track;
    }
    std::string name = facts_.ThreadLabel(pid, tid);
    const WorkerThread* worker = facts_.Worker(tid);
    if (name == "main") {
      name = "main thread " + std::to_string(tid);
    } else if (track != tid) {
      name = "on " + name;  // this process's code on another process's thread
    } else if (worker && worker->pid == pid) {
      name = worker->kind + " " + std::to_string(tid);  // a thread by what it is
    }
    NameTrack(pid, track, std::move(name), 10);
    return track;
  }

  // An episode of the run model, on `track`. Its kind and lines go with it, so that a reader
  // can tell which episode a span draws.
  void Span(const Episode& episode, std::uint32_t track, std::string name,
            Json args = Json::object()) {
    // The entries of the episode's info are copied last, so one with the same key as a value set
    // here replaces it.
    args["episode"] = std::string(EpisodeName(episode.kind));
    args["beginLine"] = episode.beginLine;
    if (episode.endLine) args["endLine"] = *episode.endLine;
    args["endedBy"] = episode.endedBy;
    if (!episode.finished) args["unfinished"] = true;
    for (const auto& [key, value] : episode.info.items()) args[key] = value;
    // A complete event ("X") holds start and length in one record. The end must not lie before the
    // begin: Micros takes an unsigned value, and a negative difference would turn into a huge
    // length.
    events_.push_back(Json{{"name", std::move(name)},
                           {"cat", "period"},
                           {"ph", "X"},
                           {"ts", Micros(episode.begin)},
                           {"dur", Micros(episode.end - episode.begin)},
                           {"pid", Pid(episode.pid)},
                           {"tid", track},
                           {"args", std::move(args)}});
  }

  // Naming the track here gives a row to threads that no episode has drawn. Scope "t" keeps the
  // mark on that one track.
  void Instant(const TraceLine& line, std::string name, const char* category, Json args) {
    std::uint32_t track = NameThread(line.pid, line.tid);
    events_.push_back(Json{{"name", std::move(name)},
                           {"cat", category},
                           {"ph", "i"},
                           {"s", "t"},
                           {"ts", Micros(line.t)},
                           {"pid", Pid(line.pid)},
                           {"tid", track},
                           {"args", std::move(args)}});
  }

  // Viewers tell counters apart by process and name, so no track is named here; each distinct name
  // becomes a series of its own under the handset.
  void Counter(std::uint64_t t, std::string name, std::uint64_t value) {
    NameProcess(0);
    events_.push_back(Json{{"name", std::move(name)},
                           {"ph", "C"},
                           {"ts", Micros(t)},
                           {"pid", kHandsetPid},
                           {"tid", kHandsetPid},
                           {"args", {{"state", value}}}});
  }

  std::string Finish() {
    // Viewers want every track in time order, and a span before the shorter ones inside it.
    std::stable_sort(events_.begin(), events_.end(), [](const Json& a, const Json& b) {
      auto ta = a["ts"].get<std::uint64_t>();
      auto tb = b["ts"].get<std::uint64_t>();
      if (ta != tb) return ta < tb;
      // The added 1 sets a span of zero length before an instant at the same time: lengths 5000
      // and 0 compare as 5001 and 1, an instant as 0. Equal keys keep the order in which they were
      // added.
      auto da = a.contains("dur") ? a["dur"].get<std::uint64_t>() + 1 : 0;
      auto db = b.contains("dur") ? b["dur"].get<std::uint64_t>() + 1 : 0;
      return da > db;
    });
    std::string out = "{\"traceEvents\":[\n";
    bool first = true;
    // Naming records go out first and unsorted, since they carry no ts for the comparison above to
    // read.
    for (const auto* list : {&meta_, &events_}) {
      for (const auto& event : *list) {
        if (!first) out += ",\n";
        first = false;
        // Text that is not valid UTF-8 gets replacement characters; by default dump would throw on
        // it.
        out += event.dump(-1, ' ', false, Json::error_handler_t::replace);
      }
    }
    out += "\n],\n\"displayTimeUnit\":\"ms\"}\n";
    return out;
  }

 private:
  void NameTrack(std::uint32_t pid, std::uint32_t track, std::string name, int sortIndex) {
    NameProcess(pid);
    // The key is the track number alone, without the process, and the first name given stays.
    if (!namedTracks_.insert(track).second) return;
    meta_.push_back(Json{{"name", "thread_name"},
                         {"ph", "M"},
                         {"pid", Pid(pid)},
                         {"tid", track},
                         {"args", {{"name", std::move(name)}}}});
    meta_.push_back(Json{{"name", "thread_sort_index"},
                         {"ph", "M"},
                         {"pid", Pid(pid)},
                         {"tid", track},
                         {"args", {{"sort_index", sortIndex}}}});
  }

  const RunModel& facts_;
  std::set<std::uint32_t> clockProcesses_;
  std::set<std::uint32_t> namedProcesses_;
  std::set<std::uint32_t> namedTracks_;
  std::map<std::uint32_t, std::uint32_t> realTracks_;  // tid -> the pid it is drawn under
  // Its size gives the next free number, so entries must stay once added; erasing one would hand
  // out a number twice.
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> foreignTracks_;
  std::vector<Json> meta_;
  std::vector<Json> events_;
};

inline Json InstantArgs(const TraceLine& line) {
  Json args = Json::object();
  if (line.isCall) {
    // A call without arguments shows an empty list, not null. The keys further down appear only
    // when they have something to tell.
    args["args"] = line.args.is_null() ? Json::array() : line.args.ToJson();
    args["ret"] = line.ret.ToJson();
    if (line.error) args["error"] = *line.error;
    if (!line.returned) args["returned"] = false;
    if (InjectedFault(line)) args["fault"] = true;
  } else if (line.fields.is_object()) {
    // An event's fields lie flat in the result, where a call's are nested under args. The tick is
    // set afterwards and replaces a field of that name.
    args = line.fields.ToJson();
  }
  args["tick"] = line.tick;
  return args;
}

// Higher means more awake. A state not listed gives no value, and the caller then adds no point,
// so the counter stays at its last level.
inline std::optional<std::uint64_t> PowerLevel(const sim::TraceValue& state) {
  if (state == "on") return 2;
  if (state == "idle") return 1;
  if (state == "suspend") return 0;
  return std::nullopt;
}

inline std::optional<std::uint64_t> LedLevel(const sim::TraceValue& state) {
  if (state == "off") return 0;
  if (state == "on") return 1;
  if (state == "blink") return 2;
  // A state outside the three words is read as a number.
  return Unsigned(state);
}

inline void AddEpisodes(const RunModel& model, TraceWriter& out) {
  for (const auto& thread : model.Episodes(EpisodeKind::kThread)) {
    std::uint32_t track = out.NameThread(thread.pid, thread.tid);
    const WorkerThread* worker = model.Worker(thread.tid);
    std::string name = model.IsMainThread(thread.pid, thread.tid) ? "main thread"
                       : worker && worker->pid == thread.pid
                           ? worker->kind
                           : "thread " + std::to_string(thread.tid);
    out.Span(thread, track, std::move(name));
  }
  for (const auto& box : model.Episodes(EpisodeKind::kMessageBox)) {
    out.Span(box, out.NameThread(box.pid, box.tid), "message box " + Shown(box.info["text"]));
  }
  for (const auto& clock : model.Episodes(EpisodeKind::kClockShown)) {
    out.Span(clock, out.NameOwnTrack(0, kClockTrack, "clock application"), "clock shown");
  }
  for (const auto& suspended : model.Episodes(EpisodeKind::kSuspended)) {
    out.Span(suspended, out.NameOwnTrack(0, kSuspendedTrack, "suspended"), "suspended");
  }
  for (const auto& lock : model.Episodes(EpisodeKind::kKeyLock)) {
    out.Span(lock, out.NameOwnTrack(lock.pid, kKeyLockTrack, "key lock"), "key lock",
             Json{{"thread", lock.tid}});
  }
  for (const auto& override : model.Episodes(EpisodeKind::kOverride)) {
    out.Span(override, out.NameOwnTrack(override.pid, kTimeoutsTrack, "suspend time-outs"),
             "suspend time-outs at 10 s");
  }
  for (const auto& restore : model.Episodes(EpisodeKind::kRestore)) {
    out.Span(restore, out.NameOwnTrack(restore.pid, kTimeoutsTrack, "suspend time-outs"),
             "suspend time-outs restored");
  }
  for (const auto& installation : model.Episodes(EpisodeKind::kInstallation)) {
    out.Span(installation, out.NameOwnTrack(installation.pid, kResidentTrack, "window procedure"),
             "window procedure installed");
  }
  for (const auto& residency : model.Episodes(EpisodeKind::kResidency)) {
    out.Span(residency, out.NameOwnTrack(residency.pid, kResidencyTrack, "resident"), "resident");
  }
  for (const auto& removal : model.Episodes(EpisodeKind::kRemoval)) {
    out.Span(removal, out.NameOwnTrack(removal.pid, kResidencyTrack, "resident"), "removal");
  }
  // A wake pass and a network watch run on their watcher's thread.
  for (const auto& pass : model.Episodes(EpisodeKind::kWakePass)) {
    out.Span(pass, out.NameThread(pass.pid, pass.tid), "wake pass");
  }
  for (const auto& watch : model.Episodes(EpisodeKind::kNetworkWatch)) {
    out.Span(watch, out.NameThread(watch.pid, watch.tid),
             watch.info.value("watcher", std::string("network watcher")) == "dial-up watcher"
                 ? "dial-up watch"
                 : "wireless LAN watch");
  }
}

inline std::string RenderChromeTraceAsJsonValues(const sim::TraceLines& lines) {
  RunModel model(lines);
  TraceWriter out(model);
  AddEpisodes(model, out);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TraceLine& line = lines[i];
    auto words = DescribeLine(model, i);
    // The category is a comma-separated list, so described calls can be filtered by either word.
    // Events stay "event" even when described.
    const char* category = line.isCall ? (words ? "call,story" : "call") : "event";
    out.Instant(line, words ? *words : std::string(line.name), category, InstantArgs(line));
    if (IsEvent(line, sim::event::kPower)) {
      if (auto level = PowerLevel(Field(line, "state"))) out.Counter(line.t, "power state", *level);
    } else if (IsEvent(line, sim::event::kSuspend)) {
      // A suspend event sets the level directly, to the same 0 that PowerLevel gives for
      // "suspend".
      out.Counter(line.t, "power state", 0);
    } else if (IsEvent(line, sim::event::kLed)) {
      if (auto level = LedLevel(Field(line, "state"))) {
        out.Counter(line.t, "LED " + Shown(Field(line, "led")), *level);
      }
    }
  }
  return out.Finish();
}

}  // namespace testing_support::chrome_reference
