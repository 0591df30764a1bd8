/*
 * Turns a run's trace into Chrome trace-event JSON: episodes become spans, trace lines become
 * instants, and power, LED and energy figures become counters. The constructor gathers and sorts
 * all spans; WriteLines then walks the trace, writing the spans and energy points due by each
 * line's time ahead of the line itself. Track and process names go out just before the first event
 * that needs them. Text collects in out_ and Drain passes it to the sink; a refusal from the sink
 * sets failed_, which ends the loops. Finish writes what is left and closes the JSON, so it has to
 * come last.
 */
#include "morwick-sim/chrome_trace.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "morwick-sim/run_model.h"
#include "morwick-sim/timeline.h"
#include "morwick-sim/trace_facts.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

using sim::Json;
using sim::TraceLine;
using namespace std::string_view_literals;

// A threshold, not an exact size: Drain hands over the whole buffer once it has reached this many
// bytes, so a piece may be larger.
constexpr std::size_t kChunk = 1 << 16;  // bytes handed to the sink at a time

// Trace times are in milliseconds, while the format's ts and dur are in microseconds: 1500 becomes
// 1500000.
std::uint64_t Micros(std::uint64_t ms) {
  return ms * 1000;
}

void AppendNumber(std::string& out, std::uint64_t value) {
  // The largest 64-bit value has 20 digits, so to_chars cannot run out of room; it writes no
  // terminator, hence the append up to its end pointer.
  char text[24];
  out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

void AppendJson(std::string& out, const Json& value) {
  // With the replace handler, invalid UTF-8 comes out as the replacement character, where the
  // default handler would throw.
  out += value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Levels rise with the power state, so the counter's graph does too. An unknown state gives no
// level, and WriteLine then writes no sample.
std::optional<std::uint64_t> PowerLevel(const sim::TraceValue& state) {
  if (state == "on") return 2;
  if (state == "idle") return 1;
  if (state == "suspend") return 0;
  return std::nullopt;
}

std::optional<std::uint64_t> LedLevel(const sim::TraceValue& state) {
  if (state == "off") return 0;
  if (state == "on") return 1;
  if (state == "blink") return 2;
  // A state that is none of the three words is tried as a number, which becomes the level as it
  // stands.
  return Unsigned(state);
}

// An event's fields can be written member by member, with the line's tick after them, unless
// a field is itself named "tick" or two share a name: then the JSON library settles which
// value stands where, as it always has.
bool FieldsWriteAsTheyStand(const sim::TraceValue& fields) {
  std::string_view keys[16];
  std::size_t count = 0;
  for (const auto& [key, value] : fields.items()) {
    // A 17th key does not fit the array and also sends the event to the JSON library: slower, but
    // no field is lost.
    if (key == "tick" || count == std::size(keys)) return false;
    for (std::size_t i = 0; i < count; ++i) {
      if (keys[i] == key) return false;
    }
    keys[count++] = key;
  }
  return true;
}

// The instant's args: a call's arguments, result and error, or an event's fields; its tick.
void AppendInstantArgs(std::string& out, const TraceLine& line) {
  if (line.isCall) {
    out += "{\"args\":"sv;
    if (line.args.is_null()) {
      out += "[]"sv;
    } else {
      line.args.dump(out);
    }
    out += ",\"ret\":"sv;
    line.ret.dump(out);
    if (line.error) {
      out += ",\"error\":"sv;
      AppendNumber(out, *line.error);
    }
    // Written for an unfinished call alone: an instant without this member is a call that
    // returned.
    if (!line.returned) out += ",\"returned\":false"sv;
    if (InjectedFault(line)) out += ",\"fault\":true"sv;
    out += ",\"tick\":"sv;
  } else if (line.fields.is_object() && !FieldsWriteAsTheyStand(line.fields)) {
    Json args = line.fields.ToJson();
    // Assignment replaces a field that is itself named "tick", so the line's own tick is the one
    // that stays.
    args["tick"] = line.tick;
    AppendJson(out, args);
    return;
  } else {
    out += '{';
    // Each field leaves a comma behind it for the tick that follows. An event without fields at
    // tick 5 comes out as {"tick":5}.
    if (line.fields.is_object()) {
      for (const auto& [key, value] : line.fields.items()) {
        sim::AppendJsonString(out, key);
        out += ':';
        value.dump(out);
        out += ',';
      }
    }
    out += "\"tick\":"sv;
  }
  AppendNumber(out, line.tick);
  out += '}';
}

}  // namespace

// Reads the whole trace up front, so that the constructor has the full set before it names its
// first track. Pid 0, the handset's own lines, stays out.
std::set<std::uint32_t> ClockProcesses(const sim::TraceLines& lines) {
  std::set<std::uint32_t> pids;
  for (const TraceLine& line : lines) {
    if (line.pid != 0 && IsEvent(line, sim::event::kClock)) pids.insert(line.pid);
  }
  return pids;
}

ChromeTraceWriter::ChromeTraceWriter(const RunModel& model, ChromeTraceSink write)
    : model_(model), write_(std::move(write)), clockProcesses_(ClockProcesses(model.lines())) {
  // Perfetto reads the time unit from the start of the file only.
  out_ = "{\"displayTimeUnit\":\"ms\",\"traceEvents\":[\n";
  // Spans have to be complete before the first line is written, since WriteSpansUntil walks them
  // once, in order of their beginnings.
  AddEpisodes();
  // Viewers want every track in time order, and a span before the shorter ones inside it.
  std::stable_sort(spans_.begin(), spans_.end(), [](const Span& a, const Span& b) {
    // Spans of 100 to 200 ms and 100 to 500 ms begin together; their lengths, 100 and 400, put the
    // second first. Full ties keep the order in which AddEpisodes added them.
    if (a.episode->begin != b.episode->begin) return a.episode->begin < b.episode->begin;
    return a.episode->end - a.episode->begin > b.episode->end - b.episode->begin;
  });
}

// The track of a trace line's thread (or of its process, for thread 0).
std::uint32_t ChromeTraceWriter::Tid(std::uint32_t pid, std::uint32_t tid) {
  // Events without a thread, and those of the clock application whatever their thread, share the
  // track numbered like the process.
  if (tid == 0 || Pid(pid) == kClockPid) return Pid(pid);
  auto owner = model_.ThreadOwner(tid);
  // The thread's own number serves as its track for one process at most: its owner, or the first
  // claimant if the owner is unknown. Pid 0 never gets it.
  if (pid != 0 && (!owner || *owner == pid)) {
    // A thread whose owner the trace does not tell goes to the first process seen on it.
    auto [claim, added] = realTracks_.try_emplace(tid, pid);
    if (claim->second == pid) return tid;
  }
  // Another process's thread gets a made-up track for each pair of pid and tid. The map's size is
  // taken before the insertion, so the first pair gets kForeignThreadTracks, the next one more,
  // and a known pair keeps its number.
  auto [it, added] = foreignTracks_.try_emplace(
      {pid, tid}, kForeignThreadTracks + static_cast<std::uint32_t>(foreignTracks_.size()));
  return it->second;
}

void ChromeTraceWriter::NameTrack(std::uint32_t pid, std::uint32_t track, std::string name,
                                  int sortIndex) {
  // The first name given to a track stays; naming it again changes nothing.
  tracks_.try_emplace(track, TrackName{pid, std::move(name), sortIndex});
}

// A track of our own inside a process: `offset` from its pid.
std::uint32_t ChromeTraceWriter::NameOwnTrack(std::uint32_t pid, std::uint32_t offset,
                                              std::string name) {
  const std::uint32_t track = OwnTrack(Pid(pid), offset);
  // The offset doubles as the sort index, so a process's own tracks stand in the order of their
  // offsets.
  NameTrack(pid, track, std::move(name), static_cast<int>(offset));
  return track;
}

// The track of a real thread, or of the process itself (thread 0).
std::uint32_t ChromeTraceWriter::NameThread(std::uint32_t pid, std::uint32_t tid) {
  std::uint32_t track = Tid(pid, tid);
  // WriteLine comes through here for each line, so a track already named returns before any label
  // is built.
  if (tracks_.count(track) != 0) return track;
  if (Pid(pid) == kClockPid) {
    NameTrack(pid, track, "every start of the clock application", 0);
    return track;
  }
  if (tid == 0) {
    NameTrack(pid, track, pid == 0 ? "handset events" : "process events", 0);
    return track;
  }
  std::string name = model_.ThreadLabel(pid, tid);
  // The order of the tests matters: a main thread is told by its label first, and code on a
  // foreign track is marked "on" before the worker test could name it.
  if (name == "main") {
    name = "main thread " + std::to_string(tid);
  } else if (track != tid) {
    name = "on " + name;  // this process's code on another process's thread
  } else if (const WorkerThread* worker = model_.Worker(tid); worker && worker->pid == pid) {
    name = worker->kind + " " + std::to_string(tid);  // "wake watcher 296"
  }
  NameTrack(pid, track, std::move(name), 10);
  return track;
}

void ChromeTraceWriter::AddSpan(const Episode& episode, std::uint32_t track, std::string name) {
  // Keeps the episode's address, not a copy: the model has to outlive the writer and leave its
  // episodes in place.
  spans_.push_back(Span{&episode, track, std::move(name), 0, false});
}

void ChromeTraceWriter::AddEpisodes() {
  const RunModel& model = model_;
  for (const auto& thread : model.Episodes(EpisodeKind::kThread)) {
    std::uint32_t track = NameThread(thread.pid, thread.tid);
    const WorkerThread* worker = model.Worker(thread.tid);
    std::string name = model.IsMainThread(thread.pid, thread.tid) ? "main thread"
                       : worker && worker->pid == thread.pid
                           ? worker->kind
                           : "thread " + std::to_string(thread.tid);
    AddSpan(thread, track, std::move(name));
  }
  for (const auto& box : model.Episodes(EpisodeKind::kMessageBox)) {
    AddSpan(box, NameThread(box.pid, box.tid), "message box " + Shown(box.info["text"]));
  }
  for (const auto& clock : model.Episodes(EpisodeKind::kClockShown)) {
    AddSpan(clock, NameOwnTrack(0, kClockTrack, "clock application"), "clock shown");
  }
  for (const auto& suspended : model.Episodes(EpisodeKind::kSuspended)) {
    AddSpan(suspended, NameOwnTrack(0, kSuspendedTrack, "suspended"), "suspended");
  }
  for (const auto& lock : model.Episodes(EpisodeKind::kKeyLock)) {
    AddSpan(lock, NameOwnTrack(lock.pid, kKeyLockTrack, "key lock"), "key lock");
    // A lock is drawn on a track of its own, so its thread would be lost from view; WriteSpan puts
    // it in the args. Both fields belong to the span AddSpan has just pushed.
    spans_.back().lockThread = lock.tid;
    spans_.back().isLock = true;
  }
  for (const auto& override : model.Episodes(EpisodeKind::kOverride)) {
    AddSpan(override, NameOwnTrack(override.pid, kTimeoutsTrack, "suspend time-outs"),
            "suspend time-outs at 10 s");
  }
  // Shares the override's track, so that the shortened time-outs and their restoration read as one
  // row.
  for (const auto& restore : model.Episodes(EpisodeKind::kRestore)) {
    AddSpan(restore, NameOwnTrack(restore.pid, kTimeoutsTrack, "suspend time-outs"),
            "suspend time-outs restored");
  }
  for (const auto& installation : model.Episodes(EpisodeKind::kInstallation)) {
    AddSpan(installation, NameOwnTrack(installation.pid, kResidentTrack, "window procedure"),
            "window procedure installed");
  }
  for (const auto& residency : model.Episodes(EpisodeKind::kResidency)) {
    AddSpan(residency, NameOwnTrack(residency.pid, kResidencyTrack, "resident"), "resident");
  }
  for (const auto& removal : model.Episodes(EpisodeKind::kRemoval)) {
    AddSpan(removal, NameOwnTrack(removal.pid, kResidencyTrack, "resident"), "removal");
  }
  // A wake pass and a network watch run on their watcher's thread.
  for (const auto& pass : model.Episodes(EpisodeKind::kWakePass)) {
    AddSpan(pass, NameThread(pass.pid, pass.tid), "wake pass");
  }
  for (const auto& watch : model.Episodes(EpisodeKind::kNetworkWatch)) {
    // An episode that names no watcher takes the default here and so counts as a wireless LAN
    // watch.
    AddSpan(watch, NameThread(watch.pid, watch.tid),
            watch.info.value("watcher", std::string("network watcher")) == "dial-up watcher"
                ? "dial-up watch"
                : "wireless LAN watch");
  }
}

// Puts the comma before each event but the first, so the list never ends in one. Anything that
// writes events of its own, such as WriteTrackNames, has to run before this call, not between it
// and the event's closing brace.
void ChromeTraceWriter::BeginEvent() {
  if (!first_) out_ += ",\n"sv;
  first_ = false;
}

void ChromeTraceWriter::Drain(bool all) {
  if (out_.empty() || (!all && out_.size() < kChunk)) return;
  // After one refusal the sink is not called again, but the buffer is still emptied, so later text
  // is dropped rather than piled up.
  if (!failed_ && !write_(out_)) failed_ = true;
  out_.clear();
}

void ChromeTraceWriter::WriteProcessName(std::uint32_t pid) {
  // Keyed by the pid as written, not the trace's pid: processes drawn under one number are named
  // once, by the first to get here.
  if (!namedProcesses_.insert(Pid(pid)).second) return;
  std::string name = model_.ProcessLabel(pid);
  if (const ProcessFacts* p = model_.Process(pid); p && !p->path.empty()) name += " " + p->path;
  if (Pid(pid) == kClockPid) {
    const ProcessFacts* p = model_.Process(pid);
    name = "clock application (" + (p ? p->proc : std::string("every start")) + ")";
  }
  BeginEvent();
  out_ += "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":"sv;
  AppendNumber(out_, Pid(pid));
  out_ += ",\"tid\":"sv;
  AppendNumber(out_, Pid(pid));
  out_ += ",\"args\":{\"name\":"sv;
  sim::AppendJsonString(out_, name);
  out_ += "}}"sv;
}

// A track's name and place, and its process's name, ahead of its first event.
void ChromeTraceWriter::WriteTrackNames(std::uint32_t track) {
  auto it = tracks_.find(track);
  if (it == tracks_.end() || it->second.written) return;
  TrackName& named = it->second;
  named.written = true;
  WriteProcessName(named.pid);
  // The format takes a track's name and its place as two separate metadata events, so the loop
  // runs once for each.
  for (bool sortIndex : {false, true}) {
    BeginEvent();
    out_ += sortIndex ? "{\"name\":\"thread_sort_index\""sv : "{\"name\":\"thread_name\""sv;
    out_ += ",\"ph\":\"M\",\"pid\":"sv;
    AppendNumber(out_, Pid(named.pid));
    out_ += ",\"tid\":"sv;
    AppendNumber(out_, track);
    if (sortIndex) {
      out_ += ",\"args\":{\"sort_index\":"sv;
      out_ += std::to_string(named.sortIndex);
    } else {
      out_ += ",\"args\":{\"name\":"sv;
      sim::AppendJsonString(out_, named.name);
    }
    out_ += "}}"sv;
  }
}

// An episode of the run model. Its kind and lines go with it, so that a reader can tell which
// episode a span draws. Spans are few beside the lines: their args are built as JSON.
void ChromeTraceWriter::WriteSpan(const Span& span) {
  const Episode& episode = *span.episode;
  WriteTrackNames(span.track);
  Json args = Json::object();
  if (span.isLock) args["thread"] = span.lockThread;
  args["episode"] = std::string(EpisodeName(episode.kind));
  args["beginLine"] = episode.beginLine;
  if (episode.endLine) args["endLine"] = *episode.endLine;
  args["endedBy"] = episode.endedBy;
  if (!episode.finished) args["unfinished"] = true;
  // The episode's own info goes in last, so a member with one of the names set above would replace
  // that value.
  for (const auto& [key, value] : episode.info.items()) args[key] = value;
  BeginEvent();
  out_ += "{\"name\":"sv;
  sim::AppendJsonString(out_, span.name);
  out_ += ",\"cat\":\"period\",\"ph\":\"X\",\"ts\":"sv;
  AppendNumber(out_, Micros(episode.begin));
  out_ += ",\"dur\":"sv;
  // A complete event carries its length, not its end: an episode from 2000 to 5500 ms gets ts
  // 2000000 and dur 3500000.
  AppendNumber(out_, Micros(episode.end - episode.begin));
  out_ += ",\"pid\":"sv;
  AppendNumber(out_, Pid(episode.pid));
  out_ += ",\"tid\":"sv;
  AppendNumber(out_, span.track);
  out_ += ",\"args\":"sv;
  AppendJson(out_, args);
  out_ += '}';
}

void ChromeTraceWriter::WriteSpansUntil(std::uint64_t ms) {
  // The bound includes the line's own millisecond, so a span stands ahead of the instant that
  // begins it.
  while (nextSpan_ < spans_.size() && spans_[nextSpan_].episode->begin <= ms) {
    WriteSpan(spans_[nextSpan_++]);
  }
}

void ChromeTraceWriter::WriteCounter(std::uint64_t ms, std::string_view name, std::uint64_t value) {
  std::string text;
  AppendNumber(text, value);
  WriteCounterArg(ms, name, "state", text);
}

void ChromeTraceWriter::SetEnergy(const EnergyEstimate& estimate, std::uint64_t capacity) {
  // Held by address, so the estimate has to last until Finish. Without this call no energy
  // counters are written.
  energy_ = &estimate;
  capacity_ = capacity;
}

// The current drawn and the charge left, as the estimate follows them, up to `ms`.
void ChromeTraceWriter::WriteEnergyUntil(std::uint64_t ms) {
  if (energy_ == nullptr) return;
  const auto& current = energy_->current;
  const auto& battery = energy_->battery;
  // One index walks both lists, so entry n of each has to describe the same moment; the time is
  // read from the current's list, and the shorter list ends the walk.
  while (nextEnergy_ < current.size() && nextEnergy_ < battery.size() &&
         current[nextEnergy_].first <= ms) {
    const std::uint64_t t = current[nextEnergy_].first;
    char text[32];
    std::snprintf(text, sizeof text, "%.3f",
                  static_cast<double>(current[nextEnergy_].second) / 1000.0);
    WriteCounterText(t, "current drawn (mA)", text);
    // Capping the use at the capacity keeps the unsigned subtraction below from wrapping. With a
    // capacity of 1000, a use of 250 gives 75.00 and a use of 1200 gives 0.00.
    const std::uint64_t used = std::min(battery[nextEnergy_].second, capacity_);
    // A battery goes no lower than empty.
    std::snprintf(text, sizeof text, "%.2f",
                  capacity_ == 0 ? 0.0
                                 : 100.0 * static_cast<double>(capacity_ - used) /
                                       static_cast<double>(capacity_));
    WriteCounterText(t, "battery left (%)", text);
    ++nextEnergy_;
  }
}

void ChromeTraceWriter::WriteCounterText(std::uint64_t ms, std::string_view name,
                                         std::string_view value) {
  WriteCounterArg(ms, name, "value", value);
}

// A counter event on the handset's track: its one argument `key`, `value` as JSON text.
void ChromeTraceWriter::WriteCounterArg(std::uint64_t ms, std::string_view name,
                                        std::string_view key, std::string_view value) {
  // Counters have no entry in tracks_, so the handset's process name is asked for directly instead
  // of through WriteTrackNames.
  WriteProcessName(0);
  BeginEvent();
  out_ += "{\"name\":"sv;
  sim::AppendJsonString(out_, name);
  out_ += ",\"ph\":\"C\",\"ts\":"sv;
  AppendNumber(out_, Micros(ms));
  out_ += ",\"pid\":"sv;
  AppendNumber(out_, kHandsetPid);
  out_ += ",\"tid\":"sv;
  AppendNumber(out_, kHandsetPid);
  out_ += ",\"args\":{\""sv;
  // Key and value go in unescaped: the key has to be a plain word and the value finished JSON,
  // here always a number.
  out_ += key;
  out_ += "\":"sv;
  out_ += value;
  out_ += "}}"sv;
}

void ChromeTraceWriter::WriteLine(std::size_t index) {
  const TraceLine line = model_.lines()[index];
  // Spans, energy points and names are events themselves, so they go out before this line's event
  // is begun; doing so here also keeps the output in time order.
  WriteSpansUntil(line.t);
  WriteEnergyUntil(line.t);
  const std::uint32_t track = NameThread(line.pid, line.tid);
  WriteTrackNames(track);
  const auto words = DescribeLine(model_, index);
  BeginEvent();
  out_ += "{\"name\":"sv;
  sim::AppendJsonString(out_, words ? std::string_view(*words) : std::string_view(line.name));
  // A call that DescribeLine has words for also gets the category "story", which lets a viewer
  // filter for the calls that tell what happened.
  out_ += line.isCall ? (words ? ",\"cat\":\"call,story\""sv : ",\"cat\":\"call\""sv)
                      : ",\"cat\":\"event\""sv;
  out_ += ",\"ph\":\"i\",\"s\":\"t\",\"ts\":"sv;
  AppendNumber(out_, Micros(line.t));
  out_ += ",\"pid\":"sv;
  AppendNumber(out_, Pid(line.pid));
  out_ += ",\"tid\":"sv;
  AppendNumber(out_, track);
  out_ += ",\"args\":"sv;
  AppendInstantArgs(out_, line);
  out_ += '}';
  if (IsEvent(line, sim::event::kPower)) {
    if (auto level = PowerLevel(Field(line, "state"))) WriteCounter(line.t, "power state", *level);
  } else if (IsEvent(line, sim::event::kSuspend)) {
    // A suspend event has no state to look up here; 0 is the level PowerLevel gives for "suspend".
    WriteCounter(line.t, "power state", 0);
  } else if (IsEvent(line, sim::event::kLed)) {
    if (auto level = LedLevel(Field(line, "state"))) {
      WriteCounter(line.t, "LED " + Shown(Field(line, "led")), *level);
    }
  }
}

// Takes lines from `from` up to but not including `to`. Successive ranges have to move forward in
// time, as the span and energy positions never go back.
void ChromeTraceWriter::WriteLines(std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to && !failed_; ++i) {
    WriteLine(i);
    Drain(false);
  }
}

bool ChromeTraceWriter::Finish() {
  // A second call writes nothing and gives the same answer as the first.
  if (finished_) return !failed_;
  finished_ = true;
  // What remains are the spans that begin after the last line written, or all of them if no line
  // was.
  while (nextSpan_ < spans_.size() && !failed_) {
    WriteSpan(spans_[nextSpan_++]);
    Drain(false);
  }
  // The largest time makes every remaining energy point due.
  WriteEnergyUntil(std::numeric_limits<std::uint64_t>::max());
  // Every track named has had its first event by now, unless lines were left out.
  for (const auto& [track, named] : tracks_) WriteTrackNames(track);
  out_ += "\n]}\n"sv;
  Drain(true);
  return !failed_;
}

bool WriteChromeTrace(const sim::TraceLines& lines, const ChromeTraceSink& write,
                      const EnergyEstimate* energy, std::uint64_t capacity) {
  // Declared before the writer, so it is destroyed after it: the writer's spans point into this
  // model.
  RunModel model(lines);
  ChromeTraceWriter out(model, write);
  // Has to precede WriteLines, or the energy points would all come out after the lines instead of
  // among them.
  if (energy != nullptr) out.SetEnergy(*energy, capacity);
  out.WriteLines(0, lines.size());
  return out.Finish();
}

std::string RenderChromeTrace(const sim::TraceLines& lines) {
  std::string text;
  // Appending to a string never refuses a piece, so the result needs no check. No estimate is
  // passed, so the text has no energy counters.
  WriteChromeTrace(lines, [&text](std::string_view bytes) {
    text += bytes;
    return true;
  });
  return text;
}

}  // namespace morwick::tool
