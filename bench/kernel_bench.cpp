// The simulated kernel: the hand-off between two simulated threads beside the same hand-off
// between two plain threads, and the cost of moving virtual time. Each simulated figure is
// timed in batches alternating with plain ping-pong rounds, from the same host thread.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "alternate.h"
#include "figures.h"
#include "on_handset.h"
#include "platform/kernel.h"

namespace {

constexpr std::int64_t kBatch = 64;

// Two plain threads over a mutex and a condition variable each way: the reference.
class PlainPingPong {
 public:
  PlainPingPong()
      : other_([this] {
          std::unique_lock lock(mutex_);
          for (;;) {
            pingCv_.wait(lock, [this] { return ping_ || stop_; });
            if (stop_) return;
            ping_ = false;
            pong_ = true;
            pongCv_.notify_one();
          }
        }) {}
  ~PlainPingPong() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    pingCv_.notify_one();
    other_.join();
  }
  PlainPingPong(const PlainPingPong&) = delete;
  PlainPingPong& operator=(const PlainPingPong&) = delete;

  void Round() {
    std::unique_lock lock(mutex_);
    ping_ = true;
    pingCv_.notify_one();
    pongCv_.wait(lock, [this] { return pong_; });
    pong_ = false;
  }

 private:
  std::mutex mutex_;
  std::condition_variable pingCv_, pongCv_;
  bool ping_ = false, pong_ = false, stop_ = false;
  std::thread other_;  // last: it starts once the rest is made
};

// Two simulated threads over two auto-reset events, through the platform calls (traced).
struct Events {
  HANDLE ping;
  HANDLE pong;
  std::atomic<bool> stop{false};
};

DWORD Ponger(LPVOID parameter) {
  auto& events = *static_cast<Events*>(parameter);
  for (;;) {
    WaitForSingleObject(events.ping, INFINITE);
    if (events.stop) return 0;
    EventModify(events.pong, EVENT_SET);
  }
}

void SimulatedPingPong(benchmark::State& state) {
  sim::Handset handset;
  bench::RunAsProgram(handset, [&] {
    Events events;
    events.ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    events.pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE other = CreateThread(nullptr, 0, Ponger, &events, 0, nullptr);
    PlainPingPong plain;
    bench::TraceLimit trace(handset);
    bench::Alternate(
        state, kBatch,
        [&] {
          EventModify(events.ping, EVENT_SET);
          WaitForSingleObject(events.pong, INFINITE);
        },
        [&] { plain.Round(); }, [&] { trace.Check(); });
    events.stop = true;
    EventModify(events.ping, EVENT_SET);
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
    CloseHandle(events.pong);
    CloseHandle(events.ping);
  });
}

// The same over the simulator's own waits, without platform calls: the hand-off alone.
void NativePingPong(benchmark::State& state) {
  sim::Handset handset;
  auto ping = std::make_shared<sim::EventObject>(false, false);
  auto pong = std::make_shared<sim::EventObject>(false, false);
  bool stop = false;  // read and written only with the run token
  auto set = [&handset](sim::EventObject& event) {
    event.signaled = true;
    handset.kernel().Signal(event);
  };
  sim::Process* process = handset.StartNative(u"\\Windows\\PingPong.exe", [&] {
    sim::Thread& self = *sim::Handset::Current();
    PlainPingPong plain;
    bench::Alternate(
        state, kBatch,
        [&] {
          set(*ping);
          handset.kernel().Wait(self, {pong}, {}, false, INFINITE);
        },
        [&] { plain.Round(); }, [] {});
    stop = true;
    set(*ping);
    return DWORD{0};
  });
  handset.kernel().NewThread(*process, [&] {
    sim::Thread& self = *sim::Handset::Current();
    for (;;) {
      handset.kernel().Wait(self, {ping}, {}, false, INFINITE);
      if (stop) return DWORD{0};
      set(*pong);
    }
  });
  handset.RunUntilQuiet();
}

// A thread that sleeps a second at a time: each sleep is one jump of virtual time, the thread
// handing the token to the driver and the driver firing its timer.
void VirtualTimeJump(benchmark::State& state) {
  sim::Handset handset;
  bench::RunAsProgram(handset, [&] {
    PlainPingPong plain;
    bench::TraceLimit trace(handset);
    bench::Alternate(
        state, kBatch, [] { Sleep(1000); }, [&] { plain.Round(); }, [&] { trace.Check(); });
  });
}

// Two threads sleeping a second each, half a second apart: every jump hands the token from one
// to the other, one host switch each.
DWORD SleepUntilStopped(LPVOID parameter) {
  const auto& stop = *static_cast<const std::atomic<bool>*>(parameter);
  while (!stop) Sleep(1000);
  return 0;
}

void VirtualTimeJumpToAnother(benchmark::State& state) {
  sim::Handset handset;
  bench::RunAsProgram(handset, [&] {
    std::atomic<bool> stop{false};
    HANDLE other = CreateThread(nullptr, 0, SleepUntilStopped, &stop, 0, nullptr);
    Sleep(500);
    PlainPingPong plain;
    bench::TraceLimit trace(handset);
    bench::Alternate(
        state, kBatch, [] { Sleep(1000); }, [&] { plain.Round(); }, [&] { trace.Check(); });
    stop = true;
    WaitForSingleObject(other, INFINITE);
    CloseHandle(other);
  });
}

constexpr int kSecondsInAnHour = 3600;

void SimulatedHour(benchmark::State& state) {
  for (auto _ : state) {
    sim::Handset handset;
    bench::RunAsProgram(handset, [] {
      for (int second = 0; second < kSecondsInAnHour; ++second) Sleep(1000);
    });
    if (handset.Now() != kSecondsInAnHour * 1000ull) state.SkipWithError("the hour did not pass");
  }
}

BENCHMARK(SimulatedPingPong)->Name("Kernel/PingPongSimulated")->UseManualTime();
BENCHMARK(NativePingPong)->Name("Kernel/PingPongNative")->UseManualTime();
BENCHMARK(VirtualTimeJump)->Name("Kernel/VirtualTimeJump")->UseManualTime();
BENCHMARK(VirtualTimeJumpToAnother)->Name("Kernel/VirtualTimeJumpToAnother")->UseManualTime();
BENCHMARK(SimulatedHour)
    ->Name("Kernel/SimulatedHour")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// `jumps`: units of the measurement in one of its steps (two sleeping threads: two jumps).
bench::Figure AgainstPlain(std::string title, std::string benchmark, double goal,
                           double jumps = 1) {
  return {.title = std::move(title),
          .measured = std::move(benchmark),
          .measuredPer = kBatch * jumps,
          .referenceCounter = bench::kReferenceCounter,
          .referencePer = kBatch,
          .referenceTitle = "plain threads, mutex and condition variable",
          .goal = goal};
}

const bench::Figures figures(
    2,
    {
        AgainstPlain("Ping-pong round, two simulated threads over two events",
                     "Kernel/PingPongSimulated", 2.0),
        AgainstPlain("Ping-pong round, the simulator's own waits, no platform calls",
                     "Kernel/PingPongNative", 0),
        AgainstPlain("One jump of virtual time (Sleep 1000 in a loop), beside a ping-pong round",
                     "Kernel/VirtualTimeJump", 0),
        AgainstPlain("One jump of virtual time that wakes another thread, beside a ping-pong round",
                     "Kernel/VirtualTimeJumpToAnother", 0, 2),
        {.title = "A simulated hour of a thread sleeping 1 s at a time",
         .measured = "Kernel/SimulatedHour",
         .referenceNs = 100e6,
         .referenceTitle = "goal",
         .goal = 1.0},
    });

}  // namespace
