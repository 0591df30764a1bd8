#pragma once
// A run in the Trace Event Format (JSON object form), which Perfetto and chrome://tracing open:
// a track per process and thread, spans for the run model's episodes, instants for
// every trace line, counters for the power state and the LEDs.
//
// The file is written as it is made, event by event, through a write function: the whole
// document is never held in memory. Events come in time order: an instant and its counter in
// the order of their lines, each span just before the first line at or after its beginning
// (a span before the shorter ones that begin with it), and a track's names just before its
// first event.
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "morwick-sim/energy.h"
#include "sim/trace.h"

namespace morwick::tool {

class RunModel;
struct Episode;

// Track numbers in the file. Viewers treat pid 0 and tid 0 as the kernel's and tie each tid to
// one process, so the handset (pid 0 in the trace) is process kHandsetPid, a process's own
// events (tid 0 in the trace) sit on the tid equal to its pid, its periods on tracks of our own
// (OwnTrack), and its code on another process's thread on tids from kForeignThreadTracks. Every
// start of the clock application is drawn as one process, kClockPid, on one track. The
// simulator's ids are multiples of 4 from 256, so none of these meets a real one.
inline constexpr std::uint32_t kHandsetPid = 4;
inline constexpr std::uint32_t kClockPid = 8;
inline constexpr std::uint32_t kClockTrack = 1;      // handset: the clock application shown
inline constexpr std::uint32_t kSuspendedTrack = 2;  // handset: suspended time
inline constexpr std::uint32_t kKeyLockTrack = 1;    // a program: its key locks
inline constexpr std::uint32_t kTimeoutsTrack = 2;   // a program: the time-out override
inline constexpr std::uint32_t kResidentTrack = 3;   // a program: its window procedure installed
inline constexpr std::uint32_t kResidencyTrack = 4;  // a program: resident, then its removal
inline constexpr std::uint32_t kForeignThreadTracks = 1000000;
inline constexpr std::uint32_t kOwnTracks = 2000000;
// The track `offset` of a process (its pid in the file): eight numbers per process from
// kOwnTracks, apart from every real thread (a thread's id can be its process's pid plus 4).
inline constexpr std::uint32_t OwnTrack(std::uint32_t filePid, std::uint32_t offset) {
  return kOwnTracks + filePid * 8 + offset;
}
// The processes that are starts of the clock application: those whose `clock` events say so.
std::set<std::uint32_t> ClockProcesses(const sim::TraceLines& lines);

// Bytes out; false when they could not be written (the writer then writes nothing more).
using ChromeTraceSink = std::function<bool(std::string_view)>;

// Writes one run's file from its model. Lines are fed in order, all at once or in windows
// (WriteLines(0, k), WriteLines(k, n), ...); Finish() writes what is left and ends the document.
class ChromeTraceWriter {
 public:
  ChromeTraceWriter(const RunModel& model, ChromeTraceSink write);
  ChromeTraceWriter(const ChromeTraceWriter&) = delete;
  ChromeTraceWriter& operator=(const ChromeTraceWriter&) = delete;

  // The instants and counters of the model's lines [from, to), each after the spans that begin
  // by its time.
  void WriteLines(std::size_t from, std::size_t to);
  // The spans not written yet, any track name not written yet, and the end of the document.
  // True when every byte got to the sink.
  bool Finish();
  // Counters of the current drawn and the charge left, from an estimate made with its curves
  // kept; `capacity` in µA·ms. The estimate must outlive the writer.
  void SetEnergy(const EnergyEstimate& estimate, std::uint64_t capacity);

 private:
  struct Span {
    const Episode* episode;
    std::uint32_t track;
    std::string name;
    std::uint32_t lockThread;  // a key lock's thread, shown in its args
    bool isLock;
  };
  struct TrackName {
    std::uint32_t pid;  // as the trace has it (0: the handset)
    std::string name;
    int sortIndex;
    bool written = false;
  };

  std::uint32_t Pid(std::uint32_t pid) const {
    if (pid == 0) return kHandsetPid;
    return clockProcesses_.count(pid) != 0 ? kClockPid : pid;
  }
  std::uint32_t Tid(std::uint32_t pid, std::uint32_t tid);
  std::uint32_t NameThread(std::uint32_t pid, std::uint32_t tid);
  std::uint32_t NameOwnTrack(std::uint32_t pid, std::uint32_t offset, std::string name);
  void NameTrack(std::uint32_t pid, std::uint32_t track, std::string name, int sortIndex);
  void AddSpan(const Episode& episode, std::uint32_t track, std::string name);
  void AddEpisodes();

  // Writing: each event goes into a small buffer that is handed to the sink as it fills.
  void BeginEvent();
  void WriteProcessName(std::uint32_t pid);
  void WriteTrackNames(std::uint32_t track);
  void WriteSpan(const Span& span);
  void WriteSpansUntil(std::uint64_t ms);
  void WriteLine(std::size_t index);
  void WriteCounter(std::uint64_t ms, std::string_view name, std::uint64_t value);
  void WriteCounterText(std::uint64_t ms, std::string_view name, std::string_view value);
  void WriteCounterArg(std::uint64_t ms, std::string_view name, std::string_view key,
                       std::string_view value);
  void WriteEnergyUntil(std::uint64_t ms);
  void Drain(bool all);

  const RunModel& model_;
  ChromeTraceSink write_;
  std::string out_;
  bool failed_ = false;
  bool first_ = true;
  bool finished_ = false;

  std::set<std::uint32_t> clockProcesses_;             // trace pids, each a start of the clock
  std::set<std::uint32_t> namedProcesses_;             // pids in the file whose name is written
  std::map<std::uint32_t, TrackName> tracks_;          // by track number in the file
  std::map<std::uint32_t, std::uint32_t> realTracks_;  // tid -> the pid it is drawn under
  std::map<std::pair<std::uint32_t, std::uint32_t>, std::uint32_t> foreignTracks_;
  std::vector<Span> spans_;  // by (begin, longest first), as made where they tie
  std::size_t nextSpan_ = 0;
  const EnergyEstimate* energy_ = nullptr;
  std::uint64_t capacity_ = 0;
  std::size_t nextEnergy_ = 0;
};

// The whole file of a run, through `write`; true when every byte got out. With an estimate (made
// with its curves kept), counters of the current drawn and the charge left too.
bool WriteChromeTrace(const sim::TraceLines& lines, const ChromeTraceSink& write,
                      const EnergyEstimate* energy = nullptr, std::uint64_t capacity = 0);
// The whole file as one text, for tests and small runs.
std::string RenderChromeTrace(const sim::TraceLines& lines);

}  // namespace morwick::tool
