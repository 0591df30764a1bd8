// The configuration reader on the worst files its size bound lets through, and on a file far
// beyond it: start-up reads the file once, and the phone waits for its key lock meanwhile.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/config_document.h"
#include "figures.h"

namespace {

std::string List(const std::string& declarations, const std::string& entries) {
  return "<!DOCTYPE morwick [" + declarations + "]><morwick><donotsuspend>" + entries +
         "</donotsuspend></morwick>";
}

// As many entries of `entry` as the size bound holds, and how many that is.
std::string Filled(const std::string& declarations, const std::string& entry,
                   std::size_t& entries) {
  const std::size_t frame = List(declarations, "").size();
  entries = (morwick::config::kMaxConfigBytes - frame) / entry.size();
  std::string list;
  for (std::size_t i = 0; i < entries; ++i) list += entry;
  return List(declarations, list);
}

std::size_t largestListEntries = 0;
std::size_t longNamesEntries = 0;
std::size_t entityHeavyEntries = 0;

// The longest list that is read: the shortest entries, about 11,000 of them.
std::string LargestList() {
  return Filled("", "<app/>", largestListEntries);
}

// The list of the most text: class names of 200 characters.
std::string LongNames() {
  return Filled("", "<app classname=\"" + std::string(200, 'n') + "\"/>", longNamesEntries);
}

// Every entry names an entity of the longest text a value may take from entities.
std::string EntityHeavy() {
  return Filled("<!ENTITY t \"" + std::string(morwick::config::kMaxEntityText, 'x') + "\">",
                "<app classname=\"&t;\"/>", entityHeavyEntries);
}

// One start tag of as many attributes as the size bound holds; the parser's work on it grows
// with the square of their number.
std::string CrowdedStartTag() {
  std::string tag = "<app classname=\"A\"";
  for (std::size_t i = 0; tag.size() + 100 < morwick::config::kMaxConfigBytes; ++i)
    tag += " a" + std::to_string(i) + "=\"\"";
  return List("", tag + "/>");
}

// Ten megabytes of entries: refused from the size alone.
std::string TenMegabytes() {
  std::string entries;
  while (entries.size() < 10'000'000) entries += "<app classname=\"&t;\"/>";
  return List("<!ENTITY t \"" + std::string(256, 'x') + "\">", entries);
}

void Read(benchmark::State& state, const std::string& document, std::size_t expected) {
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(document.data());
  for (auto _ : state) {
    std::vector<std::u16string> classes;
    morwick::config::AppendDoNotSuspendClasses(bytes, document.size(), classes);
    if (classes.size() != expected) state.SkipWithError("the reader gave another list");
    benchmark::DoNotOptimize(classes.data());
  }
}

void ReadLargestList(benchmark::State& state) {
  const std::string document = LargestList();
  Read(state, document, largestListEntries);
}
void ReadLongNames(benchmark::State& state) {
  const std::string document = LongNames();
  Read(state, document, longNamesEntries);
}
void ReadEntityHeavy(benchmark::State& state) {
  const std::string document = EntityHeavy();
  Read(state, document, entityHeavyEntries);
}
void ReadCrowdedStartTag(benchmark::State& state) {
  Read(state, CrowdedStartTag(), 1);
}
void ReadTenMegabytes(benchmark::State& state) {
  Read(state, TenMegabytes(), 0);
}

BENCHMARK(ReadLargestList)->Name("Config/LargestList")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadLongNames)->Name("Config/LongNames")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadEntityHeavy)->Name("Config/EntityHeavy")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadCrowdedStartTag)->Name("Config/CrowdedStartTag")->Unit(benchmark::kMillisecond);
BENCHMARK(ReadTenMegabytes)->Name("Config/TenMegabytes")->Unit(benchmark::kMillisecond);

// A start-up that reads the file in a few milliseconds keeps the wait for the key lock short.
bench::Figure AgainstGoal(std::string title, std::string benchmark, double goalMs) {
  return {.title = std::move(title),
          .measured = std::move(benchmark),
          .referenceNs = goalMs * 1e6,
          .referenceTitle = "goal",
          .goal = 1.0};
}

const bench::Figures figures(
    5,
    {
        AgainstGoal("Configuration file of 64 KiB: about 10,900 entries", "Config/LargestList", 20),
        AgainstGoal("Configuration file of 64 KiB: entries of 200-character class names",
                    "Config/LongNames", 20),
        AgainstGoal("Configuration file of 64 KiB: entries naming a 256-character entity",
                    "Config/EntityHeavy", 20),
        AgainstGoal("Configuration file of 64 KiB: one start tag of 7,397 attributes",
                    "Config/CrowdedStartTag", 50),
        AgainstGoal("Configuration file of 10 MB (refused)", "Config/TenMegabytes", 1),
    });

}  // namespace
