// morwick-count: the instructions of a few hot paths, counted under Callgrind, so that their
// figures hold however busy the machine is. Each phase runs its work once untimed, then `kReps`
// times with Callgrind collecting, and dumps the count under the phase's name; run it through
// bench/count-instructions.sh, which divides and prints the table rows.
#include <valgrind/callgrind.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/config_document.h"
#include "config/configuration.h"
#include "days.h"
#include "morwick-sim/chapters.h"
#include "morwick-sim/runner.h"
#include "morwick-sim/scenario.h"
#include "on_handset.h"
#include "phone/window_proc.h"
#include "platform/kernel.h"
#include "platform/window.h"
#include "records.h"
#include "sim/phone/phone_app.h"
#include "sim/trace.h"

namespace {

constexpr UINT kKeypadMessage = 0x502;
constexpr WPARAM kKey3 = 0x00030001;
constexpr UINT kOrdinaryMessage = 0x400;
constexpr int kReps = 1000;

// The configuration phases cost millions each: fewer repetitions keep Callgrind's run short.
constexpr int kConfigReps = 5;

template <class Work>
void Phase(const char* name, Work work, int reps = kReps) {
  work();
  CALLGRIND_TOGGLE_COLLECT;
  for (int i = 0; i < reps; ++i) work();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
}

// A whole run, counted once: the tool as `run --quiet` and `run --check --quiet` run it.
struct Loaded {
  std::string text;
  morwick::tool::Scenario scenario;
};

Loaded Load(const std::string& text) {
  Loaded loaded{text, {}};
  loaded.scenario = morwick::tool::ParseScenario(
      loaded.text, "days.scn", [](const std::filesystem::path& path) -> std::string {
        throw std::runtime_error("no host files here: " + path.string());
      });
  return loaded;
}

std::string DayText() {
  std::ifstream in(std::string(MORWICK_SOURCE_DIR) + "/scenarios/day.scn", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  if (!in) throw std::runtime_error("cannot read scenarios/day.scn");
  return text.str();
}

template <class Work>
void RunPhase(const char* name, Work work) {
  CALLGRIND_TOGGLE_COLLECT;
  const bool kept = work();
  CALLGRIND_TOGGLE_COLLECT;
  CALLGRIND_DUMP_STATS_AT(name);
  if (!kept) throw std::runtime_error(std::string(name) + ": the run broke a promise");
}

void CountRuns() {
  const std::string day = DayText();
  const Loaded one = Load(bench::DaysText(day, 1));
  const Loaded thirty = Load(bench::DaysText(day, 30));
  morwick::tool::RunOptions quiet;
  quiet.keepTrace = false;
  RunPhase("day-unchecked", [&] {
    return morwick::tool::RunScenario(one.scenario, one.text, quiet).handset->DefectCount() == 0;
  });
  auto checked = [](const Loaded& run) {
    return [&run] {
      return morwick::tool::RunCheckedInChapters(run.scenario, run.text, {})
          .report.failures.empty();
    };
  };
  RunPhase("day-checked", checked(one));
  RunPhase("days30-checked", checked(thirty));
}

// The largest file of each shape that the size bound lets through.
std::string ConfigOf(const std::string& declarations, const std::string& entry) {
  const std::string open = "<!DOCTYPE morwick [" + declarations + "]><morwick><donotsuspend>";
  const std::string close = "</donotsuspend></morwick>";
  std::string document = open;
  while (document.size() + entry.size() + close.size() <= morwick::config::kMaxConfigBytes)
    document += entry;
  return document + close;
}

std::string WidestElement() {
  std::string tag = "<app classname=\"A\"";
  for (int i = 0; tag.size() + 100 < morwick::config::kMaxConfigBytes; ++i)
    tag += " a" + std::to_string(i) + "=\"\"";
  return ConfigOf("", tag + "/>");
}

void ReadConfig(const std::string& document, std::vector<std::u16string>& classes) {
  classes.clear();
  morwick::config::AppendDoNotSuspendClasses(reinterpret_cast<const std::uint8_t*>(document.data()),
                                             document.size(), classes);
}

}  // namespace

int main() try {
  CountRuns();
  sim::Handset handset;
  auto& phone = handset.Get<sim::PhoneApp>();
  phone.Start();
  handset.RunReady();
  const HWND window = phone.Window();
  std::string written;
  std::size_t entries = 0;
  bool found = false;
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

    // Start-up's reading of the largest files, and a lock's search through the longest list
    // when no listed window exists.
    const std::string largest = ConfigOf("", "<app/>");
    const std::string entityHeavy =
        ConfigOf("<!ENTITY t \"" + std::string(morwick::config::kMaxEntityText, 'x') + "\">",
                 "<app classname=\"&t;\"/>");
    const std::string widest = WidestElement();
    std::vector<std::u16string> classes;
    Phase(
        "config-largest-list", [&] { ReadConfig(largest, classes); }, kConfigReps);
    Phase(
        "config-entity-list", [&] { ReadConfig(entityHeavy, classes); }, kConfigReps);
    Phase(
        "config-widest-element", [&] { ReadConfig(widest, classes); }, kConfigReps);
    ReadConfig(largest, classes);
    entries = classes.size();
    for (std::size_t i = 0; i < classes.size(); ++i)
      classes[i] = u"NotRunning" + sim::Utf16(std::to_string(i));
    morwick::State().doNotSuspendClasses = classes;
    handset.trace().Discard();
    Phase(
        "lock-search-largest-list",
        [&] {
          found |= morwick::config::IsDoNotSuspendAppRunning();
          handset.trace().Discard();
        },
        kConfigReps);
  });
  std::FILE* sink = std::fopen("/dev/null", "w");
  if (!sink || std::fwrite(written.data(), 1, written.size(), sink) != written.size()) return 1;
  std::fclose(sink);
  if (found) return 1;  // a listed window was found: the search stopped early
  std::printf("morwick-count: %d repetitions per phase\n", kReps);
  std::printf("morwick-count: %d repetitions of each configuration phase, %zu entries\n",
              kConfigReps, entries);
  return 0;
} catch (const std::exception& error) {
  std::fprintf(stderr, "morwick-count: %s\n", error.what());
  return 1;
}
