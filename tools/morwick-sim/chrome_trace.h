#pragma once
// A run in the Trace Event Format (JSON object form), which Perfetto and chrome://tracing open:
// a track per process and thread, spans for the run model's episodes, instants for
// every trace line, counters for the power state and the LEDs.
#include <cstdint>
#include <string>
#include <vector>

#include "sim/trace.h"

namespace morwick::tool {

// Track numbers in the file. Viewers treat pid 0 and tid 0 as the kernel's and tie each tid to
// one process, so the handset (pid 0 in the trace) is process kHandsetPid, a process's own
// events (tid 0 in the trace) sit on the tid equal to its pid, its periods on its pid plus the
// offsets below, and its code on another process's thread on tids from kForeignThreadTracks.
// The simulator's ids are multiples of 4 from 256, so none of these meets a real one.
inline constexpr std::uint32_t kHandsetPid = 4;
inline constexpr std::uint32_t kClockTrack = 1;      // handset: the clock application shown
inline constexpr std::uint32_t kSuspendedTrack = 2;  // handset: suspended time
inline constexpr std::uint32_t kKeyLockTrack = 1;    // a program: its key locks
inline constexpr std::uint32_t kTimeoutsTrack = 2;   // a program: the time-out override
inline constexpr std::uint32_t kResidentTrack = 3;   // a program: its window procedure installed
inline constexpr std::uint32_t kResidencyTrack = 4;  // a program: resident, then its removal
inline constexpr std::uint32_t kForeignThreadTracks = 1000000;

std::string RenderChromeTrace(const sim::TraceLines& lines);

}  // namespace morwick::tool
