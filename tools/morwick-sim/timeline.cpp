/*
 * Turns the trace of one simulated run into text: a timed line for each event worth telling, then
 * a summary for each program process. RenderTimeline builds a RunModel over the trace and asks
 * DescribeLine for the words of each line. DescribeLine looks them up in one of two tables,
 * platform calls or events, and an empty result drops the line from the timeline. Rows are
 * gathered before they are printed, since the column of names needs its width first. AppendSummary
 * then walks the same model to count wake-ups, polls, allocations and defects. Rows, notes and
 * summary pass through EscapeControls before they join the output.
 */
#include "morwick-sim/timeline.h"

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "morwick-sim/judge/trace_meaning.h"
#include "morwick-sim/program_tokens.h"
#include "morwick-sim/run_model.h"
#include "morwick-sim/trace_facts.h"
#include "morwick-sim/utf8.h"
#include "sim/trace_names.h"

namespace morwick::tool {

namespace {

using sim::Json;
using sim::TraceLine;

constexpr std::uint64_t kWaitTimeout = meaning::kWaitTimeoutResult;
constexpr std::uint64_t kWaitFailed = meaning::kWaitFailed;
// The poll length comes from trace_meaning.h and is not set here, so a change there also changes
// which waits the summary counts as polls.
constexpr std::uint64_t kPollMs = meaning::kWatcherPollMs;
// Caps the padding, not the text: a longer name is printed whole and pushes only its own row to
// the right, so one long name does not widen every row.
constexpr std::size_t kWidestWho = 48;

// `digits` is the least number of hex digits, filled with zeros on the left: Hex(0x1C5) gives
// 0x1C5 and Hex(0x1C5, 8) gives 0x000001C5. The largest 64-bit value takes 18 characters and the
// closing zero, which fits the buffer.
std::string Hex(std::uint64_t value, int digits = 0) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "0x%0*llX", digits, static_cast<unsigned long long>(value));
  return buffer;
}

// A text in quotes, as it stands; line breaks and other control characters are written as
// escapes so that each event keeps to one line.
std::string Quoted(const sim::TraceValue& value) {
  // A value that is no string, such as a null or a number, is shown without quotes, so the reader
  // can tell 5 from "5".
  if (!value.is_string()) return Shown(value);
  std::string out = "\"";
  for (char c : value.get<std::string_view>()) {
    // The cast comes first because char may be signed: a UTF-8 byte such as 0xC3 would then be
    // negative, pass the test for being below 0x20 and be written as an escape.
    auto u = static_cast<unsigned char>(c);
    if (c == '\r') {
      out += "\\r";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20 || u == 0x7F) {
      // Hex writes its own 0x, which substr(2) takes off again: byte 0x1B becomes 0x1B, then 1B,
      // and is written as \x1B.
      out += "\\x" + Hex(u, 2).substr(2);
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The number stays in the text even when the code has a name: 2 gives "error 2, file not found",
// while a code outside the table, such as 1234, gives just "error 1234".
std::string ErrorName(std::uint64_t error) {
  static const std::map<std::uint64_t, const char*> names = {
      {2, "file not found"},     {5, "access denied"},       {6, "invalid handle"},
      {8, "not enough memory"},  {31, "device not working"}, {87, "invalid parameter"},
      {122, "buffer too small"}, {183, "already exists"},    {288, "not the owner"},
      {1400, "no such window"},
  };
  auto it = names.find(error);
  return it == names.end() ? "error " + std::to_string(error)
                           : "error " + std::to_string(error) + ", " + it->second;
}

// " (error 2, file not found)" when the call set a last error other than success.
std::string ErrorPart(const TraceLine& line) {
  if (!line.error || *line.error == 0) return "";
  return " (" + ErrorName(*line.error) + ")";
}

// Builds root, key and value name from the first three arguments, the order that both registry
// calls in the table share. A root other than the two known ones is shown as hex, and one that is
// not a number is shown as the trace has it.
std::string RegistryPath(const TraceLine& line) {
  auto root = Unsigned(Arg(line, 0));
  std::string out = root == 0x80000002u   ? "HKLM"
                    : root == 0x80000001u ? "HKCU"
                    : root                ? Hex(*root)
                                          : Shown(Arg(line, 0));
  return out + "\\" + Shown(Arg(line, 1)) + "\\" + Shown(Arg(line, 2));
}

// The low four bits choose the buttons, the next four the icon, and whatever lies above is added
// as hex. For example 0x24 gives "Yes/No, question icon", and 0x40030 gives "OK, exclamation icon,
// 0x40000".
std::string MessageBoxFlags(std::uint64_t flags) {
  static const char* const buttons[] = {
      "OK", "OK/Cancel", "Abort/Retry/Ignore", "Yes/No/Cancel", "Yes/No", "Retry/Cancel"};
  static const char* const icons[] = {nullptr, "stop icon", "question icon", "exclamation icon",
                                      "information icon"};
  // The range check guards the array: it has six entries, so button values 6 to 15 are shown as
  // hex instead of being used as an index.
  std::string out = (flags & 0xF) < 6 ? buttons[flags & 0xF] : Hex(flags & 0xF);
  std::uint64_t icon = (flags >> 4) & 0xF;
  // Icon 0 means no icon and adds nothing. An icon value above 4 has no entry in the array and is
  // left out of the text.
  if (icon >= 1 && icon <= 4) out += std::string(", ") + icons[icon];
  if (std::uint64_t rest = flags & ~std::uint64_t{0xFF}) out += ", " + Hex(rest);
  return out;
}

// Only answers 1 and 2 have names; others, such as 6, appear as the plain value from the trace.
std::string AnswerName(const sim::TraceValue& answer) {
  if (answer == 1) return "OK";
  if (answer == 2) return "Cancel";
  return Shown(answer);
}

// The power manager's flag words, by the names a reader knows them by.
std::string PowerFlagsName(std::uint64_t flags) {
  // Exact combinations are looked up before single bits, because the usual words read better
  // whole: 0x02010000 gives "on, backlight on", and 0x00100000 gives "idle: screen off" where the
  // bit alone would give just "idle".
  static const std::map<std::uint64_t, const char*> whole = {
      {0x00100000, "idle: screen off"},
      {0x02010000, "on, backlight on"},
      {0x00200000, "suspend"},
      {0x00010000, "on"},
      {0x01000000, "user idle: backlight dimmed"},
  };
  if (auto it = whole.find(flags); it != whole.end()) return it->second;
  static const std::pair<std::uint64_t, const char*> bits[] = {{0x00010000, "on"},
                                                               {0x00100000, "idle"},
                                                               {0x00200000, "suspend"},
                                                               {0x01000000, "user idle"},
                                                               {0x02000000, "backlight on"}};
  std::string out;
  // Each bit that got a name is cleared from `rest`, so what remains is exactly the part without
  // words. For example 0x00010001 gives "on, 0x00000001".
  std::uint64_t rest = flags;
  for (const auto& [bit, name] : bits) {
    if ((flags & bit) == 0) continue;
    out += (out.empty() ? "" : ", ") + std::string(name);
    rest &= ~bit;
  }
  // The test for an empty text covers flags of 0, where no bit matches and nothing remains; the
  // result is then 0x00000000 and not an empty string.
  if (rest != 0 || out.empty()) out += (out.empty() ? "" : ", ") + Hex(rest, 8);
  return out;
}

// Words a request, where PowerFlagsName words a state that holds: 0x00100000 is "screen off" here
// and "idle: screen off" there. Other values fall back on the state's words.
std::string PowerRequestName(std::uint64_t flags) {
  switch (flags) {
    case 0x00100000:
      return "screen off";
    case 0x02010000:
      return "display and backlight on";
    case 0x00200000:
      return "suspend";
    default:
      return "power state " + PowerFlagsName(flags);
  }
}

// A message to the phone window: the keypad family, the key-lock notification and the
// screen-off hint by name, everything else by its numbers.
std::string PhoneMessageName(const TraceLine& line) {
  // A missing or unreadable number counts as 0, so a message with gaps in its fields still gets a
  // line.
  auto msg = Unsigned(Field(line, "msg")).value_or(0);
  auto wParam = Unsigned(Field(line, "wParam")).value_or(0);
  // A negative lParam is shown as the 32-bit word the window procedure receives.
  auto lParam = static_cast<std::uint32_t>(Signed(Field(line, "lParam")).value_or(0));
  // The key number sits in the high 16 bits of wParam: 0x00730000 would be shown as key 115. The
  // whole word follows in hex, so the low half is not lost.
  if (meaning::IsKeypadMessage(msg, wParam)) {
    return "keypad key " + std::to_string(wParam >> 16) + " (0x502 " + Hex(wParam, 8) + ")";
  }
  if (msg == 0x632 && wParam == 0x1C5) return "the key-lock notification (0x632 0x1C5)";
  if (msg == 0x4406) return "the screen-off hint (0x4406)";
  return "message " + Hex(msg) + " (wParam " + Hex(wParam) + ", lParam " + Hex(lParam) + ")";
}

// The state may be a number, a boolean or a word, and each form needs its own comparison because a
// JSON number does not equal a boolean. Values outside these are shown as they are.
std::string LedState(const sim::TraceValue& state) {
  if (state == 0 || state == false || state == "off") return "off";
  if (state == 1 || state == true || state == "on") return "on";
  if (state == 2 || state == "blink") return "blinking";
  return Shown(state);
}

// The fields of an event nobody gave words to, as "key value" pairs.
std::string FieldList(const TraceLine& line, std::initializer_list<std::string_view> skip = {}) {
  std::string out;
  // Only an object has keys to walk; any other kind of value yields an empty text, which callers
  // take as "no details to add".
  if (!line.fields.is_object()) return out;
  for (const auto& [key, value] : line.fields.items()) {
    // Callers skip a field they have already put into their own sentence, as the handset fault
    // does with `fault`, so that it is not said twice.
    if (std::find(skip.begin(), skip.end(), key) != skip.end()) continue;
    out += (out.empty() ? "" : ", ") + std::string(key) + " " +
           (value.is_string() ? Quoted(value) : Shown(value));
  }
  return out;
}

template <class Value>
std::string NamedHandle(const RunModel& facts, const Value& handle) {
  // A handle without a name comes back in the same form that Shown gives it; the comparison keeps
  // it from being printed twice, while a named one is followed by its value.
  std::string name = facts.HandleName(handle);
  return name == Shown(handle) ? name : name + " " + Shown(handle);
}

// What an entry of the two tables gets to work with. It holds references to the model and the
// line, so it must not outlive them; DescribeLine makes one for each lookup and drops it
// afterwards.
struct Words {
  const RunModel& facts;
  const TraceLine& line;
  std::size_t index;

  sim::TraceValue arg(std::size_t i) const { return Arg(line, i); }
  std::string handle(std::size_t i) const { return facts.HandleName(arg(i)); }
  // The name and the handle itself, for failures that a defect line names by handle.
  std::string namedHandle(std::size_t i) const { return NamedHandle(facts, arg(i)); }
  // A call that has not returned is not a failure. This test fits only calls whose zero result
  // means failure; the registry calls and RasHangUp return 0 on success, so their entries test the
  // result themselves.
  bool failed() const { return line.returned && !Truthy(line.ret); }
  std::string failure(const std::string& what) const { return what + ErrorPart(line); }
};

using Describe = std::function<std::optional<std::string>(const Words&)>;

// Words for creating an event or a mutex. `nameArg` is the position of the name argument, which
// differs between the two calls. A failure is told with or without a name, a success only for a
// named object, since unnamed ones are of no interest to the reader.
std::optional<std::string> NamedCreation(const Words& w, const char* kind, std::size_t nameArg,
                                         bool owned) {
  const sim::TraceValue& name = w.arg(nameArg);
  bool named = name.is_string() && !name.get<std::string_view>().empty();
  std::string object = std::string(kind) + (named ? " " + Shown(name) : "");
  if (w.failed()) return w.failure("cannot create " + (named ? object : "a " + std::string(kind)));
  if (!named || !w.line.returned) return std::nullopt;
  std::string handle = " (" + Shown(w.line.ret) + ")";
  // Creating a named object that exists already succeeds and sets the last error to "already
  // exists", so the error is read here on a successful call. Ownership is left out because Windows
  // ignores the initial-owner argument in that case.
  if (w.line.error == kAlreadyExists) return "opens existing " + object + handle;
  return "creates " + object + (owned ? ", owned" : "") + handle;
}

// For calls that matter only when they go wrong: success, and a call still under way, give no text
// and so no row.
std::optional<std::string> FailureOnly(const Words& w, const std::string& what) {
  if (!w.failed()) return std::nullopt;
  return w.failure(what);
}

// Platform calls that tell the story, each with its words. Calls not listed are noise; they
// still show when an injected fault failed them.
const std::map<std::string, Describe, std::less<>>& CallWords() {
  // Built at the first call and shared from then on, so entries must keep no state between lines.
  // An entry that returns nullopt hides its line, unless a fault was injected there.
  static const std::map<std::string, Describe, std::less<>> table = {
      {sim::call::CreateEventW, [](const Words& w) { return NamedCreation(w, "event", 3, false); }},
      {sim::call::CreateMutexW,
       [](const Words& w) { return NamedCreation(w, "mutex", 2, Truthy(w.arg(1))); }},
      {sim::call::EventModify,
       [](const Words& w) -> std::optional<std::string> {
         // EventModify carries set, reset and pulse in one call, told apart by a number: 1 pulses,
         // 2 resets and 3 sets. A missing number counts as 0 and falls to "modify".
         auto function = Unsigned(w.arg(1)).value_or(0);
         std::string verb = function == 3   ? "set"
                            : function == 1 ? "pulse"
                            : function == 2 ? "reset"
                                            : "modify";
         if (w.failed()) return w.failure("cannot " + verb + " " + w.namedHandle(0));
         // This verb has its own sentence because the line below builds the present tense by
         // adding an "s", which would give "modifys"; it also shows the function number, as the
         // verb alone says too little.
         if (verb == "modify") {
           return "modifies " + w.handle(0) + " with function " + Shown(w.arg(1));
         }
         return verb + "s " + w.handle(0);
       }},
      {sim::call::CloseHandle,
       [](const Words& w) { return FailureOnly(w, "cannot close " + w.namedHandle(0)); }},
      {sim::call::GetWindowLongW,
       [](const Words& w) -> std::optional<std::string> {
         // Other window values are of no interest. The index is compared as a signed number
         // because the index of the window procedure is negative.
         if (Signed(w.arg(1)) != kWindowProcIndex) return std::nullopt;
         if (w.failed()) return w.failure("cannot read the window procedure of " + Shown(w.arg(0)));
         return "reads the window procedure of " + Shown(w.arg(0)) + ": " + Shown(w.line.ret);
       }},
      {sim::call::SetWindowLongW,
       [](const Words& w) -> std::optional<std::string> {
         if (Signed(w.arg(1)) != kWindowProcIndex) return std::nullopt;
         std::string window = Shown(w.arg(0));
         // Installing and restoring are the same platform call, so the arguments alone do not tell
         // them apart; the model decides from the line's place in the trace.
         if (w.facts.RestoresProcedure(w.index)) {
           if (w.failed()) {
             return w.failure("cannot put the phone window's procedure back on " + window);
           }
           return "puts the phone window's procedure back on " + window;
         }
         if (w.failed()) return w.failure("cannot install its window procedure on " + window);
         return "installs its window procedure on " + window;
       }},
      {sim::call::FindWindowW,
       [](const Words& w) -> std::optional<std::string> {
         if (!Truthy(w.line.ret)) return std::nullopt;  // searches that find nothing repeat
         std::string out = "finds window " + Shown(w.line.ret) + " (class " + Quoted(w.arg(0));
         if (!w.arg(1).is_null()) out += ", title " + Quoted(w.arg(1));
         return out + ")";
       }},
      {sim::call::RegistrySetDWORD,
       [](const Words& w) {
         std::string what = RegistryPath(w.line) + " := " + Shown(w.arg(3));
         // Here 0 is success. A write that has not returned is told as a plain write, because
         // there is no result yet to call a failure.
         return w.line.ret == 0 || !w.line.returned ? what : w.failure("cannot write " + what);
       }},
      {sim::call::RegistryGetDWORD,
       [](const Words& w) -> std::optional<std::string> {
         // Reads that succeed are left out, and so is a read without a result; only a returned
         // error code makes a row.
         if (!w.line.returned || w.line.ret == 0) return std::nullopt;
         return w.failure("cannot read " + RegistryPath(w.line));
       }},
      {sim::call::SetSystemPowerState,
       [](const Words& w) {
         auto flags = Unsigned(w.arg(1)).value_or(0);
         std::string state = w.arg(0).is_null() ? "" : " " + Quoted(w.arg(0));
         return "asks for " + PowerRequestName(flags) + state + " (" + Hex(flags, 8) + ")";
       }},
      {sim::call::CreateThread,
       [](const Words& w) -> std::optional<std::string> {
         if (w.failed()) return w.failure("cannot start a thread");
         if (!w.line.returned) return "starts a thread";
         // The new thread's number comes from the model, not from this line. When it is found, the
         // row tells the start of the thread, which is why the thread's own start event can stay
         // silent.
         auto tid = w.facts.StartedThread(w.index);
         return (tid ? "starts thread " + std::to_string(*tid) : std::string("starts a thread")) +
                " (" + Shown(w.line.ret) + ")";
       }},
      {sim::call::CreateProcessW,
       [](const Words& w) {
         std::string what = Shown(w.arg(0));
         if (w.arg(1).is_string() && !w.arg(1).get<std::string_view>().empty()) {
           what += " " + Quoted(w.arg(1));
         }
         return w.failed() ? w.failure("cannot launch " + what) : "launches " + what;
       }},
      {sim::call::TerminateProcess,
       [](const Words& w) {
         std::string what = w.handle(0);
         return w.failed() ? w.failure("cannot terminate " + what)
                           : "terminates " + what + " with exit code " + Shown(w.arg(1));
       }},
      {sim::call::RasHangUp,
       [](const Words& w) {
         std::string what = "the dial-up connection " + Shown(w.arg(0));
         if (!w.line.returned || w.line.ret == 0) return "hangs up " + what;
         // RasHangUp returns its error code as the result, so the words come from the result and
         // not from the last error that the other failures use.
         auto code = Unsigned(w.line.ret);
         return "cannot hang up " + what + " (" + (code ? ErrorName(*code) : Shown(w.line.ret)) +
                ")";
       }},
      {sim::call::LocalAlloc,
       [](const Words& w) {
         return FailureOnly(w, "cannot allocate " + Shown(w.arg(1)) + " bytes");
       }},
      {sim::call::WaitForSingleObject,
       [](const Words& w) -> std::optional<std::string> {
         // A wait that times out or is signalled is normal and gets no row; timed-out polls show
         // up as counts in the summary instead.
         if (!w.line.returned || Unsigned(w.line.ret) != kWaitFailed) return std::nullopt;
         return w.failure("wait on " + w.namedHandle(0) + " fails");
       }},
      {sim::call::WaitForMultipleObjects,
       [](const Words& w) -> std::optional<std::string> {
         if (!w.line.returned || Unsigned(w.line.ret) != kWaitFailed) return std::nullopt;
         std::string names;
         if (w.arg(1).is_array()) {
           for (const auto& h : w.arg(1)) {
             names += (names.empty() ? "" : ", ") + NamedHandle(w.facts, h);
           }
         }
         return w.failure("wait on " + names + " fails");
       }},
      {sim::call::CreateMsgQueue,
       [](const Words& w) { return FailureOnly(w, "cannot create a message queue"); }},
      {sim::call::RequestPowerNotifications,
       [](const Words& w) { return FailureOnly(w, "cannot ask for power notifications"); }},
      {sim::call::MessageBoxW,
       [](const Words& w) { return FailureOnly(w, "cannot show a message box"); }},
      {sim::call::NLedSetDevice,
       [](const Words& w) { return FailureOnly(w, "cannot set the LED"); }},
      {sim::call::CreateFileW,
       [](const Words& w) { return FailureOnly(w, "cannot open " + Shown(w.arg(0))); }},
  };
  return table;
}

// Device and program events, each with its words. Events not listed show by name and fields.
const std::map<std::string, Describe, std::less<>>& EventWords() {
  // An entry that returns nullopt hides its event on purpose. Taking the entry out would not hide
  // it: DescribeLine would then show the event by its name and fields.
  static const std::map<std::string, Describe, std::less<>> table = {
      {sim::event::kProcessStart,
       [](const Words& w) {
         std::string out = "process starts: " + Shown(Field(w.line, "path"));
         const sim::TraceValue& cmdline = Field(w.line, "cmdline");
         if (cmdline.is_string() && !cmdline.get<std::string_view>().empty()) {
           out += ", command line " + Quoted(cmdline);
         }
         return out;
       }},
      {sim::event::kProcessExit,
       [](const Words& w) {
         std::string out = "process ends with exit code " + Shown(Field(w.line, "code"));
         // A missing count is taken as 0, and 0 adds nothing, so the row speaks of open handles
         // only when the trace reports some.
         auto open = Unsigned(Field(w.line, "openHandles")).value_or(0);
         if (open == 1) out += ", 1 handle still open (closed by the platform)";
         if (open > 1) {
           out += ", " + std::to_string(open) + " handles still open (closed by the platform)";
         }
         return out;
       }},
      {sim::event::kThreadStart,
       [](const Words& w) -> std::optional<std::string> {
         // The main thread comes with its process, a created one with its CreateThread line.
         if (w.facts.IsMainThread(w.line.pid, w.line.tid) ||
             w.facts.AnnouncedByCreateThread(w.index)) {
           return std::nullopt;
         }
         return "thread " + Shown(Field(w.line, "thread")) + " starts";
       }},
      {sim::event::kThreadExit,
       [](const Words& w) -> std::optional<std::string> {
         if (w.facts.IsMainThread(w.line.pid, w.line.tid)) return std::nullopt;
         return "thread ends with exit code " + Shown(Field(w.line, "code"));
       }},
      {sim::event::kMessageBox,
       [](const Words& w) {
         auto flags = Unsigned(Field(w.line, "flags")).value_or(0);
         return "shows message box " + Quoted(Field(w.line, "text")) + " (caption " +
                Quoted(Field(w.line, "caption")) + ", flags " + Hex(flags) + ": " +
                MessageBoxFlags(flags) + "), answer " + AnswerName(Field(w.line, "answer"));
       }},
      {sim::event::kMessageBoxClosed,
       [](const Words& w) {
         const sim::TraceValue& answer = Field(w.line, "answer");
         return std::string("message box closed") +
                (answer.is_null() ? "" : ": " + AnswerName(answer));
       }},
      {sim::event::kLed,
       [](const Words& w) {
         return "LED " + Shown(Field(w.line, "led")) + " " + LedState(Field(w.line, "state"));
       }},
      {sim::event::kPower,
       [](const Words& w) {
         auto flags = Unsigned(Field(w.line, "flags"));
         // Without numeric flags the state's own text is all there is to show; with them, the
         // words are followed by the raw value.
         if (!flags) return "power: " + Shown(Field(w.line, "state"));
         return "power: " + PowerFlagsName(*flags) + " (" + Hex(*flags, 8) + ")";
       }},
      {sim::event::kTimeoutsLoaded,
       [](const Words& w) {
         std::string out = "power manager now uses suspend time-outs AC " +
                           Shown(Field(w.line, "ac")) + " s, battery " +
                           Shown(Field(w.line, "batt")) + " s";
         // The staged time-outs, named only when the registry holds them.
         for (const auto& [field, words] :
              {std::pair{"acUserIdle", "dim AC"}, std::pair{"battUserIdle", "dim battery"},
               std::pair{"acSystemIdle", "display off AC"},
               std::pair{"battSystemIdle", "display off battery"}}) {
           const sim::TraceValue& seconds = Field(w.line, field);
           if (!seconds.is_null()) out += std::string(", ") + words + " " + Shown(seconds) + " s";
         }
         return out;
       }},
      {sim::event::kSuspend, [](const Words&) { return std::string("handset suspends"); }},
      {sim::event::kResume, [](const Words&) { return std::string("handset resumes"); }},
      {sim::event::kPhoneMessage,
       [](const Words& w) { return "phone application receives " + PhoneMessageName(w.line); }},
      // The scenario's step line already says what the user did.
      {sim::event::kPhonePost,
       [](const Words&) -> std::optional<std::string> { return std::nullopt; }},
      {sim::event::kPhoneDispatch,
       [](const Words& w) -> std::optional<std::string> {
         // A message the phone application's own procedure never saw was dropped on the way.
         if (!Field(w.line, "ownResult").is_null()) return std::nullopt;
         return PhoneMessageName(w.line) + " dropped";
       }},
      {sim::event::kWlanPower,
       [](const Words& w) {
         return std::string("wireless LAN powered ") + (Field(w.line, "on") == true ? "on" : "off");
       }},
      {sim::event::kDialupHangUp, [](const Words&) { return std::string("dial-up link hung up"); }},
      {sim::event::kHandlesClosed,
       [](const Words& w) {
         std::string out = "what its code made in process " + Shown(Field(w.line, "by")) +
                           " closes with that process:";
         for (const auto& handle : Field(w.line, "handles")) out += " " + Shown(handle);
         return out;
       }},
      {sim::event::kWlanRadio,
       [](const Words& w) {
         return std::string("wireless LAN radio ") + (Field(w.line, "on") == true ? "on" : "off") +
                " (state value in the registry)";
       }},
      // The scenario's step line already says these; the energy estimate reads them.
      {sim::event::kDialup,
       [](const Words&) -> std::optional<std::string> { return std::nullopt; }},
      {sim::event::kTraffic,
       [](const Words&) -> std::optional<std::string> { return std::nullopt; }},
      {sim::event::kKeyLock,
       [](const Words&) -> std::optional<std::string> { return std::nullopt; }},
      {sim::event::kClock,
       [](const Words& w) {
         return std::string("clock application ") +
                (Field(w.line, "shown") == true ? "appears" : "ends");
       }},
      {sim::event::kDefect,
       [](const Words& w) {
         std::string out = "DEFECT: " + Shown(Field(w.line, "what"));
         const sim::TraceValue& call = Field(w.line, "call");
         if (call.is_string() && !call.get<std::string_view>().empty()) {
           out += " (in " + Shown(call) + ")";
         }
         return out;
       }},
      {sim::event::kStep,
       [](const Words& w) { return "── scenario: " + Shown(Field(w.line, "text")); }},
      {sim::event::kStepIgnored,
       [](const Words& w) {
         std::string out = "── scenario step not taken: " + Shown(Field(w.line, "step"));
         const sim::TraceValue& reason = Field(w.line, "reason");
         return reason.is_null() ? out : out + " (" + Shown(reason) + ")";
       }},
      {sim::event::kQueueFull,
       [](const Words& w) {
         // The details are put in brackets only when there are some, so an event without fields
         // does not end in an empty pair.
         std::string fields = FieldList(w.line);
         return "message queue full: a message is lost" +
                (fields.empty() ? "" : " (" + fields + ")");
       }},
      {sim::event::kHandsetFault,
       [](const Words& w) {
         std::string fields = FieldList(w.line, {"fault"});
         return "handset fault: " + Shown(Field(w.line, "fault")) +
                (fields.empty() ? "" : " (" + fields + ")");
       }},
      {sim::event::kRunLimit,
       [](const Words& w) {
         return "run stopped: still busy " +
                FormatTime(Unsigned(Field(w.line, "afterMs")).value_or(0)) + " after the last step";
       }},
      {sim::event::kRunEnd, [](const Words&) { return std::string("run ends"); }},
      {sim::event::kWindow,
       [](const Words& w) {
         std::string out = "window " + Shown(Field(w.line, "window")) +
                           (Field(w.line, "open") == true ? " opens" : " closes") + " (class " +
                           Quoted(Field(w.line, "class"));
         if (!Field(w.line, "title").is_null()) out += ", title " + Quoted(Field(w.line, "title"));
         return out + ")";
       }},
  };
  return table;
}

// These lines stand for the scenario and not for a process, so RenderTimeline leaves their column
// of names empty and prints the text straight after the time.
bool IsScenarioLine(const TraceLine& line) {
  return IsEvent(line, sim::event::kStep) || IsEvent(line, sim::event::kStepIgnored);
}

// Counts UTF-8 characters instead of bytes by passing over continuation bytes, those of the form
// 10xxxxxx. A two-byte letter thus counts as one column, where size() would give two and shift the
// padding.
std::size_t DisplayWidth(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Tells which calls count as wake-ups: those that could put the thread to sleep and have come
// back. A call still waiting at the end of the run has woken nobody and is not counted.
bool IsBlockingCall(const TraceLine& line) {
  if (!line.isCall || !line.returned) return false;
  // A zero time-out never blocks: such a call is a look, not a wake-up.
  if (line.name == sim::call::WaitForSingleObject || line.name == sim::call::Sleep) {
    // The time-out is the first argument of Sleep and the second of WaitForSingleObject; the calls
    // below carry it at yet other positions.
    return Arg(line, line.name == sim::call::Sleep ? 0 : 1) != 0;
  }
  if (line.name == sim::call::WaitForMultipleObjects) return Arg(line, 3) != 0;
  if (line.name == sim::call::ReadMsgQueue) return Arg(line, 4) != 0;
  return line.name == sim::call::MessageBoxW;
}

// Length in milliseconds of the time two episodes share. From 100 to 500 and from 300 to 900 gives
// 200. Episodes that only touch or lie apart give 0, and the comparison keeps the unsigned
// subtraction from wrapping round.
std::uint64_t Overlap(const Episode& a, const Episode& b) {
  std::uint64_t begin = std::max(a.begin, b.begin);
  std::uint64_t end = std::min(a.end, b.end);
  return end > begin ? end - begin : 0;
}

std::string Count(std::size_t n, const char* thing) {
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

std::string EpisodeText(const Episode& period) {
  return "from " + FormatTime(period.begin) + " to " + FormatTime(period.end) + " (" +
         period.endedBy + ")";
}

// What the summary counts of one program process, gathered in one pass over the trace.
struct ProcessCounts {
  std::size_t allocations = 0;
  // Holds positions in the trace and not times, because the summary later asks the model about the
  // thread, the return time and the next line of each call.
  std::vector<std::size_t> blocking;        // its blocking calls, in trace order
  std::vector<std::uint64_t> pollTimeouts;  // return times of its 1 s polls that timed out
  std::vector<const Episode*> locks;        // its key locks, in the order they began
};

// The moments [begin, end] of a set of locks, merged, for a binary search.
std::vector<std::pair<std::uint64_t, std::uint64_t>> MergedSpans(
    const std::vector<const Episode*>& locks) {
  // Sorting by begin lets one pass merge the spans, as only the last merged span can still reach
  // the next one. Spans that touch are joined too: 100-200, 150-180, 200-300 and 400-500 become
  // 100-300 and 400-500.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;
  spans.reserve(locks.size());
  for (const Episode* lock : locks) spans.emplace_back(lock->begin, lock->end);
  std::sort(spans.begin(), spans.end());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> merged;
  for (const auto& span : spans) {
    if (!merged.empty() && span.first <= merged.back().second) {
      // The larger end is kept because a span may lie wholly inside the one before: after 100-200,
      // the span 150-180 must not shorten it to 180.
      merged.back().second = std::max(merged.back().second, span.second);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// Needs the sorted, separate spans that MergedSpans returns, since it looks at a single candidate:
// the last span that begins at or before t. With 100-300 and 400-500, t = 300 is inside, as ends
// count, while 350 and 50 are not.
bool InSpans(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& spans, std::uint64_t t) {
  auto after = std::upper_bound(spans.begin(), spans.end(), t,
                                [](std::uint64_t v, const auto& span) { return v < span.first; });
  return after != spans.begin() && t <= std::prev(after)->second;
}

void AppendSummary(const RunModel& facts, std::string& out) {
  const auto& lines = facts.lines();
  std::map<std::uint32_t, ProcessCounts> counts;
  for (const auto& [pid, process] : facts.processes()) {
    // Making the entries up front fixes which processes are counted: the pass below looks a
    // process up and skips it when it has no entry, so the phone application's own calls do not
    // reach the counts.
    if (process.program) counts[pid];
  }
  std::size_t defects = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const auto& line = lines[i];
    // Counted before the process filter, so the total at the end covers defects of the whole run
    // and not only those of program processes.
    if (IsEvent(line, sim::event::kDefect)) ++defects;
    auto it = counts.find(line.pid);
    if (it == counts.end()) continue;
    ProcessCounts& process = it->second;
    if (IsCall(line, sim::call::LocalAlloc) && line.returned && Truthy(line.ret)) {
      ++process.allocations;
    }
    if (IsBlockingCall(line)) process.blocking.push_back(i);
    // A poll is a wait with exactly the watcher's time-out that ran out. One ended by a signal is
    // no poll, though it still counts as a blocking call above.
    if (IsCall(line, sim::call::WaitForSingleObject) && line.returned &&
        Unsigned(Arg(line, 1)) == kPollMs && line.ret == kWaitTimeout) {
      process.pollTimeouts.push_back(facts.ReturnTime(i));
    }
  }
  for (const auto& lock : facts.Episodes(EpisodeKind::kKeyLock)) {
    auto it = counts.find(lock.pid);
    // Keeps a pointer into the model's list of episodes, so that list must stay in place until the
    // summary is written.
    if (it != counts.end()) it->second.locks.push_back(&lock);
  }
  out += "\n── summary\n";
  for (const auto& [pid, process] : facts.processes()) {
    if (!process.program) continue;
    ProcessCounts& mine = counts[pid];
    out += facts.ProcessLabel(pid) + ": " + process.path;
    if (!process.cmdline.empty()) out += " " + process.cmdline;
    out += "\n";
    // An exit time means the process ended. Without one it was still running, and the handle count
    // is given only if the trace recorded it; a missing exit code is shown as a question mark.
    if (process.exitTime) {
      auto open = process.openHandles.value_or(0);
      out += "  exit code " + (process.exitCode ? std::to_string(*process.exitCode) : "?") +
             " at " + FormatTime(*process.exitTime) + ", " + Count(open, "handle") +
             " open at exit\n";
    } else if (process.openHandles) {
      out += "  still running at the end of the run, " + Count(*process.openHandles, "handle") +
             " open\n";
    } else {
      out += "  still running at the end of the run\n";
    }
    out += "  heap allocations: " + std::to_string(mine.allocations) + "\n";
    out += "  wake-ups: " + std::to_string(mine.blocking.size()) + "\n";

    const auto& locks = mine.locks;
    // The lock path may look again (20 ms pauses) before it has a stop event of its own, while
    // an earlier watcher ends: those wake-ups are the lock's polls, not wake-ups while unlocked.
    // They are the blocking calls of its notification on the phone thread: back to the line
    // there that is not this process's code (the delivery of the notification before).
    std::unordered_map<std::size_t, std::size_t> lookOfLock;  // line -> index into locks
    for (std::size_t n = 0; n < locks.size(); ++n) {
      // Walks back from the line before the lock began, passing over other threads. The first line
      // of this thread that belongs to another process, or is no call, ends the walk.
      for (std::size_t i = locks[n]->beginLine; i-- > 0;) {
        if (lines[i].tid != locks[n]->tid) continue;
        if (lines[i].pid != pid || !lines[i].isCall) break;
        // A call reached from two locks ends up with the later one, because the assignment
        // replaces the earlier entry; each call is thus counted for one lock only.
        if (IsBlockingCall(lines[i])) lookOfLock[i] = n;
      }
    }
    std::vector<std::size_t> looks(locks.size(), 0);
    for (const auto& look : lookOfLock) ++looks[look.second];
    const auto lockSpans = MergedSpans(locks);
    for (const auto& residency : facts.Episodes(EpisodeKind::kResidency)) {
      if (residency.pid != pid) continue;
      std::uint64_t lockedMs = 0;
      for (const Episode* lock : locks) lockedMs += Overlap(residency, *lock);
      // The rate below is measured over this remainder and not over the whole residency, since
      // wake-ups during a lock are reported with that lock.
      std::uint64_t unlockedMs = residency.end - residency.begin - lockedMs;
      std::size_t count = 0;
      for (std::size_t i : mine.blocking) {
        std::uint64_t back = facts.ReturnTime(i);
        // Wake-ups at the residency's first millisecond belong to it only once its wait began.
        if (back < residency.begin || (back == residency.begin && i < residency.beginLine)) {
          continue;
        }
        // The end of a residency is not part of it: a wake-up at that very moment is left out.
        // Calls already assigned to a lock as its looks are left out too, as they are added to
        // that lock's polls below.
        if (back >= residency.end || lookOfLock.count(i)) continue;
        // A wake-up at the very moment of the unlock is the unlock's own (the stop event), and
        // a wake watcher winding down after its unlock is still the lock's.
        if (!InSpans(lockSpans, back) &&
            !facts.FinishingAfterUnlock(lines[i].tid, facts.NextOfThread(i).value_or(i))) {
          ++count;
        }
      }
      out += "  resident " + EpisodeText(residency) + ": " + Count(count, "wake-up") +
             " while unlocked in " + FormatTime(unlockedMs);
      // A residency spent wholly under locks has no unlocked time, so the division for the hourly
      // rate is skipped. Otherwise 6 wake-ups in 7200000 ms give 6 * 3600000 / 7200000, shown as
      // 3.0 per hour.
      if (unlockedMs == 0) {
        out += "\n";
      } else {
        char rate[32];
        std::snprintf(rate, sizeof rate, "%.1f",
                      static_cast<double>(count) * 3600000.0 / static_cast<double>(unlockedMs));
        out += std::string(", ") + rate + " per hour\n";
      }
    }
    // The binary searches below need rising times, but the list was filled in trace order, and a
    // call that stands later in the trace may return earlier.
    std::sort(mine.pollTimeouts.begin(), mine.pollTimeouts.end());
    for (std::size_t n = 0; n < locks.size(); ++n) {
      const auto& polls = mine.pollTimeouts;
      // Both ends of the lock count. With polls that timed out at 9000, 11000, 12000 and 13000 ms
      // and a lock from 10000 to 13000, the range holds three; two looks before the lock began
      // would make it "5 polls".
      auto from = std::lower_bound(polls.begin(), polls.end(), locks[n]->begin);
      auto to = std::upper_bound(polls.begin(), polls.end(), locks[n]->end);
      std::size_t count = looks[n] + static_cast<std::size_t>(to - from);
      out += "  lock " + std::to_string(n + 1) + " " + EpisodeText(*locks[n]) + ": " +
             Count(count, "poll") + "\n";
    }
  }
  out += "defects: " + std::to_string(defects) + "\n";
}

}  // namespace

// Minutes, seconds and milliseconds with no hours, so the minutes simply grow past 59: 3723045 ms
// gives 62:03.045. Two digits are the least for the minutes, not the most.
std::string FormatTime(std::uint64_t ms) {
  char buffer[40];
  std::snprintf(
      buffer, sizeof buffer, "%02llu:%02llu.%03llu", static_cast<unsigned long long>(ms / 60000),
      static_cast<unsigned long long>(ms / 1000 % 60), static_cast<unsigned long long>(ms % 1000));
  return buffer;
}

// Returns nullopt for a line that should not be shown. The text is not yet escaped for a terminal,
// so a caller that prints it must do that, as RenderTimeline does.
std::optional<std::string> DescribeLine(const RunModel& facts, std::size_t index) {
  const TraceLine& line = facts.lines().at(index);
  Words words{facts, line, index};
  const auto& table = line.isCall ? CallWords() : EventWords();
  auto it = table.find(line.name);
  std::optional<std::string> text;
  if (it != table.end()) {
    text = it->second(words);
  } else if (!line.isCall) {
    std::string fields = FieldList(line);
    text = line.name + (fields.empty() ? "" : " (" + fields + ")");
  }
  // Comes after the lookup so that an injected fault is always visible: a line that the table
  // hides or does not know gets a plain "fails" text here, and one that already has words just
  // gets the mark added.
  if (InjectedFault(line)) {
    if (!text) text = line.name + " fails" + ErrorPart(line);
    *text += " (injected fault)";
  }
  return text;
}

namespace {

// The program ignores the tokens of its command line that it does not know, without a word:
// the timeline says at its start which ones each start of the program will ignore.
void AppendIgnoredTokens(const sim::TraceLines& lines, std::string& out) {
  for (const auto& line : lines) {
    if (!IsEvent(line, sim::event::kProcessStart)) continue;
    const sim::TraceValue& path = Field(line, "path");
    const sim::TraceValue& cmdline = Field(line, "cmdline");
    // Both fields must be strings before they are read as text, and other programs are passed
    // over, because the list of known tokens applies only to this program's own command line.
    if (!path.is_string() || !cmdline.is_string() || !meaning::IsProgramPath(path)) {
      continue;
    }
    for (const auto& ignored : IgnoredProgramTokens(cmdline.get<std::string_view>())) {
      // The line break is added outside EscapeControls, as it has to stay a real one, while breaks
      // inside the path or the token must not start a new line.
      out += EscapeControls("── note: " + Shown(path) + " started at " + FormatTime(line.t) +
                            " ignores \"" + ignored.token +
                            "\" on its command line, a token it does not know" + ignored.hint) +
             "\n";
    }
  }
}

// Every line of the text with its control characters escaped, the line breaks kept.
std::string EscapeEachLine(std::string_view text) {
  std::string out;
  std::size_t at = 0;
  while (at < text.size()) {
    // When no further line break is found, find returns the largest possible value and min turns
    // it into the end of the text, so a last line without a break is handled like the others.
    const std::size_t end = std::min(text.find('\n', at), text.size());
    out += EscapeControls(text.substr(at, end - at));
    // A break is written only where the text had one: "ab\ncd" ends without a break, and a text
    // that ends in one does not gain a second.
    if (end < text.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace

std::string RenderTimeline(const sim::TraceLines& lines) {
  RunModel facts(lines);
  struct Row {
    std::uint64_t t;
    std::string who;
    std::string what;
  };
  // Rows are kept until the whole trace has been read, because the widest name may come last and
  // the padding of the first row depends on it.
  std::vector<Row> rows;
  std::size_t width = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto what = DescribeLine(facts, i);
    if (!what) continue;
    // Texts from the scenario and the program reach the terminal escaped.
    Row row{lines[i].t,
            IsScenarioLine(lines[i]) ? std::string() : EscapeControls(facts.Who(lines[i])),
            EscapeControls(*what)};
    // The width is measured on the escaped name, the form that is printed; measuring the raw one
    // would put the columns out of line when a name holds control characters.
    width = std::max(width, std::min(DisplayWidth(row.who), kWidestWho));
    rows.push_back(std::move(row));
  }
  std::string out;
  AppendIgnoredTokens(lines, out);
  for (const auto& row : rows) {
    out += FormatTime(row.t) + "  ";
    if (!row.who.empty()) {
      out += row.who;
      // The comparison keeps the unsigned subtraction from wrapping round when a name is wider
      // than the cap. With a width of 12, a name of 9 columns gets 3 spaces and a name of 60 gets
      // none; two more spaces follow in both cases.
      out.append(width > DisplayWidth(row.who) ? width - DisplayWidth(row.who) : 0, ' ');
      out += "  ";
    }
    out += row.what + "\n";
  }
  std::string summary;
  AppendSummary(facts, summary);
  // The summary holds paths and command lines from the trace, so it is escaped too, but line by
  // line, since escaping it in one piece would also take its own line breaks.
  out += EscapeEachLine(summary);
  return out;
}

}  // namespace morwick::tool
