/*
 * Turns the JSON text of a power profile into whole numbers in a PowerProfile. Reader parses the
 * complete text into a tree of Values, each with its position; ReadGroup then walks that tree
 * against the table in Layout, and Convert checks and scales the numbers. The first fault found
 * throws ProfileError from whichever step meets it, so a caller gets either a full profile or
 * none. The built-in profile takes the same path as a file and is parsed once, on first use.
 */
#include "morwick-sim/power_profile.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <tuple>
#include <unordered_set>
#include <vector>

#include "morwick-sim/input_file.h"
#include "morwick-sim/utf8.h"

namespace morwick::tool {

namespace {

// A JSON reader that remembers where each value began, so that every complaint about the
// profile points at its line and column. The profile is small; this is all it needs.
struct Pos {
  int line = 1;
  int column = 1;
};

// One node of the parsed tree. Only the members that belong to `kind` are filled; the others keep
// their defaults, so `kind` must be checked before `number`, `text` or `items` is read.
struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object } kind = Kind::Null;
  Pos pos;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<Value> items;
  // An object's members, in order: keys and values side by side (a pair could not hold a
  // Value while the type is still being defined).
  std::vector<std::string> keys;
  std::vector<Value> values;
  // Where each key's opening quote stands, at the same index as in `keys` and `values`; the three
  // grow together. An unknown key is reported here rather than at its value.
  std::vector<Pos> keyPos;
};

// The phrases are worded to follow "not" in a message, as in "led_mA must be a number, not a
// text".
const char* KindName(Value::Kind kind) {
  switch (kind) {
    case Value::Kind::Null:
      return "null";
    case Value::Kind::Bool:
      return "true or false";
    case Value::Kind::Number:
      return "a number";
    case Value::Kind::String:
      return "a text";
    case Value::Kind::Array:
      return "an array";
    case Value::Kind::Object:
      return "an object";
  }
  return "a value";
}

// A recursive-descent parser over one cursor: `at_` is the byte offset and `pos_` the line and
// column shown for it, moved together by Advance(). It holds views only, so the text and the file
// name must outlive it.
class Reader {
 public:
  Reader(std::string_view text, std::string_view fileName) : text_(text), fileName_(fileName) {}

  // Parses the text from start to end, and is called once per Reader, since nothing rewinds the
  // cursor. UTF-8 is checked before any parsing because Advance() counts characters by their lead
  // bytes.
  Value Document() {
    // JSON is UTF-8 text; a byte that is not is pointed at like any other fault.
    std::size_t bad = FindInvalidUtf8(text_);
    // The cursor is walked to the bad byte only to work out its line and column; Fail() throws, so
    // parsing never goes on from there.
    if (bad != std::string_view::npos) {
      while (at_ < bad) Advance();
      Fail(Here(), "not UTF-8 text");
    }
    // A byte-order mark at the very start, as some editors write, is passed over; columns
    // still count from the first character after it.
    if (text_.starts_with("\xEF\xBB\xBF")) at_ = 3;
    SkipSpace();
    Value value = Parse(0);
    SkipSpace();
    if (at_ < text_.size()) Fail(Here(), "text after the profile's closing brace");
    return value;
  }

  // Public, so that the checks made after parsing can point at positions kept in the tree. A
  // message reads like "my.json:3:14: wifi.awake_mA must not be negative".
  [[noreturn]] void Fail(Pos pos, const std::string& message) const {
    throw ProfileError(std::string(fileName_) + ":" + std::to_string(pos.line) + ":" +
                       std::to_string(pos.column) + ": " + message);
  }

 private:
  // The document itself is at depth 0 and each array or object adds one, so a value at depth 32 is
  // read and one at depth 33 refused. This bounds the recursion of Parse() whatever the input.
  static constexpr int kMaxDepth = 32;

  Pos Here() const { return pos_; }
  bool AtEnd() const { return at_ >= text_.size(); }
  char Peek() const { return text_[at_]; }
  // Must not be called at the end of the text, as the byte is read unchecked; the same holds for
  // Peek(). For "µA", three bytes long, the column rises by two: the second byte of "µ" has the
  // form 10xxxxxx and is not counted.
  void Advance() {
    unsigned char c = static_cast<unsigned char>(text_[at_++]);
    if (c == '\n') {
      ++pos_.line;
      pos_.column = 1;
    } else if ((c & 0xC0) != 0x80) {
      ++pos_.column;  // columns count characters, not the bytes of one
    }
  }
  void SkipSpace() {
    while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) {
      Advance();
    }
  }
  void Expect(char c, const char* what) {
    SkipSpace();
    if (AtEnd() || Peek() != c) Fail(Here(), std::string("expected ") + what);
    Advance();
  }

  // Chooses the kind of value by its first character and leaves the cursor just behind the value,
  // so the caller checks what follows.
  Value Parse(int depth) {
    if (depth > kMaxDepth) Fail(Here(), "nested too deeply");
    SkipSpace();
    if (AtEnd()) Fail(Here(), "the profile ends where a value should be");
    Value value;
    value.pos = Here();
    char c = Peek();
    if (c == '{') {
      value.kind = Value::Kind::Object;
      Advance();
      SkipSpace();
      // The empty object is settled before the loop, which insists on a key each time round. That
      // is also why {"a": 1,} is refused: after the comma a key must come.
      if (!AtEnd() && Peek() == '}') {
        Advance();
        return value;
      }
      // Keys seen so far, hashed, so that an object of many keys is read in linear time.
      std::unordered_set<std::string> known;
      for (;;) {
        SkipSpace();
        Pos keyPos = Here();
        if (AtEnd() || Peek() != '"') Fail(Here(), "expected a key in double quotes");
        std::string key = String();
        // Names are compared after String() has resolved the simple escapes, so "a\/b" and "a/b"
        // count as the same key. The set keeps its own copy, which lets `key` be moved into the
        // tree below.
        if (!known.insert(key).second) Fail(keyPos, "key \"" + key + "\" given twice");
        Expect(':', "':' after the key");
        Value member = Parse(depth + 1);
        value.keys.push_back(std::move(key));
        value.values.push_back(std::move(member));
        value.keyPos.push_back(keyPos);
        SkipSpace();
        if (!AtEnd() && Peek() == ',') {
          Advance();
          continue;
        }
        Expect('}', "',' or '}'");
        return value;
      }
    }
    if (c == '[') {
      value.kind = Value::Kind::Array;
      Advance();
      SkipSpace();
      if (!AtEnd() && Peek() == ']') {
        Advance();
        return value;
      }
      for (;;) {
        value.items.push_back(Parse(depth + 1));
        SkipSpace();
        if (!AtEnd() && Peek() == ',') {
          Advance();
          continue;
        }
        Expect(']', "',' or ']'");
        return value;
      }
    }
    if (c == '"') {
      value.kind = Value::Kind::String;
      value.text = String();
      return value;
    }
    if (c == '-' || (c >= '0' && c <= '9')) {
      value.kind = Value::Kind::Number;
      value.number = Number();
      return value;
    }
    for (auto [word, kind, truth] : {std::tuple{"true", Value::Kind::Bool, true},
                                     std::tuple{"false", Value::Kind::Bool, false},
                                     std::tuple{"null", Value::Kind::Null, false}}) {
      std::string_view w(word);
      // Only the start is compared: "trueish" passes here as true, and the caller then fails on
      // "ish", where it wants a comma, a closing bracket or the end. Near the end of the text
      // substr() gives a shorter piece, which simply does not match.
      if (text_.substr(at_, w.size()) == w) {
        for (std::size_t i = 0; i < w.size(); ++i) Advance();
        value.kind = kind;
        value.boolean = truth;
        return value;
      }
    }
    Fail(Here(), "expected a value (an object, a number, a text, true, false or null)");
  }

  // Expects the cursor on the opening quote and leaves it behind the closing one. A text that is
  // never closed is reported at its opening quote, since the end of the file would not show which
  // text it was.
  std::string String() {
    Pos start = Here();
    Advance();  // the opening quote
    std::string out;
    for (;;) {
      if (AtEnd()) Fail(start, "text not closed by a double quote");
      // Taken as unsigned because, where char is signed, the bytes of a non-ASCII character are
      // negative and would be refused as control characters below.
      unsigned char c = static_cast<unsigned char>(Peek());
      if (c == '"') {
        Advance();
        return out;
      }
      if (c < 0x20) Fail(Here(), "control character inside a text");
      if (c == '\\') {
        Pos escape = Here();
        Advance();
        if (AtEnd()) Fail(start, "text not closed by a double quote");
        char e = Peek();
        Advance();
        switch (e) {
          case '"':
          case '\\':
          case '/':
            out += e;
            break;
          case 'b':
            out += '\b';
            break;
          case 'f':
            out += '\f';
            break;
          case 'n':
            out += '\n';
            break;
          case 'r':
            out += '\r';
            break;
          case 't':
            out += '\t';
            break;
          case 'u': {
            // Kept as written: no key needs one, and "about" is only shown.
            if (at_ + 4 > text_.size()) Fail(escape, "\\u needs four hexadecimal digits");
            std::string digits(text_.substr(at_, 4));
            for (char d : digits) {
              if (!std::isxdigit(static_cast<unsigned char>(d))) {
                Fail(escape, "\\u needs four hexadecimal digits");
              }
            }
            for (int i = 0; i < 4; ++i) Advance();
            out += "\\u" + digits;
            break;
          }
          default:
            Fail(escape, std::string("unknown escape \\") + e);
        }
        continue;
      }
      out += static_cast<char>(c);
      Advance();
    }
  }

  // Checks the JSON form by hand before converting, since from_chars is both looser and silent
  // about where it stops: it would take "01", or read "1." without complaint. Faults are reported
  // at the number's first character.
  double Number() {
    Pos start = Here();
    std::size_t from = at_;
    auto digits = [this] {
      std::size_t n = 0;
      while (!AtEnd() && Peek() >= '0' && Peek() <= '9') {
        Advance();
        ++n;
      }
      return n;
    };
    if (Peek() == '-') Advance();
    std::size_t intStart = at_;
    if (digits() == 0) Fail(start, "a number needs digits");
    // Counted from behind the sign, so "-01" is refused like "01", while "0" and "0.5" have a
    // single digit here and pass.
    if (at_ - intStart > 1 && text_[intStart] == '0') Fail(start, "a number has no leading zero");
    if (!AtEnd() && Peek() == '.') {
      Advance();
      if (digits() == 0) Fail(start, "digits must follow the decimal point");
    }
    if (!AtEnd() && (Peek() == 'e' || Peek() == 'E')) {
      Advance();
      if (!AtEnd() && (Peek() == '+' || Peek() == '-')) Advance();
      if (digits() == 0) Fail(start, "digits must follow the exponent");
    }
    double value = 0;
    // The range starts at `from`, sign included. A well-formed number can still be too large for a
    // double, such as 1e999, and is refused here.
    auto result = std::from_chars(text_.data() + from, text_.data() + at_, value);
    if (result.ec != std::errc() || !std::isfinite(value)) Fail(start, "number out of range");
    return value;
  }

  std::string_view text_;
  std::string_view fileName_;
  std::size_t at_ = 0;
  Pos pos_;
};

// What each key holds: a current in mA (stored in µA), a charge per packet in mAs (stored in
// µA·ms), or a capacity in mAh (stored in µAh).
enum class Unit { MilliAmps, MilliAmpSeconds, MilliAmpHours };

// One row of the table: a key, its unit and the member it fills. Through the pointer to member,
// ReadGroup stores any key without code of its own for it.
struct Field {
  const char* key;
  Unit unit;
  std::uint64_t PowerProfile::*slot;
};

struct Group {
  const char* key;  // nullptr: the top level
  std::vector<Field> fields;
};

// The top level must stay first, because ParsePowerProfile starts from front(). Every key listed
// is required, so a row added here makes profiles without that key fail, the built-in one
// included.
const std::vector<Group>& Layout() {
  static const std::vector<Group> layout = {
      {nullptr,
       {{"battery_mAh", Unit::MilliAmpHours, &PowerProfile::batteryUAh},
        {"clock_mA", Unit::MilliAmps, &PowerProfile::clockUA},
        {"led_mA", Unit::MilliAmps, &PowerProfile::ledUA}}},
      {"system",
       {{"awake_mA", Unit::MilliAmps, &PowerProfile::systemAwakeUA},
        {"suspended_mA", Unit::MilliAmps, &PowerProfile::systemSuspendedUA}}},
      {"display",
       {{"backlight_mA", Unit::MilliAmps, &PowerProfile::displayBacklightUA},
        {"dimmed_mA", Unit::MilliAmps, &PowerProfile::displayDimmedUA}}},
      {"wifi",
       {{"awake_mA", Unit::MilliAmps, &PowerProfile::wifiAwakeUA},
        {"suspended_mA", Unit::MilliAmps, &PowerProfile::wifiSuspendedUA},
        {"packet_mAs", Unit::MilliAmpSeconds, &PowerProfile::wifiPacketUAms}}},
      {"dialup",
       {{"awake_mA", Unit::MilliAmps, &PowerProfile::dialupAwakeUA},
        {"suspended_mA", Unit::MilliAmps, &PowerProfile::dialupSuspendedUA},
        {"packet_mAs", Unit::MilliAmpSeconds, &PowerProfile::dialupPacketUAms}}},
  };
  return layout;
}

// Limits that keep a day's charge far from overflowing and catch a value in the wrong unit.
constexpr double kMaxMilliAmps = 10'000;
// Stored, this is 10^9 µA·ms. For scale, a day at the current limit is 10^7 µA for 86,400,000 ms,
// or 8.64 * 10^14 µA·ms, against a 64-bit maximum of about 1.8 * 10^19.
constexpr double kMaxMilliAmpSeconds = 1'000;
constexpr double kMaxMilliAmpHours = 1'000'000;

// Checks one number and returns it in its stored unit: 12.5 mA becomes 12,500 µA, and 0.02 mAs
// becomes 20,000 µA·ms, since both the current and the time are scaled by 1,000. `key` is the full
// name, used for messages only.
std::uint64_t Convert(const Reader& reader, const Value& value, const std::string& key, Unit unit) {
  if (value.kind != Value::Kind::Number) {
    reader.Fail(value.pos, key + " must be a number, not " + KindName(value.kind));
  }
  double number = value.number;
  if (number < 0) reader.Fail(value.pos, key + " must not be negative");
  double limit = 0;
  double scale = 0;
  const char* unitName = "";
  switch (unit) {
    case Unit::MilliAmps:
      limit = kMaxMilliAmps, scale = 1e3, unitName = "mA";
      break;
    case Unit::MilliAmpSeconds:
      limit = kMaxMilliAmpSeconds, scale = 1e6, unitName = "mAs";
      break;
    case Unit::MilliAmpHours:
      limit = kMaxMilliAmpHours, scale = 1e3, unitName = "mAh";
      // Only a capacity has to be above zero; a current or a packet charge of 0 is accepted.
      if (number == 0) reader.Fail(value.pos, key + " must be more than 0");
      // Held in whole microampere-hours: a capacity that rounds to none would divide by zero.
      if (std::llround(number * scale) == 0) {
        reader.Fail(value.pos, key + " must be at least 0.001 mAh");
      }
      break;
  }
  if (number > limit) {
    char shown[32];
    std::snprintf(shown, sizeof shown, "%.0f", limit);
    reader.Fail(value.pos, key + " must be at most " + shown + " " + unitName);
  }
  // With negative numbers and those above the limit refused, the product is at most 10^9, so
  // neither the rounding nor the cast can overflow.
  return static_cast<std::uint64_t>(std::llround(number * scale));
}

// Fills the members of one group from one object, which the caller has found to be of kind Object.
// At the top level it also calls itself for each named group; those have a key, so the recursion
// ends one level down.
void ReadGroup(const Reader& reader, const Value& object, const Group& group, PowerProfile& out) {
  std::string prefix = group.key ? std::string(group.key) + "." : "";
  std::vector<bool> seen(group.fields.size(), false);
  for (std::size_t m = 0; m < object.keys.size(); ++m) {
    const std::string& key = object.keys[m];
    const Value& value = object.values[m];
    if (!group.key) {
      // Not in the table, so it is optional: without it `out.about` stays empty.
      if (key == "about") {
        if (value.kind != Value::Kind::String) {
          reader.Fail(value.pos, "about must be a text, not " + std::string(KindName(value.kind)));
        }
        out.about = value.text;
        continue;
      }
      bool isGroup = false;
      for (const auto& other : Layout()) {
        // The top level's own entry has a null key, which must be ruled out before the comparison
        // with a std::string.
        if (other.key && key == other.key) {
          if (value.kind != Value::Kind::Object) {
            reader.Fail(value.pos, key + " must be an object, not " + KindName(value.kind));
          }
          ReadGroup(reader, value, other, out);
          isGroup = true;
        }
      }
      if (isGroup) continue;
    }
    bool known = false;
    for (std::size_t f = 0; f < group.fields.size(); ++f) {
      if (key != group.fields[f].key) continue;
      out.*(group.fields[f].slot) = Convert(reader, value, prefix + key, group.fields[f].unit);
      seen[f] = true;
      known = true;
    }
    if (!known) reader.Fail(object.keyPos[m], "unknown key \"" + (prefix + key) + "\"");
  }
  for (std::size_t f = 0; f < group.fields.size(); ++f) {
    // A missing key has no place of its own, so the object's opening brace is shown. The prefix
    // gives the full name, such as "wifi.packet_mAs".
    if (!seen[f]) reader.Fail(object.pos, "missing key \"" + prefix + group.fields[f].key + "\"");
  }
  // A group that is present has had its own keys checked in the recursive call, so only its
  // presence is left to check.
  if (!group.key) {
    for (const auto& other : Layout()) {
      if (!other.key) continue;
      bool present = false;
      for (const auto& key : object.keys) present = present || key == other.key;
      if (!present) reader.Fail(object.pos, std::string("missing key \"") + other.key + "\"");
    }
  }
}

}  // namespace

// The tree copies the texts it keeps, so neither view is needed once this returns.
PowerProfile ParsePowerProfile(std::string_view text, std::string_view fileName) {
  Reader reader(text, fileName);
  Value document = reader.Document();
  if (document.kind != Value::Kind::Object) {
    reader.Fail(document.pos,
                std::string("the profile must be an object, not ") + KindName(document.kind));
  }
  PowerProfile profile;
  ReadGroup(reader, document, Layout().front(), profile);
  return profile;
}

PowerProfile LoadPowerProfile(const std::string& path) {
  if (path.empty()) return DefaultPowerProfile();
  // Read as the scenario is: a regular file of bounded size, so that a directory, a FIFO with
  // no writer or /dev/zero is refused at once instead of misread, waited on or read for ever.
  std::string why;
  std::optional<std::string> text = ReadInputFile(path, kMaxPowerProfileBytes, why);
  // No line is at fault here; 1:1 keeps the message in the FILE:LINE:COLUMN form.
  if (!text) throw ProfileError(path + ":1:1: cannot read the power profile: " + why);
  return ParsePowerProfile(*text, path);
}

std::string_view DefaultPowerProfileText() {
  static constexpr char kText[] =
#include "default_power_profile.inc"
      ;
  // The array is static, so the view stays valid for the whole run; the length leaves out the
  // terminating zero, which the parser would refuse as text after the profile.
  return {kText, sizeof(kText) - 1};
}

// Parsed at the first call and shared afterwards; the language makes that first call safe from
// several threads at once.
const PowerProfile& DefaultPowerProfile() {
  static const PowerProfile profile =
      ParsePowerProfile(DefaultPowerProfileText(), "default-power-profile.json");
  return profile;
}

}  // namespace morwick::tool
