/*
 * Runs one host thread that looks at every registered view about four times a second and aborts
 * the process when a running simulated thread stops making progress for longer than its limit. The
 * simulator side only updates the atomics in its view, and the watchdog compares them with what it
 * saw last. The map of views is guarded by one mutex, which the polling thread gives up only while
 * it waits. A view must be removed before it is destroyed.
 */
#include "sim/kernel/watchdog.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

namespace sim {

namespace {

class Watchdog {
 public:
  static Watchdog& Instance() {
    static Watchdog watchdog;
    return watchdog;
  }

  void Add(WatchdogView* view) {
    std::lock_guard lock(mutex_);
    views_[view] = Seen{view->progress.load(), Clock::now()};
    // The host thread starts with the first view; the joinable check keeps later calls from
    // starting another.
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }

  void Remove(WatchdogView* view) {
    // Run reads views only under this mutex, so once Remove returns the view is no longer touched
    // and may be destroyed.
    std::lock_guard lock(mutex_);
    views_.erase(view);
  }

  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    // The lock is released first because Run must take the mutex again to see the flag and end;
    // joining while holding it would deadlock.
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Seen {
    std::uint64_t progress;
    Clock::time_point since;
  };

  void Run() {
    std::unique_lock lock(mutex_);
    while (!stopping_) {
      // An early wake-up only causes an extra check. With a limit of 30000 ms, a stall is reported
      // within roughly 30250 ms.
      wake_.wait_for(lock, std::chrono::milliseconds(250));
      auto now = Clock::now();
      for (auto& [view, seen] : views_) {
        std::uint64_t progress = view->progress.load();
        std::uint32_t thread = view->runningThread.load();
        // Time during which the driver holds the token does not count: each such poll starts the
        // measurement again.
        if (progress != seen.progress || thread == 0) {
          seen = Seen{progress, now};
          continue;
        }
        if (now - seen.since >= std::chrono::milliseconds(view->limitMs)) {
          const char* call = view->lastCall.load();
          std::fprintf(
              stderr,
              "morwick-sim: watchdog: simulated thread %u has held the run token for %u ms of "
              "wall time without a platform call (blocked on the host?); its last platform "
              "call was %s\n",
              thread, view->limitMs, call ? call : "(none)");
          std::fflush(stderr);
          std::abort();
        }
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::map<WatchdogView*, Seen> views_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace

void WatchHandset(WatchdogView* view) {
  Watchdog::Instance().Add(view);
}
void UnwatchHandset(WatchdogView* view) {
  Watchdog::Instance().Remove(view);
}

}  // namespace sim
