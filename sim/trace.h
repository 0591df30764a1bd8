#pragma once
// The trace: every platform call of the program and every device event, in order.
//
// Lines are kept as compact records: names and texts interned once per trace, values in one
// flat array, so that recording a line builds no JSON and allocates nothing in the common case.
// Readers see TraceLine, made from the records when first asked for (Lines()); the JSON Lines
// text is written straight from the records, and can be streamed to a file as lines complete.
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

using Json = nlohmann::ordered_json;

struct TraceLine {
  std::uint64_t t = 0;     // virtual wall milliseconds
  std::uint32_t tick = 0;  // tick count at that moment
  std::uint32_t pid = 0;   // 0: the handset itself
  std::string proc;        // program file name, or "handset"
  std::uint32_t tid = 0;
  bool isCall = false;
  std::string name;                    // call name or event name
  Json args;                           // calls: argument array
  Json ret;                            // calls: the result (null while the call has not returned)
  std::optional<std::uint32_t> error;  // calls: the last error, when the call set one
  bool returned = false;               // calls: false when the thread never came back from it
  Json fields;                         // events: their fields (an object)
};

// One argument, result or field value as the simulator hands it over: a scalar or a text, held
// by reference until the trace records it (so only for the length of one statement).
class TraceArg {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Double, Text, Text16, Numbered };

  TraceArg(std::nullptr_t) {}  // NOLINT: implicit, like a JSON literal
  TraceArg(bool value) : kind_(Kind::Bool) { u_ = value; }
  template <std::integral T>
  requires(!std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, char16_t>)
      TraceArg(T value) {  // NOLINT
    if constexpr (std::is_signed_v<T>) {
      kind_ = Kind::Int;
      i_ = value;
    } else {
      kind_ = Kind::UInt;
      u_ = value;
    }
  }
  TraceArg(double value) : kind_(Kind::Double) { d_ = value; }
  TraceArg(const char* text) : kind_(text ? Kind::Text : Kind::Null), text_(text ? text : "") {}
  TraceArg(std::string_view text) : kind_(Kind::Text), text_(text) {}
  TraceArg(const std::string& text) : kind_(Kind::Text), text_(text) {}
  TraceArg(const void*) = delete;  // a handle or a pointer says what it is: Handle(), a text
  TraceArg(const Json&) = delete;  // JSON goes to the calls that take JSON

  // A handle as the trace shows it ("h64", "h-1" for the pseudo-handle of all ones).
  static TraceArg Handle(const void* handle);
  // A UTF-16 text, shown in UTF-8; null when there is none.
  static TraceArg Text16(const char16_t* text);
  static TraceArg Text16(std::u16string_view text);
  // A name made of a prefix and a number ("w3", "proc2"); `prefix` must outlive the trace.
  static TraceArg Numbered(const char* prefix, std::uint64_t number);

  Kind kind() const { return kind_; }
  // The value as JSON shows it, for code that still builds JSON around it.
  operator Json() const;  // NOLINT: implicit, so that it goes into a Json::array({...})

 private:
  friend class Trace;
  TraceArg() = default;
  Kind kind_ = Kind::Null;
  union {
    std::int64_t i_;
    std::uint64_t u_ = 0;
    double d_;
  };
  std::string_view text_;
  std::u16string_view text16_;
};

// A named value of an event, or of an out-value object among a call's arguments.
using TraceField = std::pair<std::string_view, TraceArg>;
// A call's arguments and an event's fields as the trace records them, without building JSON.
using Args = std::initializer_list<TraceArg>;
using Fields = std::initializer_list<TraceField>;

class Trace {
 public:
  // Who and when, for a new line.
  struct Stamp {
    std::uint64_t t = 0;
    std::uint32_t tick = 0;
    std::uint32_t pid = 0;
    std::string_view proc;
    std::uint32_t tid = 0;
  };

  // Each returns the index the line keeps for its whole life, also across Discard().
  std::size_t AddCall(const Stamp& stamp, std::string_view name,
                      std::initializer_list<TraceArg> args);
  std::size_t AddCall(const Stamp& stamp, std::string_view name, const Json& args);
  std::size_t AddEvent(const Stamp& stamp, std::string_view name,
                       std::initializer_list<TraceField> fields);
  std::size_t AddEvent(const Stamp& stamp, std::string_view name, const Json& fields);
  std::size_t Add(const TraceLine& line);  // a whole line, as a reader sees it

  // A call's out-values, shown after its arguments: values, or one object of named values.
  void AddArgs(std::size_t index, std::initializer_list<TraceArg> more);
  void AddArgs(std::size_t index, const Json& more);  // an array of values
  void AddArgObject(std::size_t index, std::initializer_list<TraceField> fields);
  // A call's end: its result, whether a fault was injected, and its last error, if it set one.
  void Return(std::size_t index, TraceArg shown, bool fault, std::optional<std::uint32_t> error);
  void Return(std::size_t index, const Json& shown, bool fault, std::optional<std::uint32_t> error);

  // Every line kept, as readers see them; made from the records on first ask.
  const std::vector<TraceLine>& Lines() const;
  std::size_t Size() const { return records_.size(); }
  // Drops every line so far, for measurements that run longer than a trace could grow. A call
  // still in progress then finishes into a line that nobody reads.
  void Discard();
  // Keeps no line at all from now on, for runs whose trace nobody reads: memory stays flat
  // however long the run. Streaming (below) still writes every line.
  void KeepNone() { keep_ = false; }
  bool Keeping() const { return keep_ || stream_ != nullptr; }

  // Writes every line, from the first kept, to `write` as soon as it and every line before it
  // are complete (a call once it has returned); Flush() writes the rest, calls that never
  // returned included. `write` returns false on a failed write; Failed() says so afterwards.
  void StreamTo(std::function<bool(std::string_view)> write);
  void Flush();
  void EndStream();  // flushes, and writes nothing more
  bool Failed() const { return streamFailed_; }

  // One JSON object per line, in the order of INTERFACES.md.
  static std::string ToJson(const TraceLine& line);
  std::string ToJsonLines() const;

 private:
  static constexpr std::uint64_t kNone = UINT64_MAX;
  // A value in values_: an array or an object is followed by its members (an object's as key,
  // value pairs), `span` counting every value below it; texts and keys are interned.
  struct Value {
    enum class Kind : std::uint8_t {
      Null,
      False,
      True,
      Int,
      UInt,
      Double,
      Text,
      Key,
      Array,
      Object
    };
    Kind kind = Kind::Null;
    std::uint32_t span = 0;
    union {
      std::int64_t i;
      std::uint64_t u = 0;
      double d;
      std::uint32_t text;
    };
  };
  struct Record {
    std::uint64_t t = 0;
    std::uint32_t tick = 0, pid = 0, tid = 0;
    std::uint32_t proc = 0, name = 0;  // interned
    bool isCall = false, returned = false, fault = false, hasError = false;
    std::uint32_t error = 0;
    // Where in values_ (kNone: absent): args an array, fields an object, ret any value.
    std::uint64_t args = kNone, ret = kNone, fields = kNone;
    std::uint64_t firstValue = 0;  // values_ holds nothing of this line before here
  };

  std::uint32_t Intern(std::string_view text);
  std::string_view TextOf(std::uint32_t id) const { return texts_[id]; }
  Record& RecordAt(std::size_t index);
  std::size_t Push(Record record);
  void PushArg(const TraceArg& arg);
  void PushJson(const Json& value);
  std::uint64_t PushObject(std::initializer_list<TraceField> fields);
  Value& ValueAt(std::uint64_t at) { return values_[at - valuesDropped_]; }
  const Value& ValueAt(std::uint64_t at) const { return values_[at - valuesDropped_]; }
  std::uint64_t ValuesEnd() const { return valuesDropped_ + values_.size(); }
  // Copies the array at `at` to the end of values_ to take more members; returns its new place.
  std::uint64_t Reopen(std::uint64_t at);
  // A text as a JSON string, quotes and escapes included; made once for each text.
  const std::string& JsonText(std::uint32_t id) const;
  static constexpr std::size_t kChunk = 1 << 16;  // bytes a stream is given at a time
  Json JsonAt(std::uint64_t& at) const;
  void WriteValue(std::string& out, std::uint64_t& at) const;
  void WriteRecord(std::string& out, const Record& record) const;
  TraceLine LineOf(const Record& record) const;
  void Changed(std::size_t index);
  void Pump();
  void DropWritten();

  std::vector<Record> records_;  // lines from discarded_ on
  std::size_t discarded_ = 0;
  std::vector<Value> values_;  // values from valuesDropped_ on
  std::uint64_t valuesDropped_ = 0;
  std::deque<std::string> texts_;
  std::unordered_map<std::string_view, std::uint32_t> textIds_;
  std::string scratch_;
  mutable std::vector<std::string> json_;  // JsonText's, by text
  Record discardedRecord_;
  bool keep_ = true;

  mutable std::vector<TraceLine> lines_;  // the readers' view of records_, as far as made

  std::function<bool(std::string_view)> stream_;
  std::size_t written_ = 0;  // lines written to the stream, by index
  bool streamFailed_ = false;
};

// Text helpers shared by the simulator and the tool.
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);

}  // namespace sim
