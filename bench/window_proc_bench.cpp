// The window procedure on a real simulated handset: each path of PhoneWindowProc beside a bare
// forward of the same message to the phone application's own procedure, timed in alternating
// batches on the same simulated thread.
#include <benchmark/benchmark.h>

#include "alternate.h"
#include "figures.h"
#include "on_handset.h"
#include "phone/window_proc.h"
#include "platform/window.h"
#include "records.h"
#include "sim/phone/phone_app.h"
#include "support/counting_new.h"

namespace {

constexpr UINT kKeypadMessage = 0x502;
constexpr WPARAM kKey3 = 0x00030001;
constexpr UINT kOrdinaryMessage = 0x400;
// This is also the divisor on both sides in WindowProcFigure, which turns the time of a batch into
// the time of one message. The batch size and those divisors have to stay on this one constant.
constexpr std::int64_t kBatch = 64;
constexpr int kCountedMessages = 1000;

// What one message costs besides time: allocations (the heap of the platform and the host's
// operator new) and trace lines (the program's own, and all).
struct Costs {
  double news = 0;
  double localAllocs = 0;
  double programLines = 0;
  double otherCalls = 0;  // the program's calls besides the forward
};

// Averages over 1000 sends: one allocation in the whole run shows as 0.001 per message, one for
// every send as 1.0. The trace is emptied before and after, so a count holds no lines from an
// earlier run and leaves none for the next.
template <class Send>
Costs Count(sim::Handset& handset, const sim::Process& process, Send send) {
  handset.trace().Discard();
  const std::uint64_t newsBefore = testing_support::ThreadNewCount();
  const std::uint64_t heapBefore = process.heapAllocations;
  for (int i = 0; i < kCountedMessages; ++i) send();
  Costs costs;
  // Both allocation counts are read before the trace is walked, so whatever reading the lines
  // allocates is not charged to the messages.
  costs.news =
      static_cast<double>(testing_support::ThreadNewCount() - newsBefore) / kCountedMessages;
  costs.localAllocs = static_cast<double>(process.heapAllocations - heapBefore) / kCountedMessages;
  std::size_t programLines = 0, otherCalls = 0;
  for (const auto& line : handset.trace().Lines()) {
    if (line.proc != "Morwick.exe") continue;
    ++programLines;
    // A forward adds to programLines alone. A message that is forwarded and costs one more call
    // gives 2 program lines and 1 other call.
    if (line.name != "CallWindowProcW") ++otherCalls;
  }
  costs.programLines = static_cast<double>(programLines) / kCountedMessages;
  costs.otherCalls = static_cast<double>(otherCalls) / kCountedMessages;
  handset.trace().Discard();
  return costs;
}

void Messages(benchmark::State& state, UINT message, WPARAM wParam, BOOL blockKeypad) {
  sim::Handset handset;
  auto& phone = handset.Get<sim::PhoneApp>();
  phone.Start();
  handset.RunReady();
  const HWND window = phone.Window();
  bench::RunAsProgram(handset, [&] {
    morwick::Options().blockKeypadMessages = blockKeypad;
    morwick::State().phoneWindow = window;
    // The same procedure that bareForward calls below; a different one here would make the
    // comparison measure two procedures.
    morwick::State().savedWndProc = &sim::PhoneApp::OwnProc;
    const sim::Process& process = *sim::Handset::Current()->process;
    auto throughWindowProc = [&] {
      benchmark::DoNotOptimize(morwick::phone::PhoneWindowProc(window, message, wParam, 0));
    };
    auto bareForward = [&] {
      benchmark::DoNotOptimize(
          CallWindowProcW(&sim::PhoneApp::OwnProc, window, message, wParam, 0));
    };
    // Counted twice, the second time once the trace has grown to the size it keeps.
    Count(handset, process, bareForward);
    Costs measured = Count(handset, process, throughWindowProc);
    Costs forward = Count(handset, process, bareForward);
    bench::TraceLimit trace(handset);
    bench::Alternate(state, kBatch, throughWindowProc, bareForward, [&] { trace.Check(); });
    state.counters["new/msg"] = measured.news;
    state.counters["LocalAlloc/msg"] = measured.localAllocs;
    state.counters["Morwick lines/msg"] = measured.programLines;
    state.counters["other calls/msg"] = measured.otherCalls;
    state.counters["forward new/msg"] = forward.news;
    state.counters["forward Morwick lines/msg"] = forward.programLines;
  });
}

void KeypadDropped(benchmark::State& state) {
  Messages(state, kKeypadMessage, kKey3, TRUE);
}
void KeypadPassed(benchmark::State& state) {
  Messages(state, kKeypadMessage, kKey3, FALSE);
}
// Blocking stays on, so this message runs under the same option as the dropped key and differs
// from it in its number and parameter.
void Ordinary(benchmark::State& state) {
  Messages(state, kOrdinaryMessage, 1, TRUE);
}

// With manual time the library takes the durations reported to it instead of its own clock. The
// figures below find these benchmarks by name, so a renamed one must be renamed there too.
BENCHMARK(KeypadDropped)->Name("WindowProc/KeypadDropped")->UseManualTime();
BENCHMARK(KeypadPassed)->Name("WindowProc/KeypadPassed")->UseManualTime();
BENCHMARK(Ordinary)->Name("WindowProc/Ordinary")->UseManualTime();

// These strings must equal the keys Messages sets in state.counters. The vector also has to stay
// above figures: objects in one source file are constructed in order of definition, and
// WindowProcFigure copies this one while figures is being built.
const std::vector<std::string> kCounters = {"new/msg",           "LocalAlloc/msg",
                                            "Morwick lines/msg", "other calls/msg",
                                            "forward new/msg",   "forward Morwick lines/msg"};

bench::Figure WindowProcFigure(std::string title, std::string benchmark) {
  return {.title = std::move(title),
          .measured = std::move(benchmark),
          .measuredPer = kBatch,
          .referenceCounter = bench::kReferenceCounter,
          .referencePer = kBatch,
          .referenceTitle = "bare forward",
          .goal = 1.1,
          .counters = kCounters};
}

const bench::Figures figures(
    1, {
           WindowProcFigure("PhoneWindowProc, keypad key dropped", "WindowProc/KeypadDropped"),
           WindowProcFigure("PhoneWindowProc, keypad key passed (/denwa10key)",
                            "WindowProc/KeypadPassed"),
           WindowProcFigure("PhoneWindowProc, ordinary message", "WindowProc/Ordinary"),
       });

}  // namespace
