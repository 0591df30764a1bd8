// morwick-count: the instructions of a few hot paths, counted under Callgrind, so that their
// figures hold however busy the machine is. Each phase runs its work once untimed, then `kReps`
// times with Callgrind collecting, and dumps the count under the phase's name; run it through
// bench/count-instructions.sh, which divides and prints the table rows.
#include <valgrind/callgrind.h>

#include <cstdio>
#include <string>

#include "on_handset.h"
#include "phone/window_proc.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "records.h"
#include "sim/phone/phone_app.h"

namespace {

constexpr UINT kKeypadMessage = 0x502;
constexpr WPARAM kKey3 = 0x00030001;
constexpr UINT kOrdinaryMessage = 0x400;
constexpr int kReps = 1000;

template <class Work>
void Phase(const char* name, Work work) {
  work();
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < kReps; ++i) work();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
}

}  // namespace

int main() {
  sim::Handset handset;
  auto& phone = handset.Get<sim::PhoneApp>();
  phone.Start();
  handset.RunReady();
  const HWND window = phone.Window();
  std::string written;
  bench::RunAsProgram(handset, [&] {
    morwick::Options().blockKeypadMessages = TRUE;
    morwick::State().phoneWindow = window;
    morwick::State().savedWndProc = &sim::PhoneApp::OwnProc;
    Phase("keypad-dropped",
          [&] { morwick::phone::PhoneWindowProc(window, kKeypadMessage, kKey3, 0); });
    Phase("ordinary", [&] { morwick::phone::PhoneWindowProc(window, kOrdinaryMessage, 1, 0); });
    Phase("forward",
          [&] { CallWindowProcW(&sim::PhoneApp::OwnProc, window, kOrdinaryMessage, 1, 0); });
    handset.trace().Discard();
    Phase("line-recorded", [&] { GetTickCount(); });
    HANDLE event = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    handset.trace().Discard();
    Phase("call-recorded", [&] { WaitForSingleObject(event, 0); });
    // Lines of each call written as a trace file is: kReps of them in one go, counted once.
    auto writeLines = [&](const char* name, auto call) {
      handset.trace().Discard();
      for (int i = 0; i < kReps; ++i) call();
      written = handset.trace().ToJsonLines();  // once uncounted, as every phase
      CALLGRIND_TOGGLE_COLLECT;
      written = handset.trace().ToJsonLines();
      CALLGRIND_TOGGLE_COLLECT;
      CALLGRIND_DUMP_STATS_AT(name);
    };
    writeLines("line-written", [] { GetTickCount(); });
    writeLines("call-written", [&] { WaitForSingleObject(event, 0); });
    CloseHandle(event);
  });
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink || std::fwrite(written.data(), 1, written.size(), sink) != written.size()) return 1;
  std::fclose(sink);
  std::printf("morwick-count: %d repetitions per phase\n", kReps);
  return 0;
}
