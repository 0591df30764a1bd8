/*
 * Reads scenario lines into setup data or steps, and applies steps to a handset, all from one
 * compile-time table, kVerbTable. Its rows have different types, so templates flatten them into
 * kVerbs, an array of plain function pointers that FindVerb searches by name. A setup line goes
 * through parseSetup and changes the ScenarioSetup behind the line, while a step line goes through
 * parseStep and yields a StepAction. ApplyStep later finds the row again by the type the
 * StepAction holds, not by name. Static assertions keep the names, the setup lists and the step
 * types in agreement with the table.
 */
#include "morwick-sim/verbs.h"

#include <array>
#include <limits>
#include <tuple>
#include <type_traits>
#include <utility>

#include "morwick-sim/call_names.h"
#include "morwick-sim/handset_driver.h"
#include "morwick-sim/numbers.h"
#include "morwick-sim/scenario_args.h"
#include "morwick-sim/suggest.h"
#include "morwick-sim/utf8.h"
#include "sim/faults.h"
#include "sim/net/remote_access.h"
#include "sim/net/traffic.h"
#include "sim/net/wireless_lan.h"
#include "sim/phone/phone_app.h"
#include "sim/power/clock_application.h"
#include "sim/power/power_manager.h"
#include "sim/registry/registry.h"
#include "sim/trace_names.h"
#include "sim/windows/windows.h"

namespace morwick::tool {
namespace {

// The highest key number that `key` accepts. The error text in that row spells out 12 by itself,
// so the two change together.
constexpr DWORD kKeyCount = 12;

// A step verb: its line becomes an Action, which `apply` does to the handset. A verb that may
// also be a setup line (Where::kBoth) puts its setup lines' Actions in `setupList`, which the
// handset is made with.
template <typename Action>
struct StepRow {
  std::string_view name;
  Where where;
  // The order of the Next calls inside a parse function is the grammar of its verb.
  Action (*parse)(VerbLine& line);
  void (*apply)(sim::Handset& handset, const Action& action);
  // A pointer to member rather than to a list, because the table is constexpr and the
  // ScenarioSetup is known only once a line is being read. It stays null in rows that are only
  // steps.
  std::vector<Action> ScenarioSetup::*setupList = nullptr;
};

// A setup verb: its line fills the setup, which the handset is made with (MakeHandset and
// SetUpDevices).
struct SetupRow {
  std::string_view name;
  void (*parse)(VerbLine& line);
};

// `choices POSITION:OPTION ...`, positions rising; a choice point not listed takes option 0.
void ParseChoices(VerbLine& line) {
  line.Once();
  // The `seed` row makes the same test the other way round, so the conflict is found whichever of
  // the two lines comes second.
  if (line.setup().seed) line.Error(line.verb(), "a scenario has a seed or choices, not both");
  std::vector<ScenarioChoice> choices;
  // The body runs before AtEnd is asked, so a bare `choices` still asks for a first choice.
  do {
    const Token& token = line.Next("choice as POSITION:OPTION");
    const std::size_t colon = token.text.find(':');
    // Both halves must be there: "12", ":1" and "12:" are all refused. Only the first colon
    // splits, so any later one stays in the option and is judged as part of its number.
    if (token.quoted || colon == std::string::npos || colon == 0 ||
        colon + 1 == token.text.size()) {
      line.Error(token, "a choice is POSITION:OPTION, such as 12:1");
    }
    // Each half is a copy of the whole token, so it keeps the token's position for error messages.
    Token position = token;
    position.text = token.text.substr(0, colon);
    Token option = token;
    option.text = token.text.substr(colon + 1);
    // Moves the column past the position and its colon: in "12:1" the colon is at index 2, so the
    // option starts 3 columns further on.
    option.pos.column += static_cast<int>(colon + 1);
    ScenarioChoice choice{
        line.Unsigned(position, "choice position", std::numeric_limits<std::uint64_t>::max()),
        static_cast<std::uint32_t>(
            line.Unsigned(option, "choice option", std::numeric_limits<std::uint32_t>::max()))};
    // Equal positions are refused too, so "3:1 3:0" fails as well as "5:0 3:1". The finished list
    // is therefore sorted and free of duplicates.
    if (!choices.empty() && choice.position <= choices.back().position) {
      line.Error(position, "choice positions must rise: " + position.text + " after " +
                               std::to_string(choices.back().position));
    }
    choices.push_back(choice);
  } while (!line.AtEnd());
  // The setup receives the list only after the whole line has been read. Having choices at all is
  // what the `seed` row tests for.
  line.setup().choices = std::move(choices);
}

// Serves setup lines and steps alike. The key must not be empty but the value name may be, since
// it is read with Text and not NonEmptyText; the data is always a DWORD.
RegistryValue ParseRegistry(VerbLine& line) {
  RegistryValue value;
  value.pos = line.pos();
  value.root = line.OneOf(line.Next("HKLM or HKCU"), {"HKLM", "HKCU"}) == 0 ? HKEY_LOCAL_MACHINE
                                                                            : HKEY_CURRENT_USER;
  value.key = line.NonEmptyText(line.Next("registry key"), "registry key");
  value.valueName = line.Text(line.Next("value name"));
  value.data = line.Dword(line.Next("value data"), "value data");
  return value;
}

// Reads the call name, then options in any order up to the end of the line. Options that are left
// out keep the defaults of FailRule.
FailRule ParseFail(VerbLine& line) {
  FailRule rule;
  rule.pos = line.pos();
  const Token& call = line.Next("call name");
  if (!IsPlatformCallName(call.text)) {
    line.Error(call,
               "unknown call " + Quote(call.text) +
                   DidYouMean(call.text, {kPlatformCallNames.begin(), kPlatformCallNames.end()}));
  }
  // NeverFails gives null for a call that can fail, and otherwise a phrase that completes the
  // sentence "it ...". It is asked after the name check, so a misspelt name gets a suggestion
  // instead.
  if (const char* why = sim::NeverFails(call.text)) {
    line.Error(call, call.text + " does not fail on a handset: it " + why);
  }
  rule.call = call.text;
  // `when` is an optional and records by itself that it was given. The count and the skip are
  // plain values, so they need flags to reveal a repeat.
  bool countGiven = false;
  bool skipGiven = false;
  while (!line.AtEnd()) {
    const Token& option = line.Next("option");
    // The tests below use the index in this list: 0 times, 1 always, 2 skip, 3 when. Reordering
    // the words changes what each branch reads.
    const std::size_t which = line.OneOf(option, {"times", "always", "skip", "when"});
    // `times` and `always` share one flag because both settle the count, so "times 2 always" is
    // refused just like "times 2 times 3".
    if ((which <= 1 && countGiven) || (which == 2 && skipGiven) ||
        (which == 3 && rule.when.has_value())) {
      line.Error(option,
                 which <= 1 ? "times or always given twice" : Quote(option.text) + " given twice");
    }
    if (which == 0) {
      const Token& count = line.Next("count after times");
      rule.times = line.Dword(count, "count");
      // Zero is refused here, while `skip 0` is accepted.
      if (rule.times == 0) {
        line.Error(count, "times must be at least 1");
      }
      countGiven = true;
    } else if (which == 1) {
      rule.always = true;
      countGiven = true;
    } else if (which == 2) {
      rule.skip = line.Dword(line.Next("count after skip"), "count");
      skipGiven = true;
    } else {
      rule.when = line.Text(line.Next("text after when"));
    }
  }
  return rule;
}

// The contents come either from the lines that follow, as with `<<END`, or from a file on the
// host. The path is checked against earlier `file` lines before any contents are read.
void ParseFile(VerbLine& line) {
  const Token& pathToken = line.Next("device path");
  DeviceFile file;
  file.pos = line.pos();
  file.path = line.NonEmptyText(pathToken, "device path");
  // Device file names do not depend on case.
  if (auto earlier = line.DeviceFileGivenOn(file.path)) {
    line.Error(pathToken, "device file " + Quote(pathToken.text) + " already given on line " +
                              std::to_string(*earlier));
  }
  const Token& source = line.Next("host path or <<TAG");
  // Only an unquoted word starts inline contents, so a host path that really begins with << can be
  // given in quotes.
  if (!source.quoted && source.text.starts_with("<<")) {
    const std::string tag = source.text.substr(2);
    if (tag.empty()) {
      line.Error(source, "missing tag after <<");
    }
    file.bytes = line.ReadLinesUntil(source, tag);
  } else {
    if (source.text.empty()) {
      line.Error(source, "empty host path");
    }
    // The line is closed before the host file is opened, so trouble with the line itself comes up
    // ahead of trouble with reading the file.
    line.Finish();
    file.bytes = line.ReadHostFile(source);
  }
  line.setup().files.push_back(std::move(file));
}

// The form is NAME medium N, optionally followed by interface N. OneOf with a single choice
// demands that exact keyword, which keeps the two numbers from being mixed up; without the second
// part interfaceIndex keeps its default.
void ParseAdapter(VerbLine& line) {
  Adapter adapter;
  adapter.pos = line.pos();
  adapter.name = line.NonEmptyText(line.Next("adapter name"), "adapter name");
  line.OneOf(line.Next("medium"), {"medium"});
  adapter.medium = line.Dword(line.Next("medium number"), "medium number");
  if (!line.AtEnd()) {
    line.OneOf(line.Next("interface"), {"interface"});
    adapter.interfaceIndex = line.Dword(line.Next("interface index"), "interface index");
  }
  line.setup().adapters.push_back(std::move(adapter));
}

// The program path is kept apart and is not repeated in the command line. The remaining words are
// joined by single spaces, so wider gaps between them are lost: three spaces between a and b still
// give "a b".
step::Run ParseRun(VerbLine& line) {
  step::Run run;
  run.path = line.NonEmptyText(line.Next("program path"), "program path");
  std::string commandLine;
  while (!line.AtEnd()) {
    if (!commandLine.empty()) {
      commandLine += ' ';
    }
    commandLine += line.Next("argument").text;
  }
  // Utf8ToUtf16 throws std::invalid_argument on malformed input, not a scenario error with a
  // position, so this step relies on the words being well-formed UTF-8.
  run.commandLine = Utf8ToUtf16(commandLine);
  return run;
}

// Unlike the first two numbers, lParam is read by SignedOrUnsigned, so it may be written as a
// negative number. It may also be left out and then keeps its default.
step::Message ParseMessage(VerbLine& line) {
  step::Message message;
  message.message = line.Dword(line.Next("message number"), "message number");
  message.wParam = line.Dword(line.Next("wParam"), "wParam");
  if (!line.AtEnd()) {
    message.lParam = line.SignedOrUnsigned(line.Next("lParam"), "lParam");
  }
  return message;
}

sim::PhoneApp& Phone(sim::Handset& handset) {
  return handset.Get<sim::PhoneApp>();
}

// The verbs: those that may be setup lines first, then the steps; "did you mean" offers names
// in this order among equals. A new verb is a row here, its section in
// docs/scenario-language.md and its word in fuzz/scenario_parser.dict (the tests in
// tests/tool/scenario_verbs_test.cpp hold the three together); a new step type is also an
// alternative of StepAction.
constexpr std::tuple kVerbTable{
    StepRow<RegistryValue>{"registry", Where::kBoth, ParseRegistry,
                           [](sim::Handset& handset, const RegistryValue& value) {
                             // Runs only for a timed step. A setup line's value goes to
                             // ScenarioSetup::registry instead and does not pass through this
                             // function.
                             handset.Get<sim::Registry>().Set(value.root, value.key,
                                                              value.valueName, value.data);
                           },
                           &ScenarioSetup::registry},
    StepRow<FailRule>{"fail", Where::kBoth, ParseFail,
                      [](sim::Handset& handset, const FailRule& rule) {
                        handset.faults().Add(ToFaultRule(rule));
                      },
                      &ScenarioSetup::failures},
    SetupRow{"file", ParseFile},
    SetupRow{"power-source",
             [](VerbLine& line) {
               line.Once();
               line.setup().powerSource =
                   line.OneOf(line.Next("ac or battery"), {"ac", "battery"}) == 0
                       ? PowerSource::kAc
                       : PowerSource::kBattery;
             }},
    SetupRow{"tick-start",
             [](VerbLine& line) {
               line.Once();
               line.setup().tickStart = line.Dword(line.Next("tick count"), "tick count");
             }},
    SetupRow{"adapter", ParseAdapter},
    SetupRow{"answer",
             [](VerbLine& line) {
               // Answers are appended, both within a line and across lines, because this verb does
               // not call Once: "ok cancel" followed by a second line "ok" leaves three answers in
               // that order.
               do {
                 const Token& answer = line.Next("ok or cancel");
                 line.setup().answers.push_back(
                     line.OneOf(answer, {"ok", "cancel"}) == 0 ? Answer::kOk : Answer::kCancel);
               } while (!line.AtEnd());
             }},
    SetupRow{"answer-delay",
             [](VerbLine& line) {
               line.Once();
               const Token& delay = line.Next("delay in seconds");
               // The token is passed for its position and its text for the number. The result is
               // in milliseconds, so 2.5 becomes 2500.
               line.setup().answerDelayMs = line.Seconds(delay, delay.text, "answer delay",
                                                         "seconds such as 1, 2.5 or 0.125");
             }},
    SetupRow{"seed",
             [](VerbLine& line) {
               line.Once();
               if (line.setup().choices) {
                 line.Error(line.verb(), "a scenario has a seed or choices, not both");
               }
               // The whole 64-bit range is allowed, zero included; whether a seed was given is
               // told by the optional and not by its value.
               line.setup().seed = line.Unsigned(line.Next("seed"), "seed",
                                                 std::numeric_limits<std::uint64_t>::max());
             }},
    SetupRow{"choices", ParseChoices},
    SetupRow{"ownership",
             [](VerbLine& line) {
               line.Once();
               line.setup().ownership =
                   line.OneOf(line.Next("code or thread"), {"code", "thread"}) == 0
                       ? Ownership::kCode
                       : Ownership::kThread;
             }},
    SetupRow{"read-limit",
             [](VerbLine& line) {
               line.Once();
               const Token& bytes = line.Next("byte count");
               line.setup().readLimit = line.Dword(bytes, "byte count");
               if (line.setup().readLimit == 0) line.Error(bytes, "read-limit must be at least 1");
             }},
    StepRow<step::Phone>{"phone", Where::kStep,
                         [](VerbLine& line) {
                           const std::size_t what = line.OneOf(line.Next("start, exit or hang"),
                                                               {"start", "exit", "hang"});
                           // Three words are held in two fields: `start` sets start, `hang` leaves
                           // it false with a non-zero hangMs, and `exit` leaves both unset.
                           step::Phone phone{.start = what == 0};
                           if (what == 2) {
                             const Token& length = line.Next("hang length in seconds");
                             phone.hangMs = line.Seconds(length, length.text, "hang length",
                                                         "seconds such as 1, 2.5 or 0.125");
                             // Zero must be refused because the apply function would take it for
                             // `exit`. The upper limit, 4294967294 ms, is one below the largest
                             // DWORD, so the cast there loses nothing.
                             if (phone.hangMs == 0 || phone.hangMs > 0xFFFFFFFEu) {
                               line.Error(length, "a hang lasts 0.001 to 4294967.294 seconds");
                             }
                           }
                           return phone;
                         },
                         [](sim::Handset& handset, const step::Phone& phone) {
                           if (phone.start) {
                             Phone(handset).Start();
                           } else if (phone.hangMs > 0) {
                             Phone(handset).Hang(static_cast<DWORD>(phone.hangMs));
                           } else {
                             Phone(handset).Exit();
                           }
                         }},
    StepRow<step::Run>{"run", Where::kStep, ParseRun,
                       [](sim::Handset& handset, const step::Run& run) {
                         // A program that cannot be started does not stop the scenario: the step
                         // is recorded as ignored, with its reason, and the run goes on.
                         if (!handset.Start(run.path, run.commandLine)) {
                           handset.Event(sim::event::kStepIgnored,
                                         sim::Json{{"step", "run " + sim::Utf8(run.path)},
                                                   {"reason", "no such program on the handset"}});
                         }
                       }},
    StepRow<step::Lock>{"lock", Where::kStep, [](VerbLine&) { return step::Lock{}; },
                        [](sim::Handset& handset, const step::Lock&) { Phone(handset).Lock(); }},
    StepRow<step::Unlock>{
        "unlock", Where::kStep, [](VerbLine&) { return step::Unlock{}; },
        [](sim::Handset& handset, const step::Unlock&) { Phone(handset).Unlock(); }},
    StepRow<step::Key>{
        "key", Where::kStep,
        [](VerbLine& line) {
          const Token& keyToken = line.Next("key number");
          // A number of any size outside 1 to 12 is told the keys' range, not a DWORD's.
          std::uint64_t number = 0;
          // The limit is passed in, so 13 and a number too long for 64 bits both come back as
          // kTooLarge and get the same message.
          const NumberResult read = ParseUnsigned(keyToken.text, kKeyCount, number);
          if (read == NumberResult::kMalformed) {
            line.Dword(keyToken, "key number");  // says what is wrong with its form
          }
          // Zero lies within the limit given to ParseUnsigned, so it needs a test of its own.
          if (read == NumberResult::kTooLarge || number < 1) {
            line.Error(keyToken, "key number must be 1 to 12, found " + Quote(keyToken.text));
          }
          return step::Key{static_cast<DWORD>(number)};
        },
        [](sim::Handset& handset, const step::Key& key) { Phone(handset).Key(key.number); }},
    StepRow<step::Message>{"message", Where::kStep, ParseMessage,
                           [](sim::Handset& handset, const step::Message& message) {
                             Phone(handset).Message(message.message, message.wParam,
                                                    message.lParam);
                           }},
    StepRow<step::Wake>{
        "wake", Where::kStep, [](VerbLine&) { return step::Wake{}; },
        [](sim::Handset& handset, const step::Wake&) { handset.Get<sim::PowerManager>().Wake(); }},
    StepRow<step::Dialup>{
        "dialup", Where::kStep,
        [](VerbLine& line) {
          return step::Dialup{.up = line.OneOf(line.Next("up or down"), {"up", "down"}) == 0};
        },
        [](sim::Handset& handset, const step::Dialup& dialup) {
          handset.Get<sim::RemoteAccess>().DialUp(dialup.up);
        }},
    StepRow<step::Wifi>{
        "wifi", Where::kStep,
        [](VerbLine& line) {
          return step::Wifi{.on = line.OneOf(line.Next("on or off"), {"on", "off"}) == 0};
        },
        [](sim::Handset& handset, const step::Wifi& wifi) {
          handset.Get<sim::WirelessLan>().SetWifi(wifi.on);
        }},
    StepRow<step::Traffic>{
        "traffic", Where::kStep,
        [](VerbLine& line) {
          step::Traffic traffic;
          traffic.link = line.OneOf(line.Next("dialup or wifi"), {"dialup", "wifi"}) == 0
                             ? step::Link::kDialup
                             : step::Link::kWifi;
          traffic.packetsPerSecond = line.Dword(line.Next("rate"), "rate");
          return traffic;
        },
        [](sim::Handset& handset, const step::Traffic& traffic) {
          // The scenario and the simulator have separate Link enums, matched up here. Anything but
          // kDialup counts as Wi-Fi, so a third link would need a branch here and in the parser.
          sim::SetTraffic(handset,
                          traffic.link == step::Link::kDialup ? sim::Link::DialUp : sim::Link::Wifi,
                          traffic.packetsPerSecond);
        }},
    StepRow<step::Window>{
        "window", Where::kStep,
        [](VerbLine& line) {
          step::Window window;
          window.className = line.NonEmptyText(line.Next("window class"), "window class");
          window.open = line.OneOf(line.Next("open or close"), {"open", "close"}) == 0;
          return window;
        },
        [](sim::Handset& handset, const step::Window& window) {
          auto& windows = handset.Get<sim::Windows>();
          // The casts to void give both arms of the conditional one type and drop what the calls
          // return, so the outcome of opening or closing is not reported from here.
          window.open ? static_cast<void>(windows.OpenAppWindow(window.className))
                      : static_cast<void>(windows.CloseAppWindow(window.className));
        }},
    StepRow<step::ClockExit>{"clock", Where::kStep,
                             [](VerbLine& line) {
                               // The word is required although it is the only choice, so a bare
                               // `clock` is not accepted.
                               line.OneOf(line.Next("exit"), {"exit"});
                               return step::ClockExit{};
                             },
                             [](sim::Handset& handset, const step::ClockExit&) {
                               handset.Get<sim::ClockApplication>().Exit();
                             }},
    StepRow<step::Notifications>{
        "notifications", Where::kStep,
        [](VerbLine& line) {
          // The forms are `late SECONDS` and `lost`, each optionally followed by `times N`. Only
          // `late` reads a delay.
          step::Notifications notifications;
          notifications.lost = line.OneOf(line.Next("late or lost"), {"late", "lost"}) == 1;
          if (!notifications.lost) {
            const Token& delay = line.Next("delay in seconds");
            const std::uint64_t ms =
                line.Seconds(delay, delay.text, "delay", "seconds such as 1, 2.5 or 0.125");
            // A delay of zero would not be late. The upper limit is the full DWORD range,
            // 4294967295 ms, which is one more than `phone hang` allows and still survives the
            // cast.
            if (ms == 0 || ms > 0xFFFFFFFFu) {
              line.Error(delay, "a notification is 0.001 to 4294967.295 seconds late");
            }
            notifications.lateMs = static_cast<DWORD>(ms);
          }
          // Without `times` the count keeps the default of step::Notifications.
          if (!line.AtEnd()) {
            line.OneOf(line.Next("times"), {"times"});
            const Token& count = line.Next("count after times");
            notifications.times = line.Dword(count, "count");
            if (notifications.times == 0) line.Error(count, "times must be at least 1");
          }
          return notifications;
        },
        [](sim::Handset& handset, const step::Notifications& notifications) {
          // The delay is passed in both cases; for a lost notification it is just the default of
          // lateMs.
          handset.faults().Force(notifications.lost ? sim::Mishap::kDroppedNotification
                                                    : sim::Mishap::kLateNotification,
                                 notifications.times, notifications.lateMs);
        }},
    StepRow<step::End>{"end", Where::kStep, [](VerbLine&) { return step::End{}; },
                       [](sim::Handset&, const step::End&) {}},
};

// Taken from the table itself, so adding a row resizes kVerbs without a count to maintain.
constexpr std::size_t kVerbCount = std::tuple_size_v<decltype(kVerbTable)>;

// Tells the two kinds of row apart at compile time. With `if constexpr` it keeps code that uses
// where, apply or setupList from being compiled for a SetupRow, which has none of them.
template <typename Row>
struct IsStepRow : std::false_type {};
template <typename Action>
struct IsStepRow<StepRow<Action>> : std::true_type {};

// The row number is a template argument, so each row gets its own plain function whose address
// fits Verb::parseSetup. A step row's Action is returned and appended to its list; a setup row
// writes to the setup itself.
template <std::size_t I>
void ParseSetupAt(VerbLine& line) {
  const auto& row = std::get<I>(kVerbTable);
  if constexpr (IsStepRow<std::decay_t<decltype(row)>>::value) {
    (line.setup().*row.setupList).push_back(row.parse(line));
  } else {
    row.parse(line);
  }
}

// The row returns its own Action type, and the implicit conversion on return wraps it in
// StepAction. A new Action must therefore be convertible to StepAction.
template <std::size_t I>
StepAction ParseStepAt(VerbLine& line) {
  return std::get<I>(kVerbTable).parse(line);
}

// Turns a typed row into the uniform record the parser sees. A null function pointer marks a place
// where the verb may not stand.
template <std::size_t I>
constexpr Verb VerbAt() {
  using Row = std::decay_t<decltype(std::get<I>(kVerbTable))>;
  const auto& row = std::get<I>(kVerbTable);
  if constexpr (IsStepRow<Row>::value) {
    // `where` is tested as a value, so ParseSetupAt is compiled for kStep rows too, but their
    // pointer is null and their missing setupList is not touched.
    return {row.name, row.where, row.where == Where::kBoth ? &ParseSetupAt<I> : nullptr,
            &ParseStepAt<I>};
  } else {
    // A SetupRow has no `where` of its own; its type alone makes it kSetup.
    return {row.name, Where::kSetup, &ParseSetupAt<I>, nullptr};
  }
}

template <std::size_t... I>
constexpr std::array<Verb, kVerbCount> MakeVerbs(std::index_sequence<I...>) {
  // The pack expands in index order, so kVerbs[i] describes row i of the table and the order of
  // the rows is preserved.
  return {VerbAt<I>()...};
}

// A constant with static storage, so the span from Verbs and the pointers from FindVerb stay valid
// for the whole run.
constexpr std::array<Verb, kVerbCount> kVerbs = MakeVerbs(std::make_index_sequence<kVerbCount>());

// Guards ParseSetupAt, which uses setupList without a null check. A kBoth row that forgot its list
// would compile otherwise and go wrong only when a setup line was read.
template <std::size_t... I>
constexpr bool RowsAreSound(std::index_sequence<I...>) {
  // A step row says kStep or kBoth, and a kBoth row names its setup list.
  const auto sound = [](const auto& row) {
    if constexpr (IsStepRow<std::decay_t<decltype(row)>>::value) {
      return row.where == Where::kStep || (row.where == Where::kBoth && row.setupList != nullptr);
    } else {
      return true;
    }
  };
  return (sound(std::get<I>(kVerbTable)) && ...);
}
static_assert(RowsAreSound(std::make_index_sequence<kVerbCount>()),
              "a step row is kStep, or kBoth with the setup list its setup lines go to");

// Compares each pair once. FindVerb stops at the first match, so a second row with the same name
// could not be reached.
constexpr bool NamesAreUnique() {
  for (std::size_t i = 0; i < kVerbs.size(); ++i) {
    for (std::size_t j = i + 1; j < kVerbs.size(); ++j) {
      if (kVerbs[i].name == kVerbs[j].name) return false;
    }
  }
  return true;
}
static_assert(NamesAreUnique(), "two rows of the verb table have one name");

// Counts the rows whose type is the StepRow for this alternative. StepKind is applied first
// because an alternative of StepAction need not be the very type its row is written with. Setup
// rows add 0.
template <typename Action, std::size_t... I>
constexpr std::size_t RowsFor(std::index_sequence<I...>) {
  return (std::size_t{0} + ... +
          (std::is_same_v<std::decay_t<decltype(std::get<I>(kVerbTable))>,
                          StepRow<typename StepKind<Action>::type>>
               ? 1
               : 0));
}

// Left undefined on purpose: only the specialization below, which takes the alternatives out of a
// std::variant, can be used.
template <typename Action>
struct EveryStepHasOneRow;
template <typename... Actions>
struct EveryStepHasOneRow<std::variant<Actions...>> {
  // Exactly one, because std::get by type in ApplyStep does not compile when the tuple holds that
  // type twice or not at all. This check puts the reason into words.
  static constexpr bool value =
      ((RowsFor<Actions>(std::make_index_sequence<kVerbCount>()) == 1) && ...);
};
static_assert(EveryStepHasOneRow<StepAction>::value,
              "every alternative of StepAction needs exactly one row in the verb table");

}  // namespace

std::span<const Verb> Verbs() {
  return kVerbs;
}

// An exact, case-sensitive comparison; near misses are not matched here.
const Verb* FindVerb(std::string_view name) {
  for (const Verb& verb : kVerbs) {
    if (verb.name == name) {
      return &verb;
    }
  }
  return nullptr;
}

// std::visit picks the held alternative at run time, and the compiler has already tied each
// alternative to its row: a step::Key reaches the row StepRow<step::Key> and so the `key` verb's
// apply.
void ApplyStep(sim::Handset& handset, const StepAction& action) {
  std::visit(
      [&handset](const auto& step) {
        using Kind = typename StepKind<std::decay_t<decltype(step)>>::type;
        // Unboxed yields the Action that the row's apply takes by reference, so apply functions
        // need not know how StepAction stores it.
        std::get<StepRow<Kind>>(kVerbTable).apply(handset, Unboxed(step));
      },
      action);
}

}  // namespace morwick::tool
