#pragma once
// The wall-clock watchdog. A simulated thread that blocks on the host (a real mutex, a real
// sleep, I/O) or loops without a platform call holds the run token for ever, and virtual time
// stops. The watchdog notices a handset whose running thread has made no progress for a while
// and reports the thread and its last platform call instead of letting the run hang. It is the
// one part of the simulator that reads the host's clock, and it never changes a run.
#include <atomic>
#include <cstdint>

namespace sim {

// What a handset shows the watchdog; written by whoever holds the run token.
struct WatchdogView {
  std::atomic<std::uint64_t> progress{0};       // grows at every platform call and hand-off
  std::atomic<std::uint32_t> runningThread{0};  // 0: the driver holds the token
  std::atomic<const char*> lastCall{nullptr};
  std::uint32_t limitMs = 30000;
};

void WatchHandset(WatchdogView* view);
void UnwatchHandset(WatchdogView* view);

}  // namespace sim
