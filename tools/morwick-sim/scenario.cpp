#include "morwick-sim/scenario.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <limits>

#include "morwick-sim/call_names.h"
#include "morwick-sim/input_file.h"
#include "morwick-sim/numbers.h"
#include "morwick-sim/scenario_lexer.h"
#include "morwick-sim/suggest.h"
#include "morwick-sim/utf8.h"

namespace morwick::tool {
namespace {

constexpr std::uint64_t kMaxSeconds = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint64_t kMaxTimeMs = kMaxSeconds * 1000 + 999;
constexpr std::uint64_t kMaxDword = std::numeric_limits<DWORD>::max();
constexpr int kKeyCount = 12;

enum class Where { kSetup, kStep, kBoth };

struct Verb {
  std::string_view name;
  Where where;
};

constexpr Verb kVerbs[] = {
    {"registry", Where::kBoth},      {"fail", Where::kBoth},          {"file", Where::kSetup},
    {"power-source", Where::kSetup}, {"tick-start", Where::kSetup},   {"adapter", Where::kSetup},
    {"answer", Where::kSetup},       {"answer-delay", Where::kSetup}, {"seed", Where::kSetup},
    {"ownership", Where::kSetup},
    {"phone", Where::kStep},         {"run", Where::kStep},           {"lock", Where::kStep},
    {"unlock", Where::kStep},        {"key", Where::kStep},           {"message", Where::kStep},
    {"wake", Where::kStep},          {"dialup", Where::kStep},        {"wifi", Where::kStep},
    {"traffic", Where::kStep},       {"window", Where::kStep},        {"clock", Where::kStep},
    {"end", Where::kStep},
};

const Verb* FindVerb(std::string_view name) {
  for (const Verb& verb : kVerbs) {
    if (verb.name == name) {
      return &verb;
    }
  }
  return nullptr;
}

std::string Quote(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

bool EqualIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  const auto lower = [](char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
  };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

std::string FormatSeconds(std::uint64_t ms) {
  std::string text = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    std::string fraction = std::to_string(1000 + ms % 1000).substr(1);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    text += "." + fraction;
  }
  return text;
}

// The arguments of one line, taken from left to right.
class Args {
 public:
  Args(const std::vector<Token>& tokens, std::size_t first, std::string_view fileName)
      : tokens_(tokens), next_(first), fileName_(fileName) {}

  bool AtEnd() const { return next_ == tokens_.size(); }

  const Token& Next(std::string_view what) {
    if (AtEnd()) {
      const Token& last = tokens_.back();
      throw ScenarioError(fileName_, {last.pos.line, last.endColumn},
                          "missing " + std::string(what));
    }
    return tokens_[next_++];
  }

  void Finish() {
    if (!AtEnd()) {
      Error(tokens_[next_], "extra argument " + Quote(tokens_[next_].text));
    }
  }

  [[noreturn]] void Error(const Token& token, std::string_view message) const {
    throw ScenarioError(fileName_, token.pos, message);
  }

  std::size_t OneOf(const Token& token, std::initializer_list<std::string_view> words) const {
    std::size_t index = 0;
    std::string expected;
    for (const std::string_view word : words) {
      if (token.text == word) {
        return index;
      }
      if (index > 0) {
        expected += index + 1 == words.size() ? " or " : ", ";
      }
      expected += word;
      ++index;
    }
    Error(token, "expected " + expected + ", found " + Quote(token.text));
  }

  DWORD Dword(const Token& token, std::string_view what) const {
    return static_cast<DWORD>(Unsigned(token, what, kMaxDword));
  }

  std::uint64_t Unsigned(const Token& token, std::string_view what, std::uint64_t max) const {
    std::uint64_t value = 0;
    switch (ParseUnsigned(token.text, max, value)) {
      case NumberResult::kOk:
        return value;
      case NumberResult::kMalformed:
        Error(token, "bad " + std::string(what) + " " + Quote(token.text) +
                         ": expected a number, decimal or 0x hexadecimal");
      case NumberResult::kTooLarge:
        break;
    }
    Error(token, std::string(what) + " " + Quote(token.text) + " is out of range (0 to " +
                     std::to_string(max) + ")");
  }

  // Negative values are allowed too, since a message's lParam is signed.
  LPARAM SignedOrUnsigned(const Token& token, std::string_view what) const {
    std::uint64_t value = 0;
    const bool negative = token.text.starts_with('-');
    const std::uint64_t max = negative ? std::uint64_t{1} << 31 : kMaxDword;
    const std::string_view digits = std::string_view(token.text).substr(negative ? 1 : 0);
    switch (ParseUnsigned(digits, max, value)) {
      case NumberResult::kOk:
        return negative ? static_cast<LPARAM>(-static_cast<std::int64_t>(value))
                        : static_cast<LPARAM>(static_cast<DWORD>(value));
      case NumberResult::kMalformed:
        Error(token, "bad " + std::string(what) + " " + Quote(token.text) +
                         ": expected a number, decimal or 0x hexadecimal");
      case NumberResult::kTooLarge:
        break;
    }
    Error(token, std::string(what) + " " + Quote(token.text) +
                     " is out of range (-2147483648 to 4294967295)");
  }

  // Seconds with at most three decimals, as milliseconds.
  std::uint64_t Seconds(const Token& token, std::string_view text, std::string_view what,
                        std::string_view forms) const {
    const std::string bad = "bad " + std::string(what) + " " + Quote(token.text) + ": ";
    const std::size_t point = text.find('.');
    const std::string_view whole = text.substr(0, point);
    const std::string_view fraction =
        point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    const auto allDigits = [](std::string_view part) {
      return std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (whole.empty() || !allDigits(whole) || !allDigits(fraction) ||
        (point != std::string_view::npos && fraction.empty())) {
      Error(token, bad + "expected " + std::string(forms));
    }
    if (fraction.size() > 3) {
      Error(token, bad + "at most 3 digits after the point (times have millisecond resolution)");
    }
    std::uint64_t seconds = 0;
    if (ParseUnsigned(whole, kMaxSeconds, seconds) != NumberResult::kOk) {
      Error(token, std::string(what) + " " + Quote(token.text) + " is out of range (at most " +
                       FormatSeconds(kMaxTimeMs) + " seconds)");
    }
    std::uint64_t ms = 0;
    for (std::size_t i = 0; i < 3; ++i) {
      ms = ms * 10 + (i < fraction.size() ? static_cast<std::uint64_t>(fraction[i] - '0') : 0);
    }
    return seconds * 1000 + ms;
  }

  std::u16string Text(const Token& token) const { return Utf8ToUtf16(token.text); }

  std::u16string NonEmptyText(const Token& token, std::string_view what) const {
    if (token.text.empty()) {
      Error(token, "empty " + std::string(what));
    }
    return Text(token);
  }

 private:
  const std::vector<Token>& tokens_;
  std::size_t next_;
  std::string_view fileName_;
};

class Parser {
 public:
  Parser(std::string_view text, std::string_view fileName, const HostFileReader& readHostFile)
      : lines_(text, fileName), fileName_(fileName), readHostFile_(readHostFile) {
    scenario_.fileName = fileName;
  }

  Scenario Parse() {
    while (lines_.Next()) {
      const std::vector<Token> tokens = TokenizeLine(lines_.text(), lines_.number(), fileName_);
      if (tokens.empty()) {
        continue;
      }
      const char first = tokens[0].text.empty() ? '\0' : tokens[0].text[0];
      if ((first >= '0' && first <= '9') || first == '+' || first == '-' || first == '.') {
        ParseStepLine(tokens);
      } else {
        ParseSetupLine(tokens);
      }
    }
    return std::move(scenario_);
  }

 private:
  void ParseStepLine(const std::vector<Token>& tokens) {
    Args args(tokens, 1, fileName_);
    const Token& timeToken = tokens[0];
    std::string_view timeText = timeToken.text;
    if (timeText.starts_with('-')) {
      args.Error(timeToken, "bad time " + Quote(timeText) + ": times cannot be negative");
    }
    const bool relative = timeText.starts_with('+');
    if (relative) {
      timeText.remove_prefix(1);
    }
    const std::uint64_t ms = args.Seconds(
        timeToken, timeText, "time",
        "seconds such as 2, 2.5 or 10.125, or +S for S seconds after the previous step");

    const Token& verbToken = args.Next("verb after the time");
    const Verb* verb = FindVerb(verbToken.text);
    if (verb == nullptr) {
      UnknownVerb(args, verbToken);
    }
    if (verb->where == Where::kSetup) {
      args.Error(verbToken, Quote(verb->name) +
                                " is a setup line: setup lines have no time and come before "
                                "the first step");
    }
    if (endLine_ != 0) {
      args.Error(timeToken,
                 "step after the end of the run (end on line " + std::to_string(endLine_) + ")");
    }
    std::uint64_t timeMs = ms;
    if (relative) {
      if (ms > kMaxTimeMs - lastTimeMs_) {
        args.Error(timeToken, "time " + Quote(timeToken.text) + " goes past " +
                                  FormatSeconds(kMaxTimeMs) + " seconds");
      }
      timeMs = lastTimeMs_ + ms;
    } else if (ms < lastTimeMs_) {
      args.Error(timeToken, "time " + FormatSeconds(ms) +
                                " goes back before the previous step at " +
                                FormatSeconds(lastTimeMs_));
    }

    StepAction action = ParseStepAction(args, verbToken, timeToken.pos);
    args.Finish();
    if (std::holds_alternative<step::End>(action)) {
      endLine_ = timeToken.pos.line;
    }
    if (firstStepLine_ == 0) {
      firstStepLine_ = timeToken.pos.line;
    }
    lastTimeMs_ = timeMs;
    scenario_.steps.push_back({timeMs, timeToken.pos, std::move(action)});
  }

  void ParseSetupLine(const std::vector<Token>& tokens) {
    Args args(tokens, 1, fileName_);
    const Token& verbToken = tokens[0];
    const Verb* verb = FindVerb(verbToken.text);
    if (verb == nullptr) {
      UnknownVerb(args, verbToken);
    }
    if (verb->where == Where::kStep) {
      args.Error(verbToken, Quote(verb->name) + " is a step: it needs a time in front, as in \"0 " +
                                std::string(verb->name) + "\"");
    }
    if (firstStepLine_ != 0) {
      if (verb->where == Where::kBoth) {
        args.Error(verbToken, Quote(verb->name) + " without a time after the first step (line " +
                                  std::to_string(firstStepLine_) +
                                  "): give it a time, or move it before the steps");
      }
      args.Error(verbToken, "setup line " + Quote(verb->name) + " after the first step (line " +
                                std::to_string(firstStepLine_) + "): setup lines come first");
    }

    ScenarioSetup& setup = scenario_.setup;
    const SourcePos pos = verbToken.pos;
    const std::string_view name = verb->name;
    if (name == "registry") {
      setup.registry.push_back(ParseRegistry(args, pos));
    } else if (name == "fail") {
      setup.failures.push_back(ParseFail(args, pos));
    } else if (name == "file") {
      ParseFile(args, pos);
    } else if (name == "power-source") {
      Once(args, verbToken, powerSourceLine_);
      const Token& source = args.Next("ac or battery");
      setup.powerSource =
          args.OneOf(source, {"ac", "battery"}) == 0 ? PowerSource::kAc : PowerSource::kBattery;
    } else if (name == "tick-start") {
      Once(args, verbToken, tickStartLine_);
      setup.tickStart = args.Dword(args.Next("tick count"), "tick count");
    } else if (name == "adapter") {
      Adapter adapter;
      adapter.pos = pos;
      adapter.name = args.NonEmptyText(args.Next("adapter name"), "adapter name");
      args.OneOf(args.Next("medium"), {"medium"});
      adapter.medium = args.Dword(args.Next("medium number"), "medium number");
      if (!args.AtEnd()) {
        args.OneOf(args.Next("interface"), {"interface"});
        adapter.interfaceIndex = args.Dword(args.Next("interface index"), "interface index");
      }
      setup.adapters.push_back(std::move(adapter));
    } else if (name == "answer") {
      do {
        const Token& answer = args.Next("ok or cancel");
        setup.answers.push_back(args.OneOf(answer, {"ok", "cancel"}) == 0 ? Answer::kOk
                                                                          : Answer::kCancel);
      } while (!args.AtEnd());
    } else if (name == "answer-delay") {
      Once(args, verbToken, answerDelayLine_);
      const Token& delay = args.Next("delay in seconds");
      setup.answerDelayMs =
          args.Seconds(delay, delay.text, "answer delay", "seconds such as 1, 2.5 or 0.125");
    } else if (name == "ownership") {
      Once(args, verbToken, ownershipLine_);
      const Token& rule = args.Next("code or thread");
      setup.ownership = args.OneOf(rule, {"code", "thread"}) == 0 ? Ownership::kCode
                                                                   : Ownership::kThread;
    } else if (name == "seed") {
      Once(args, verbToken, seedLine_);
      setup.seed =
          args.Unsigned(args.Next("seed"), "seed", std::numeric_limits<std::uint64_t>::max());
    }
    args.Finish();
  }

  StepAction ParseStepAction(Args& args, const Token& verbToken, SourcePos pos) {
    const std::string_view name = verbToken.text;
    if (name == "phone") {
      return step::Phone{.start = args.OneOf(args.Next("start or exit"), {"start", "exit"}) == 0};
    }
    if (name == "run") {
      step::Run run;
      run.path = args.NonEmptyText(args.Next("program path"), "program path");
      std::string commandLine;
      while (!args.AtEnd()) {
        if (!commandLine.empty()) {
          commandLine += ' ';
        }
        commandLine += args.Next("argument").text;
      }
      run.commandLine = Utf8ToUtf16(commandLine);
      return run;
    }
    if (name == "lock") {
      return step::Lock{};
    }
    if (name == "unlock") {
      return step::Unlock{};
    }
    if (name == "key") {
      const Token& keyToken = args.Next("key number");
      const DWORD number = args.Dword(keyToken, "key number");
      if (number < 1 || number > kKeyCount) {
        args.Error(keyToken, "key number must be 1 to 12, found " + Quote(keyToken.text));
      }
      return step::Key{number};
    }
    if (name == "message") {
      step::Message message;
      message.message = args.Dword(args.Next("message number"), "message number");
      message.wParam = args.Dword(args.Next("wParam"), "wParam");
      if (!args.AtEnd()) {
        message.lParam = args.SignedOrUnsigned(args.Next("lParam"), "lParam");
      }
      return message;
    }
    if (name == "wake") {
      return step::Wake{};
    }
    if (name == "dialup") {
      return step::Dialup{.up = args.OneOf(args.Next("up or down"), {"up", "down"}) == 0};
    }
    if (name == "wifi") {
      return step::Wifi{.on = args.OneOf(args.Next("on or off"), {"on", "off"}) == 0};
    }
    if (name == "traffic") {
      step::Traffic traffic;
      traffic.link = args.OneOf(args.Next("dialup or wifi"), {"dialup", "wifi"}) == 0
                         ? step::Link::kDialup
                         : step::Link::kWifi;
      traffic.packetsPerSecond = args.Dword(args.Next("rate"), "rate");
      return traffic;
    }
    if (name == "window") {
      step::Window window;
      window.className = args.NonEmptyText(args.Next("window class"), "window class");
      window.open = args.OneOf(args.Next("open or close"), {"open", "close"}) == 0;
      return window;
    }
    if (name == "clock") {
      args.OneOf(args.Next("exit"), {"exit"});
      return step::ClockExit{};
    }
    if (name == "registry") {
      return ParseRegistry(args, pos);
    }
    if (name == "fail") {
      return ParseFail(args, pos);
    }
    return step::End{};
  }

  RegistryValue ParseRegistry(Args& args, SourcePos pos) {
    RegistryValue value;
    value.pos = pos;
    value.root = args.OneOf(args.Next("HKLM or HKCU"), {"HKLM", "HKCU"}) == 0 ? HKEY_LOCAL_MACHINE
                                                                              : HKEY_CURRENT_USER;
    value.key = args.NonEmptyText(args.Next("registry key"), "registry key");
    value.valueName = args.Text(args.Next("value name"));
    value.data = args.Dword(args.Next("value data"), "value data");
    return value;
  }

  FailRule ParseFail(Args& args, SourcePos pos) {
    FailRule rule;
    rule.pos = pos;
    const Token& call = args.Next("call name");
    if (!IsPlatformCallName(call.text)) {
      args.Error(call,
                 "unknown call " + Quote(call.text) +
                     DidYouMean(call.text, {kPlatformCallNames.begin(), kPlatformCallNames.end()}));
    }
    rule.call = call.text;
    bool countGiven = false;
    bool skipGiven = false;
    while (!args.AtEnd()) {
      const Token& option = args.Next("option");
      const std::size_t which = args.OneOf(option, {"times", "always", "skip", "when"});
      if ((which <= 1 && countGiven) || (which == 2 && skipGiven) ||
          (which == 3 && rule.when.has_value())) {
        args.Error(option, which <= 1 ? "times or always given twice"
                                      : Quote(option.text) + " given twice");
      }
      if (which == 0) {
        const Token& count = args.Next("count after times");
        rule.times = args.Dword(count, "count");
        if (rule.times == 0) {
          args.Error(count, "times must be at least 1");
        }
        countGiven = true;
      } else if (which == 1) {
        rule.always = true;
        countGiven = true;
      } else if (which == 2) {
        rule.skip = args.Dword(args.Next("count after skip"), "count");
        skipGiven = true;
      } else {
        rule.when = args.Text(args.Next("text after when"));
      }
    }
    return rule;
  }

  void ParseFile(Args& args, SourcePos pos) {
    const Token& pathToken = args.Next("device path");
    DeviceFile file;
    file.pos = pos;
    file.path = args.NonEmptyText(pathToken, "device path");
    for (const DeviceFile& earlier : scenario_.setup.files) {
      // Device file names do not depend on case.
      if (EqualIgnoringAsciiCase(earlier.path, file.path)) {
        args.Error(pathToken, "device file " + Quote(pathToken.text) + " already given on line " +
                                  std::to_string(earlier.pos.line));
      }
    }
    const Token& source = args.Next("host path or <<TAG");
    if (!source.quoted && source.text.starts_with("<<")) {
      const std::string tag = source.text.substr(2);
      if (tag.empty()) {
        args.Error(source, "missing tag after <<");
      }
      args.Finish();
      bool ended = false;
      while (lines_.Next()) {
        if (lines_.text() == tag) {
          ended = true;
          break;
        }
        file.bytes += lines_.text();
        file.bytes += '\n';
      }
      if (!ended) {
        args.Error(source, "no line holding only " + Quote(tag) + " ends this file text");
      }
    } else {
      if (source.text.empty()) {
        args.Error(source, "empty host path");
      }
      args.Finish();
      try {
        file.bytes = readHostFile_(
            std::filesystem::path(std::u8string(source.text.begin(), source.text.end())));
      } catch (const std::exception& error) {
        args.Error(source, "cannot read host file " + Quote(source.text) + ": " + error.what());
      }
    }
    scenario_.setup.files.push_back(std::move(file));
  }

  // Setup lines that set one thing may be given once.
  static void Once(const Args& args, const Token& verbToken, int& givenOn) {
    if (givenOn != 0) {
      args.Error(verbToken,
                 Quote(verbToken.text) + " already given on line " + std::to_string(givenOn));
    }
    givenOn = verbToken.pos.line;
  }

  [[noreturn]] static void UnknownVerb(const Args& args, const Token& verbToken) {
    std::vector<std::string_view> names;
    for (const Verb& verb : kVerbs) names.push_back(verb.name);
    args.Error(verbToken,
               "unknown verb " + Quote(verbToken.text) + DidYouMean(verbToken.text, names));
  }

  LineReader lines_;
  std::string_view fileName_;
  const HostFileReader& readHostFile_;
  Scenario scenario_;
  std::uint64_t lastTimeMs_ = 0;
  int firstStepLine_ = 0;
  int endLine_ = 0;
  int powerSourceLine_ = 0;
  int tickStartLine_ = 0;
  int answerDelayLine_ = 0;
  int ownershipLine_ = 0;
  int seedLine_ = 0;
};

}  // namespace

ScenarioError::ScenarioError(std::string_view fileName, SourcePos pos, std::string_view message)
    // Names and texts from the file are shown with their control characters escaped: an
    // error message must not drive the terminal it is printed on.
    : std::runtime_error(EscapeControls(fileName) + ":" + std::to_string(pos.line) + ":" +
                         std::to_string(pos.column) + ": " + EscapeControls(message)),
      pos_(pos),
      message_(EscapeControls(message)) {}

Scenario ParseScenario(std::string_view text, std::string_view fileName,
                       const std::filesystem::path& baseDir) {
  std::vector<std::filesystem::path> read;
  std::size_t total = 0;
  const HostFileReader readFromBaseDir = [&](const std::filesystem::path& hostPath) {
    const std::filesystem::path fullPath = baseDir / hostPath;
    std::string error;
    std::optional<std::string> bytes = ReadInputFile(fullPath.string(), kMaxHostFileBytes, error);
    if (!bytes) {
      throw std::runtime_error(fullPath.string() + ": " + error);
    }
    total += bytes->size();
    if (total > kMaxHostFilesTotalBytes) {
      throw std::runtime_error("the scenario's host files come to more than " +
                               SizeText(kMaxHostFilesTotalBytes) + " together");
    }
    read.push_back(fullPath);
    return std::move(*bytes);
  };
  Scenario scenario = ParseScenario(text, fileName, readFromBaseDir);
  scenario.hostFiles = std::move(read);
  return scenario;
}

Scenario ParseScenario(std::string_view text, std::string_view fileName,
                       const HostFileReader& readHostFile) {
  return Parser(text, fileName, readHostFile).Parse();
}

}  // namespace morwick::tool
