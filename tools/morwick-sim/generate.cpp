#include "morwick-sim/generate.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "sim/seeded_random.h"

namespace morwick::tool {

namespace {

using sim::SeedStream;

const char* const kMorwick = "\"\\Windows\\Morwick.exe\"";
const char* const kTimeoutsKey = "\"System\\CurrentControlSet\\Control\\Power\\Timeouts\"";
const char* const kStatusKey = "\"Software\\Corvane\\PhoneStatus\"";
const char* const kListedClass = "\"MediaPlayerMain\"";

// The kinds of step a story is made of. Starts of the program are always on; each of the
// others is on or off for a whole story, as its seed decides.
enum Kind : std::size_t {
  kStart,
  kPhone,
  kLock,
  kUnlock,
  kWake,
  kKey,
  kMessage,
  kHeldFlag,  // the key-lock notification while the status still reads as it did
  kStatus,    // the phone status value set to something other than 0 and 1
  kDialup,
  kWifi,
  kTraffic,
  kWindow,
  kTimeouts,
  kClockExit,
  kKinds
};

// The verb of the scenario language each kind of step is written with.
constexpr std::array<std::string_view, kKinds> kKindVerbs = {
    "run",      "phone",  "lock", "unlock",  "wake",   "key",      "message", "message",
    "registry", "dialup", "wifi", "traffic", "window", "registry", "clock"};

// How far apart steps come: the same millisecond, close, a few seconds, long.
struct Tempo {
  std::array<std::uint64_t, 4> weights;
};

std::uint64_t Pick(SeedStream& r, const std::uint64_t* weights, std::size_t n) {
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < n; ++i) total += weights[i];
  if (total == 0) return 0;
  std::uint64_t x = r.Below(total);
  for (std::size_t i = 0; i < n; ++i) {
    if (x < weights[i]) return i;
    x -= weights[i];
  }
  return n - 1;
}

template <std::size_t N>
const char* OneOf(SeedStream& r, const std::array<const char*, N>& choices) {
  return choices[r.Below(N)];
}

std::uint64_t Gap(SeedStream& r, const Tempo& tempo) {
  switch (Pick(r, tempo.weights.data(), tempo.weights.size())) {
    case 0:
      return 0;
    case 1:
      return r.Between(1, 200);
    case 2:
      return r.Between(200, 3500);
    default:
      return r.Between(3500, 40000);
  }
}

struct Story {
  SeedStream r;
  std::array<bool, kKinds> on{};
  std::array<std::uint64_t, kKinds> weight{};
  Tempo tempo{};
  // What the handset looks like as the story goes, so that toggles toggle.
  bool phoneRunning = false;
  bool locked = false;
  bool dialupUp = false;
  bool wifiOn = false;
  bool windowOpen = false;
  bool dialupTraffic = false;
  bool wifiTraffic = false;
  // How starts choose their options.
  double optionChance = 0.5;
  double keylockChance = 0.6;
};

std::vector<std::string> StartLine(Story& s) {
  std::vector<std::string> t = {"run", kMorwick};
  if (!s.r.Chance(s.optionChance)) return t;  // a plain start: removes a resident instance
  SeedStream& r = s.r;
  if (r.Chance(s.keylockChance)) t.push_back(r.Chance(0.8) ? "/keylock" : "/klsuspend");
  if (r.Chance(0.35)) t.push_back("/klscreenoff");
  if (r.Chance(0.3)) t.push_back("/klforce");
  if (r.Chance(0.25)) t.push_back("/notify");
  if (r.Chance(0.35)) t.push_back("/notify_fail");
  if (r.Chance(0.25)) t.push_back("/denwa10key");
  if (r.Chance(0.35)) t.push_back("/wlan_reconnect");
  if (r.Chance(0.4)) {
    t.push_back("/w");
    t.push_back(OneOf(r, std::to_array({"0", "1", "2", "3", "4", "5", "10", "4294968"})));
  }
  if (r.Chance(0.4)) {
    t.push_back("/i");
    t.push_back(OneOf(r, std::to_array({"0", "1", "2", "3"})));
  }
  return t;
}

// A step's arguments, after its verb.
std::vector<std::string> StepArgs(Story& s, Kind kind) {
  SeedStream& r = s.r;
  switch (kind) {
    case kStart: {
      std::vector<std::string> t = StartLine(s);
      return {t.begin() + 1, t.end()};
    }
    case kPhone:
      s.phoneRunning = !s.phoneRunning;
      return {s.phoneRunning ? "start" : "exit"};
    case kLock:
      s.locked = true;
      return {};
    case kUnlock:
      s.locked = false;
      return {};
    case kWake:
      return {};
    case kKey:
      return {std::to_string(r.Between(1, 12))};
    case kMessage:
      switch (r.Below(5)) {
        case 0:
          return {"0x4406", "0"};
        case 1:
          return {"0x502", "0xD0001"};
        case 2:
          return {"0x400", "1", "2"};
        case 3:
          return {"0x632", "0x1C4"};
        default:
          return {"0x502", "0x10001", "-1"};
      }
    case kHeldFlag:
      return {"0x632", "0x1C5"};
    case kStatus:
      return {"HKCU", kStatusKey, "\"Status0\"",
              OneOf(r, std::to_array({"0", "1", "2", "3", "0x20000"}))};
    case kDialup:
      s.dialupUp = !s.dialupUp;
      return {s.dialupUp ? "up" : "down"};
    case kWifi:
      s.wifiOn = !s.wifiOn;
      return {s.wifiOn ? "on" : "off"};
    case kTraffic: {
      bool dialup = r.Chance(0.5);
      bool& flowing = dialup ? s.dialupTraffic : s.wifiTraffic;
      flowing = !flowing;
      return {dialup ? "dialup" : "wifi",
              flowing ? std::to_string(r.Between(1, 60)) : std::string("0")};
    }
    case kWindow:
      s.windowOpen = !s.windowOpen;
      return {kListedClass, s.windowOpen ? "open" : "close"};
    case kTimeouts:
      return {"HKLM", kTimeoutsKey,
              r.Chance(0.5) ? "\"BattSuspendTimeout\"" : "\"ACSuspendTimeout\"",
              OneOf(r, std::to_array({"10", "30", "60", "120", "300"}))};
    case kClockExit:
      return {"exit"};
    case kKinds:
      break;
  }
  return {};
}

std::vector<std::string> StepLine(Story& s, Kind kind) {
  std::vector<std::string> line = StepArgs(s, kind);
  line.insert(line.begin(), std::string(kKindVerbs[kind]));
  return line;
}

void Setup(Story& s, GeneratedScenario& out) {
  SeedStream& r = s.r;
  // The registry's time-outs: present, missing or already 10.
  for (const char* value : {"\"ACSuspendTimeout\"", "\"BattSuspendTimeout\""}) {
    switch (r.Below(4)) {
      case 0:
        break;  // missing
      case 1:
        out.setup.push_back({{}, {"registry", "HKLM", kTimeoutsKey, value, "10"}, {}});
        break;
      default:
        out.setup.push_back({{},
                             {"registry", "HKLM", kTimeoutsKey, value,
                              OneOf(r, std::to_array({"30", "60", "120", "300", "600"}))},
                             {}});
        break;
    }
  }
  // Who owns what the program's code makes on the phone thread: either rule must hold.
  if (r.Chance(0.5)) {
    out.setup.push_back({{}, {"ownership", r.Chance(0.5) ? "thread" : "code"}, {}});
  }
  if (r.Chance(0.3)) out.setup.push_back({{}, {"power-source", "ac"}, {}});
  if (r.Chance(0.25)) {
    out.setup.push_back({{}, {"tick-start", std::to_string(0xFFFFFFFFull - r.Below(120000))}, {}});
  }
  if (s.on[kWifi] || s.on[kTraffic] || r.Chance(0.3)) {
    if (r.Chance(0.4)) {
      out.setup.push_back({{}, {"adapter", "\"NE2K1\"", "medium", "0", "interface", "2"}, {}});
    }
    out.setup.push_back({{}, {"adapter", "\"TIWLN1\"", "medium", "1", "interface", "3"}, {}});
  }
  if (r.Chance(0.6)) {
    std::vector<std::string> answers = {"answer"};
    for (std::uint64_t n = r.Between(1, 5); n > 0; --n) {
      answers.push_back(r.Chance(0.6) ? "ok" : "cancel");
    }
    out.setup.push_back({{}, answers, {}});
  }
  if (r.Chance(0.6)) {
    out.setup.push_back(
        {{},
         {"answer-delay", OneOf(r, std::to_array({"0", "0.001", "0.1", "0.2", "0.5", "1", "3"}))},
         {}});
  }
  if (s.on[kWindow] || r.Chance(0.2)) {
    std::string body =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<morwick>\n  <donotsuspend>\n"
        "    <app classname=\"NavigatorMainWnd\"/>\n    <app classname=\"MediaPlayerMain\"/>\n"
        "  </donotsuspend>\n</morwick>\nXML\n";
    out.setup.push_back({{}, {"file", "\"\\Windows\\MorwickConfig.xml\"", "<<XML"}, body});
  }
}

void Steps(Story& s, GeneratedScenario& out) {
  SeedStream& r = s.r;
  std::uint64_t t = 0;
  auto add = [&](std::vector<std::string> tokens) {
    out.steps.push_back({t, std::move(tokens), {}});
  };
  if (s.on[kPhone] ? r.Chance(0.8) : true) {
    s.phoneRunning = true;
    add({"phone", "start"});
  }
  if (s.on[kWifi] && r.Chance(0.6)) {
    s.wifiOn = true;
    add({"wifi", "on"});
  }
  t += r.Below(3000);
  add(StartLine(s));
  const std::uint64_t count = r.Between(6, 40);
  for (std::uint64_t n = 0; n < count; ++n) {
    t += Gap(r, s.tempo);
    add(StepLine(s, static_cast<Kind>(Pick(r, s.weight.data(), s.weight.size()))));
  }
  if (r.Chance(0.5)) {
    t += r.Between(1000, 60000);
    add({"end"});
  } else {
    // The run ends when nothing is left to happen: traffic that never stops would keep it
    // busy for the full hour of the limit.
    t += r.Between(1000, 10000);
    if (s.dialupTraffic) add({"traffic", "dialup", "0"});
    if (s.wifiTraffic) add({"traffic", "wifi", "0"});
  }
}

// An unlock whose set of the stop event fails, then a lock within two seconds: that lock tells
// the wake watcher of the lock before again for a second, and goes on beside it when none of
// those sets goes through either; whatever power notification comes then ends that watcher
// just as the lock goes on. The key lights the display before a suspend-mode lock's watcher
// listens (after the override's pause), so the unlock's wake request is no notification and the
// watcher waits on, told only by its word. Drawn from a stream of its own: a story without it
// is the story the seed always wrote.
void FailedSetThenLock(std::uint64_t seed, GeneratedScenario& out) {
  SeedStream r = SeedStream::Sub(seed, "generate/failed-set-then-lock");
  if (!r.Chance(0.2) || out.steps.empty()) return;
  std::optional<GeneratedLine> end;
  if (out.steps.back().tokens == std::vector<std::string>{"end"}) {
    end = out.steps.back();
    out.steps.pop_back();
  }
  const std::uint64_t t0 = out.steps.empty() ? 0 : *out.steps[r.Below(out.steps.size())].ms;
  // The unlock's reload signal, its stop set and the next lock's 50 tells, give or take.
  const char* failing = OneOf(r, std::to_array({"1", "2", "51", "52", "53", "80"}));
  const std::uint64_t relock = t0 + 5000 + r.Between(0, 2000);
  const std::vector<GeneratedLine> shape = {
      {t0, {"lock"}, {}},
      {t0 + 1000, {"key", std::to_string(r.Between(1, 12))}, {}},
      {t0 + 4900, {"fail", "EventModify", "times", failing}, {}},
      {t0 + 5000, {"unlock"}, {}},
      {relock, {"lock"}, {}},
  };
  for (const GeneratedLine& line : shape) {
    auto at = std::upper_bound(out.steps.begin(), out.steps.end(), line.ms,
                               [](const std::optional<std::uint64_t>& ms,
                                  const GeneratedLine& step) { return ms < step.ms; });
    out.steps.insert(at, line);
  }
  if (end) {
    end->ms = std::max(*end->ms, relock + 5000);
    out.steps.push_back(*end);
  }
}

// Inserts each line at its time, after the steps already there at that millisecond, so that
// lines given at one time keep their order; an `end` stays last, moved past the new lines.
void InsertSteps(GeneratedScenario& out, const std::vector<GeneratedLine>& lines) {
  std::optional<GeneratedLine> end;
  if (!out.steps.empty() && out.steps.back().tokens == std::vector<std::string>{"end"}) {
    end = out.steps.back();
    out.steps.pop_back();
  }
  std::uint64_t last = 0;
  for (const GeneratedLine& line : lines) {
    auto at = std::upper_bound(out.steps.begin(), out.steps.end(), line.ms,
                               [](const std::optional<std::uint64_t>& ms,
                                  const GeneratedLine& step) { return ms < step.ms; });
    out.steps.insert(at, line);
    last = std::max(last, *line.ms);
  }
  if (end) {
    end->ms = std::max(*end->ms, last + 5000);
    out.steps.push_back(*end);
  }
}

// A time among the story's steps, for a shape to begin at.
std::uint64_t SomeStepTime(SeedStream& r, const GeneratedScenario& out) {
  if (out.steps.empty()) return 0;
  std::size_t last = out.steps.size();
  if (out.steps.back().tokens == std::vector<std::string>{"end"}) --last;
  return last == 0 ? 0 : *out.steps[r.Below(last)].ms;
}

// Whether an instance is resident at `ms`, as far as the story's starts tell: every start of
// the program toggles residency.
bool ResidentAt(const GeneratedScenario& out, std::uint64_t ms) {
  bool resident = false;
  for (const GeneratedLine& step : out.steps) {
    if (*step.ms > ms) break;
    if (step.tokens.size() >= 2 && step.tokens[0] == "run" && step.tokens[1] == kMorwick) {
      resident = !resident;
    }
  }
  return resident;
}

std::vector<std::string> KeyLockStart(SeedStream& r) {
  std::vector<std::string> t = {"run", kMorwick};
  t.push_back(OneOf(r, std::to_array({"/klsuspend", "/keylock", "/klscreenoff"})));
  if (r.Chance(0.4)) t.push_back("/klforce");
  if (r.Chance(0.3)) t.push_back("/wlan_reconnect");
  return t;
}

// The lines that make an instance resident with a key-lock option before `ms`, when the story
// has none resident then: the shapes below need one.
void EnsureResident(SeedStream& r, const GeneratedScenario& out, std::uint64_t& ms,
                    std::vector<GeneratedLine>& lines) {
  if (ResidentAt(out, ms)) return;
  lines.push_back({ms, KeyLockStart(r), {}});
  ms += 1000 + r.Below(2000);
}

// Shapes near removal, each drawn from a stream of its own so that a story without it is the
// story its seed always wrote:
// - a removal in the first seconds of a lock (the override's pause), then a start and a lock
//   in one millisecond;
// - a removal in the same millisecond as a lock, an unlock or a wake, before it or after it;
// - the phone application ending and starting again while a lock is in force.
void NearRemoval(std::uint64_t seed, GeneratedScenario& out) {
  SeedStream r = SeedStream::Sub(seed, "generate/near-removal");
  const char* const remove = kMorwick;
  if (r.Chance(0.15)) {
    std::uint64_t t = SomeStepTime(r, out);
    std::vector<GeneratedLine> lines;
    EnsureResident(r, out, t, lines);
    const std::uint64_t removal = t + r.Below(3500);
    const std::uint64_t again = removal + r.Below(1500);
    lines.push_back({t, {"lock"}, {}});
    lines.push_back({removal, {"run", remove}, {}});
    lines.push_back({again, KeyLockStart(r), {}});
    lines.push_back({again, {"lock"}, {}});
    lines.push_back({again + 5000 + r.Below(20000), {"unlock"}, {}});
    InsertSteps(out, lines);
  }
  if (r.Chance(0.15)) {
    std::uint64_t t = SomeStepTime(r, out);
    std::vector<GeneratedLine> lines;
    EnsureResident(r, out, t, lines);
    const char* with = OneOf(r, std::to_array({"lock", "unlock", "wake"}));
    std::uint64_t at = t;
    if (std::string_view(with) != "lock") {
      lines.push_back({t, {"lock"}, {}});
      constexpr std::array<std::uint64_t, 5> kAfterLock = {1, 500, 3000, 3001, 12000};
      at = t + kAfterLock[r.Below(kAfterLock.size())];
    }
    const bool removalFirst = r.Chance(0.5);
    if (removalFirst) lines.push_back({at, {"run", remove}, {}});
    lines.push_back({at, {with}, {}});
    if (!removalFirst) lines.push_back({at, {"run", remove}, {}});
    InsertSteps(out, lines);
  }
  if (r.Chance(0.15)) {
    std::uint64_t t = SomeStepTime(r, out);
    std::vector<GeneratedLine> lines;
    EnsureResident(r, out, t, lines);
    const std::uint64_t exit = t + r.Below(6000);
    const std::uint64_t start = exit + r.Below(3000);
    lines.push_back({t, {"lock"}, {}});
    lines.push_back({exit, {"phone", "exit"}, {}});
    lines.push_back({start, {"phone", "start"}, {}});
    if (r.Chance(0.5)) lines.push_back({start + r.Below(2000), KeyLockStart(r), {}});
    lines.push_back({start + 2000 + r.Below(10000), {"unlock"}, {}});
    InsertSteps(out, lines);
  }
}

// Handset faults a story can ask for by name: file reads of a few bytes at most, the phone
// application hanging at some steps, power notifications late or lost. Drawn from a stream of
// their own.
void HandsetFaults(std::uint64_t seed, GeneratedScenario& out) {
  SeedStream r = SeedStream::Sub(seed, "generate/handset-faults");
  if (r.Chance(0.15)) {
    out.setup.push_back(
        {{}, {"read-limit", OneOf(r, std::to_array({"1", "7", "64", "100", "256"}))}, {}});
  }
  if (r.Chance(0.2)) {
    std::vector<GeneratedLine> lines;
    for (std::uint64_t n = r.Between(1, 3); n > 0; --n) {
      lines.push_back({SomeStepTime(r, out) + r.Below(3000),
                       {"phone", "hang", OneOf(r, std::to_array({"0.2", "1", "3", "8"}))},
                       {}});
    }
    InsertSteps(out, lines);
  }
  if (r.Chance(0.15)) {
    std::vector<std::string> tokens = {"notifications"};
    if (r.Chance(0.5)) {
      tokens.emplace_back("lost");
    } else {
      tokens.emplace_back("late");
      tokens.emplace_back(OneOf(r, std::to_array({"0.02", "0.5", "1.5", "3"})));
    }
    if (r.Chance(0.3)) {
      tokens.emplace_back("times");
      tokens.emplace_back(OneOf(r, std::to_array({"2", "5"})));
    }
    InsertSteps(out, {{SomeStepTime(r, out), tokens, {}}});
  }
}

std::string Join(const std::vector<std::string>& tokens) {
  std::string text;
  for (const auto& token : tokens) {
    if (!text.empty()) text += ' ';
    text += token;
  }
  return text;
}

bool IsDecimal(const std::string& token) {
  if (token.empty() || token.size() > 12) return false;
  bool point = false;
  for (char c : token) {
    if (c == '.') {
      if (point) return false;
      point = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return token.front() != '.' && token.back() != '.';
}

}  // namespace

std::string SecondsText(std::uint64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (std::uint64_t frac = ms % 1000) {
    std::string digits = std::to_string(frac + 1000).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text;
}

GeneratedScenario Generate(std::uint64_t seed) {
  Story s{SeedStream::Sub(seed, "generate")};
  // The swarm: each kind on or off, and its weight, for the whole story.
  s.on[kStart] = true;
  for (std::size_t k = 1; k < kKinds; ++k) s.on[k] = s.r.Chance(0.65);
  for (std::size_t k = 0; k < kKinds; ++k) s.weight[k] = s.on[k] ? s.r.Between(1, 10) : 0;
  s.weight[kStart] = s.r.Between(1, 4);
  for (auto& w : s.tempo.weights) w = s.r.Below(6);
  s.tempo.weights[3] += 1;  // some long gaps always: a lock must get its time
  s.optionChance = 0.2 + 0.6 * s.r.Unit();
  s.keylockChance = 0.3 + 0.7 * s.r.Unit();

  GeneratedScenario out;
  out.seed = seed;
  Setup(s, out);
  Steps(s, out);
  FailedSetThenLock(seed, out);
  NearRemoval(seed, out);
  HandsetFaults(seed, out);
  return out;
}

std::span<const GeneratorVerb> GeneratorVerbs() {
  static constexpr GeneratorVerb kVerbs[] = {
      {"registry", nullptr},
      {"fail", nullptr},
      {"file", nullptr},
      {"power-source", nullptr},
      {"tick-start", nullptr},
      {"adapter", nullptr},
      {"answer", nullptr},
      {"answer-delay", nullptr},
      {"seed", "a story runs under the exploration's own seed, which a seed line would replace"},
      {"choices", "a story's schedule comes from its seed; a choices line replays one found"},
      {"ownership", nullptr},
      {"read-limit", nullptr},
      {"phone", nullptr},
      {"run", nullptr},
      {"lock", nullptr},
      {"unlock", nullptr},
      {"key", nullptr},
      {"message", nullptr},
      {"wake", nullptr},
      {"dialup", nullptr},
      {"wifi", nullptr},
      {"traffic", nullptr},
      {"window", nullptr},
      {"clock", nullptr},
      {"notifications", nullptr},
      {"end", nullptr},
  };
  return kVerbs;
}

std::string Render(const GeneratedScenario& scenario, const std::string& comment) {
  std::string text;
  std::size_t from = 0;
  while (from < comment.size()) {
    std::size_t end = comment.find('\n', from);
    if (end == std::string::npos) end = comment.size();
    text += "# " + comment.substr(from, end - from) + "\n";
    from = end + 1;
  }
  for (const auto& line : scenario.setup) {
    text += Join(line.tokens) + "\n" + line.body;
  }
  if (!scenario.setup.empty()) text += "\n";
  for (const auto& line : scenario.steps) {
    std::string time = SecondsText(line.ms.value_or(0));
    if (time.size() < 8) time.resize(8, ' ');
    text += time + " " + Join(line.tokens) + "\n";
  }
  return text;
}

GeneratedScenario Shrink(const GeneratedScenario& scenario,
                         const std::function<bool(const GeneratedScenario&)>& stillFails,
                         std::size_t maxTries, std::size_t* tries) {
  GeneratedScenario best = scenario;
  std::size_t used = 0;
  auto attempt = [&](const GeneratedScenario& candidate) {
    if (used >= maxTries || candidate == best) return false;
    ++used;
    if (!stillFails(candidate)) return false;
    best = candidate;
    return true;
  };

  bool changed = true;
  while (changed && used < maxTries) {
    changed = false;
    // Steps, in chunks from half of them down to one.
    for (std::size_t chunk = std::max<std::size_t>(1, best.steps.size() / 2); chunk >= 1;
         chunk /= 2) {
      for (std::size_t i = 0; i < best.steps.size();) {
        GeneratedScenario candidate = best;
        auto first = candidate.steps.begin() + static_cast<std::ptrdiff_t>(i);
        candidate.steps.erase(first, first + static_cast<std::ptrdiff_t>(
                                                 std::min(chunk, candidate.steps.size() - i)));
        if (attempt(candidate)) {
          changed = true;
        } else {
          i += chunk;
        }
      }
      if (chunk == 1) break;
    }
    // Setup lines, one at a time.
    for (std::size_t i = 0; i < best.setup.size();) {
      GeneratedScenario candidate = best;
      candidate.setup.erase(candidate.setup.begin() + static_cast<std::ptrdiff_t>(i));
      if (attempt(candidate)) {
        changed = true;
      } else {
        ++i;
      }
    }
    // Times: the gap before each step closed, else made whole seconds; later steps move with it.
    for (std::size_t i = 0; i < best.steps.size(); ++i) {
      std::uint64_t previous = i == 0 ? 0 : best.steps[i - 1].ms.value_or(0);
      std::uint64_t gap = best.steps[i].ms.value_or(0) - previous;
      if (gap == 0) continue;
      for (std::uint64_t newGap : {std::uint64_t{0}, gap / 2 / 1000 * 1000, gap / 1000 * 1000,
                                   gap > 1000 ? (gap - 1000) / 1000 * 1000 : 0}) {
        if (newGap >= gap) continue;
        GeneratedScenario candidate = best;
        for (std::size_t j = i; j < candidate.steps.size(); ++j) {
          *candidate.steps[j].ms -= gap - newGap;
        }
        if (attempt(candidate)) {
          changed = true;
          break;
        }
      }
    }
    // A step alone moved back to its predecessor's time (the first to 0), the rest staying.
    for (std::size_t i = 0; i < best.steps.size(); ++i) {
      std::uint64_t previous = i == 0 ? 0 : best.steps[i - 1].ms.value_or(0);
      if (best.steps[i].ms.value_or(0) == previous) continue;
      GeneratedScenario candidate = best;
      candidate.steps[i].ms = previous;
      if (attempt(candidate)) changed = true;
    }
    // Arguments of starts and answers dropped; numbers lowered.
    for (bool steps : {true, false}) {
      auto& lines = steps ? best.steps : best.setup;
      for (std::size_t i = 0; i < lines.size(); ++i) {
        for (std::size_t k = 1; k < lines[i].tokens.size();) {
          const std::string verb = lines[i].tokens[0];
          bool dropped = false;
          if ((verb == "run" && k >= 2) || (verb == "answer" && lines[i].tokens.size() > 2)) {
            GeneratedScenario candidate = best;
            auto& tokens = (steps ? candidate.steps : candidate.setup)[i].tokens;
            tokens.erase(tokens.begin() + static_cast<std::ptrdiff_t>(k));
            dropped = attempt(candidate);
          }
          if (dropped) {
            changed = true;
            continue;
          }
          const std::string token = lines[i].tokens[k];
          if (IsDecimal(token) && verb != "adapter") {
            std::uint64_t whole = std::stoull(token.substr(0, token.find('.')));
            for (const std::string& lower :
                 {std::string("0"), std::string("1"), std::to_string(whole / 2)}) {
              if (lower == token || (IsDecimal(lower) && std::stod(lower) >= std::stod(token))) {
                continue;
              }
              GeneratedScenario candidate = best;
              (steps ? candidate.steps : candidate.setup)[i].tokens[k] = lower;
              if (attempt(candidate)) {
                changed = true;
                break;
              }
            }
          }
          ++k;
        }
      }
    }
  }
  if (tries) *tries = used;
  return best;
}

}  // namespace morwick::tool
