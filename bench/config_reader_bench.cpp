// The configuration reader on the worst files its bounds let through, and on a file far beyond
// them: start-up reads the file once, and the phone waits for its key lock meanwhile.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "config/config_document.h"
#include "figures.h"

namespace {

std::string Padded(std::string document) {
  const std::string open = "<!--", close = "-->";
  if (document.size() + open.size() + close.size() >= morwick::config::kMaxConfigBytes)
    return document;
  return open +
         std::string(
             morwick::config::kMaxConfigBytes - document.size() - open.size() - close.size(), 'c') +
         close + document;
}

std::string List(const std::string& declarations, const std::string& entries) {
  return "<!DOCTYPE morwick [" + declarations + "]><morwick><donotsuspend>" + entries +
         "</donotsuspend></morwick>";
}

// The largest list that is read: every entry, each class name over 200 characters.
std::string LongestList() {
  std::string entries;
  for (std::size_t i = 0; i < morwick::config::kMaxListEntries; ++i)
    entries += "<app classname=\"" + std::string(200, 'n') + std::to_string(1000 + i) + "\"/>";
  return Padded(List("", entries));
}

// Every entry names an entity of the longest text a value may take from entities.
std::string EntityHeavy() {
  std::string entries;
  for (std::size_t i = 0; i < morwick::config::kMaxListEntries; ++i)
    entries += "<app classname=\"&t;\"/>";
  return Padded(List("<!ENTITY t \"" + std::string(256, 'x') + "\">", entries));
}

// One start tag of as many attributes as the size bound holds: the parser reads them all before
// the bound on attributes refuses the file.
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

void ReadLongestList(benchmark::State& state) {
  Read(state, LongestList(), morwick::config::kMaxListEntries);
}
void ReadEntityHeavy(benchmark::State& state) {
  Read(state, EntityHeavy(), morwick::config::kMaxListEntries);
}
void ReadCrowdedStartTag(benchmark::State& state) {
  Read(state, CrowdedStartTag(), 0);
}
void ReadTenMegabytes(benchmark::State& state) {
  Read(state, TenMegabytes(), 0);
}

BENCHMARK(ReadLongestList)->Name("Config/LongestList")->Unit(benchmark::kMillisecond);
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
    5, {
           AgainstGoal("Configuration file of 256 entries of 204 characters (64 KiB)",
                       "Config/LongestList", 20),
           AgainstGoal("Configuration file of 256 entries naming a 256-character entity",
                       "Config/EntityHeavy", 20),
           AgainstGoal("Configuration file of one start tag with 64 KiB of attributes (refused)",
                       "Config/CrowdedStartTag", 50),
           AgainstGoal("Configuration file of 10 MB (refused)", "Config/TenMegabytes", 1),
       });

}  // namespace
