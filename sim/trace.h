#pragma once
// The trace: every platform call of the program and every device event, in order.
//
// Lines are kept as compact records: names and texts interned once per trace, values in one
// flat array, so that recording a line builds no JSON and allocates nothing in the common case.
// Readers see the records through views (TraceLines, TraceLine, TraceValue) that build no JSON
// and allocate nothing; the JSON Lines text is written straight from the records, and can be
// streamed to a file as lines complete.
//
// A view is valid while its Trace lives and until Discard() or Compact() (or, in a trace that
// keeps no lines, until they are written and dropped). A TraceLine shows its line as it was when it
// was read: a call read before it returned shows no result.
#include <compare>
#include <concepts>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace sim {

using Json = nlohmann::ordered_json;

class Trace;

// What a stored value is; texts and object keys are interned.
enum class TraceKind : std::uint8_t {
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

// One value of a line (an argument, a result, a field, or a whole argument array or field
// object), read in place. Its calls are the JSON library's names for the same questions; a
// member, key or index that is not there reads as null.
class TraceValue {
 public:
  TraceValue() = default;  // null

  bool is_null() const { return kind() == TraceKind::Null; }
  bool is_boolean() const { return KindIs(TraceKind::False, TraceKind::True); }
  bool is_number() const { return KindIs(TraceKind::Int, TraceKind::UInt, TraceKind::Double); }
  bool is_number_integer() const { return KindIs(TraceKind::Int, TraceKind::UInt); }  // either sign
  bool is_number_unsigned() const { return kind() == TraceKind::UInt; }
  bool is_number_float() const { return kind() == TraceKind::Double; }
  bool is_string() const { return KindIs(TraceKind::Text, TraceKind::Key); }
  bool is_array() const { return kind() == TraceKind::Array; }
  bool is_object() const { return kind() == TraceKind::Object; }
  bool is_primitive() const { return !is_array() && !is_object(); }

  // The value as a T: numbers convert to one another and a boolean to a number, as the JSON
  // library does; any other mismatch throws std::domain_error.
  template <class T>
  T get() const;

  // Members of an array or an object; a scalar has none (null has 0, others 1, as the library).
  std::size_t size() const;
  bool empty() const { return size() == 0; }

  // An array's member, or null past its end.
  TraceValue operator[](std::size_t index) const;
  TraceValue operator[](int index) const { return (*this)[static_cast<std::size_t>(index)]; }
  // An object's member by key, or null.
  TraceValue operator[](std::string_view key) const;
  TraceValue operator[](const char* key) const { return (*this)[std::string_view(key)]; }

  class iterator;
  class Items;
  // The members of an array or the values of an object, in order.
  iterator begin() const;
  iterator end() const;
  iterator find(std::string_view key) const;  // end() when absent
  bool contains(std::string_view key) const;
  // An object's members as key, value pairs.
  Items items() const;
  // An object's member of `key` as a T, or `fallback` when it has none.
  template <class T>
  T value(std::string_view key, T fallback) const;

  // The value as the trace writes it.
  std::string dump() const;
  void dump(std::string& out) const;  // the same, appended to `out`
  // The value as a JSON value of its own, for data kept beyond the trace.
  Json ToJson() const;

  friend bool operator==(const TraceValue& a, const TraceValue& b) { return Equal(a, b); }
  friend bool operator==(const TraceValue& a, const Json& b) { return a.ToJson() == b; }
  friend bool operator==(const TraceValue& a, std::nullptr_t) { return a.is_null(); }
  friend bool operator==(const TraceValue& a, bool b) {
    return a.is_boolean() && a.get<bool>() == b;
  }
  template <class T>
  requires(std::integral<T> && !std::same_as<T, bool>) friend bool operator==(const TraceValue& a,
                                                                              T b) {
    if constexpr (std::is_signed_v<T>) {
      return a.EqualsSigned(b);
    } else {
      return a.EqualsUnsigned(b);
    }
  }
  friend bool operator==(const TraceValue& a, double b) { return a.EqualsDouble(b); }
  friend bool operator==(const TraceValue& a, std::string_view b) { return a.EqualsText(b); }
  friend bool operator==(const TraceValue& a, const char* b) {
    return a.EqualsText(std::string_view(b));
  }
  friend bool operator==(const TraceValue& a, const std::string& b) {
    return a.EqualsText(std::string_view(b));
  }
  friend std::ostream& operator<<(std::ostream& out, const TraceValue& value);

 private:
  friend class Trace;
  TraceValue(const Trace* trace, std::uint64_t at) : trace_(trace), at_(at) {}
  TraceKind kind() const;  // Null when there is no value
  template <class... K>
  bool KindIs(K... kinds) const {
    const TraceKind k = kind();
    return ((k == kinds) || ...);
  }
  static bool Equal(const TraceValue& a, const TraceValue& b);
  bool EqualsSigned(std::int64_t b) const;
  bool EqualsUnsigned(std::uint64_t b) const;
  bool EqualsDouble(double b) const;
  bool EqualsText(std::string_view b) const;
  std::string_view Text() const;
  double Number() const;

  const Trace* trace_ = nullptr;
  std::uint64_t at_ = 0;  // where in the trace's values; meaningless when trace_ is null
};

// A member of an array or of an object, walked in order.
class TraceValue::iterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using iterator_concept = std::forward_iterator_tag;
  using value_type = TraceValue;
  using difference_type = std::ptrdiff_t;
  using reference = TraceValue;

  iterator() = default;
  TraceValue operator*() const { return value(); }
  TraceValue value() const;
  std::string_view key() const;  // objects only
  iterator& operator++();
  iterator operator++(int) {
    iterator was = *this;
    ++*this;
    return was;
  }
  friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

 private:
  friend class TraceValue;
  iterator(const Trace* trace, std::uint64_t at, bool object)
      : trace_(trace), at_(at), object_(object) {}
  const Trace* trace_ = nullptr;
  std::uint64_t at_ = 0;  // the member's first value (its key, in an object)
  bool object_ = false;
};

// An object's member, as items() gives it.
struct TraceItem {
  std::string_view key;
  TraceValue value;
};

class TraceValue::Items {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = TraceItem;
    using difference_type = std::ptrdiff_t;
    using reference = TraceItem;
    iterator() = default;
    explicit iterator(TraceValue::iterator at) : at_(at) {}
    TraceItem operator*() const { return {at_.key(), at_.value()}; }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }

   private:
    TraceValue::iterator at_;
  };
  iterator begin() const { return iterator(begin_); }
  iterator end() const { return iterator(end_); }

 private:
  friend class TraceValue;
  Items(TraceValue::iterator begin, TraceValue::iterator end) : begin_(begin), end_(end) {}
  TraceValue::iterator begin_, end_;
};

// A name or a text of the trace, read in place: a string_view that also joins onto strings.
struct TraceText : std::string_view {
  TraceText() = default;
  TraceText(std::string_view text) : std::string_view(text) {}  // NOLINT: implicit, as a view
  TraceText(const char* text) : std::string_view(text) {}       // NOLINT
  friend std::string operator+(std::string a, TraceText b) { return a.append(b); }
  friend std::string operator+(TraceText a, const std::string& b) {
    return std::string(a).append(b);
  }
  friend std::string operator+(const char* a, TraceText b) { return std::string(a).append(b); }
  friend std::string operator+(TraceText a, const char* b) { return std::string(a).append(b); }
  friend std::string operator+(char a, TraceText b) { return std::string(1, a).append(b); }
  friend std::string operator+(TraceText a, char b) { return std::string(a) + b; }
};

// One line as readers see it: its stamp copied out, its names and values read in place.
struct TraceLine {
  std::uint64_t t = 0;     // virtual wall milliseconds
  std::uint32_t tick = 0;  // tick count at that moment
  std::uint32_t pid = 0;   // 0: the handset itself
  TraceText proc;          // program file name, or "handset"
  std::uint32_t tid = 0;
  bool isCall = false;
  TraceText name;                      // call name or event name
  TraceValue args;                     // calls: argument array
  TraceValue ret;                      // calls: the result (null while the call has not returned)
  std::optional<std::uint32_t> error;  // calls: the last error, when the call set one
  bool returned = false;               // calls: false when the thread never came back from it
  TraceValue fields;  // events: their fields (an object); calls: {"fault": true} when injected

  // The index the line keeps for its whole life, as AddCall or AddEvent returned it.
  std::size_t index() const { return index_; }
  // A line is read out of the trace afresh each time: there is nothing lasting to point at (a
  // pointer to the line of a loop over Lines() would outlive it). Keep the line, or its index.
  const TraceLine* operator&() const = delete;

 private:
  friend class Trace;
  const Trace* trace_ = nullptr;
  std::size_t index_ = 0;
};

// The lines a trace keeps, from the first not discarded, read in place: lines recorded later
// show up in it too.
class TraceLines {
 public:
  class iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using iterator_concept = std::random_access_iterator_tag;
    using value_type = TraceLine;
    using difference_type = std::ptrdiff_t;
    using reference = TraceLine;

    // What -> reaches through: the line, held for the length of the expression.
    struct Arrow {
      TraceLine line;
      const TraceLine* operator->() const { return std::addressof(line); }
    };

    iterator() = default;
    TraceLine operator*() const;
    Arrow operator->() const { return Arrow{**this}; }
    TraceLine operator[](difference_type n) const { return *(*this + n); }
    iterator& operator++() {
      ++at_;
      return *this;
    }
    iterator operator++(int) {
      iterator was = *this;
      ++at_;
      return was;
    }
    iterator& operator--() {
      --at_;
      return *this;
    }
    iterator operator--(int) {
      iterator was = *this;
      --at_;
      return was;
    }
    iterator& operator+=(difference_type n) {
      at_ += static_cast<std::size_t>(n);
      return *this;
    }
    iterator& operator-=(difference_type n) {
      at_ -= static_cast<std::size_t>(n);
      return *this;
    }
    friend iterator operator+(iterator it, difference_type n) { return it += n; }
    friend iterator operator+(difference_type n, iterator it) { return it += n; }
    friend iterator operator-(iterator it, difference_type n) { return it -= n; }
    friend difference_type operator-(const iterator& a, const iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const iterator& a, const iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const iterator& a, const iterator& b) { return a.at_ <=> b.at_; }
    std::size_t position() const { return at_; }

   private:
    friend class TraceLines;
    iterator(const Trace* trace, std::size_t at) : trace_(trace), at_(at) {}
    const Trace* trace_ = nullptr;
    std::size_t at_ = 0;
  };

  TraceLines() = default;  // no lines
  std::size_t size() const;
  bool empty() const { return size() == 0; }
  TraceLine operator[](std::size_t index) const;
  TraceLine at(std::size_t index) const;  // throws std::out_of_range past the end
  TraceLine front() const { return (*this)[0]; }
  TraceLine back() const { return (*this)[size() - 1]; }
  iterator begin() const { return iterator(trace_, 0); }
  iterator end() const { return iterator(trace_, size()); }
  std::reverse_iterator<iterator> rbegin() const { return std::reverse_iterator(end()); }
  std::reverse_iterator<iterator> rend() const { return std::reverse_iterator(begin()); }

 private:
  friend class Trace;
  explicit TraceLines(const Trace* trace) : trace_(trace) {}
  const Trace* trace_ = nullptr;
};

// One argument, result or field value as the simulator hands it over: a scalar or a text, held
// by reference until the trace records it (so only for the length of one statement).
class TraceArg {
 public:
  enum class Kind : std::uint8_t {
    Null,
    Bool,
    Int,
    UInt,
    Double,
    Text,
    Text16,
    Numbered,
    Object,
    Array
  };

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
  // An object of named values, held by reference as a text is: `fields` must outlive the
  // statement that records it.
  static TraceArg Object(std::initializer_list<std::pair<std::string_view, TraceArg>> fields);
  // An array of `count` values from `items`, held by reference in the same way.
  static TraceArg Array(const TraceArg* items, std::size_t count);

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
  const std::pair<std::string_view, TraceArg>* fields_ = nullptr;  // an Object's, u_ of them
  const TraceArg* items_ = nullptr;                                // an Array's, u_ of them
};

// A named value of an event, or of an out-value object among a call's arguments.
using TraceField = std::pair<std::string_view, TraceArg>;
// A call's arguments and an event's fields as the trace records them, without building JSON.
using Args = std::initializer_list<TraceArg>;
using Fields = std::initializer_list<TraceField>;

class Trace {
 public:
  // Views point into a trace, so it stays where it was made.
  Trace() = default;
  Trace(const Trace&) = delete;
  Trace& operator=(const Trace&) = delete;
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

  // A call's out-values, shown after its arguments: values, or one object of named values.
  void AddArgs(std::size_t index, std::initializer_list<TraceArg> more);
  void AddArgs(std::size_t index, const Json& more);  // an array of values
  void AddArgObject(std::size_t index, std::initializer_list<TraceField> fields);
  // A call's end: its result, whether a fault was injected, and its last error, if it set one.
  void Return(std::size_t index, TraceArg shown, bool fault, std::optional<std::uint32_t> error);
  void Return(std::size_t index, const Json& shown, bool fault, std::optional<std::uint32_t> error);

  // Every line kept, read in place (see the views above for how long they hold).
  TraceLines Lines() const { return TraceLines(this); }
  std::size_t Size() const { return records_.size(); }
  // Drops every line so far, for measurements that run longer than a trace could grow. A call
  // still in progress then finishes into a line that nobody reads.
  void Discard();
  // Drops every line before index `upTo` but those in `keep` (original indices, ascending),
  // for readers that check a long run a piece at a time; each kept line keeps its index. A line
  // not yet written to the stream is kept whatever `keep` says. Nothing happens in a trace that
  // keeps no lines.
  void Compact(std::size_t upTo, const std::vector<std::size_t>& keep);
  // The position in Lines() of the first line kept whose index is `index` or later.
  std::size_t PositionOf(std::size_t index) const;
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

  // One JSON object per line, in the order of INTERFACES.md: the line as it stands in the trace
  // now (a line not read from a trace writes nothing).
  static std::string ToJson(const TraceLine& line);
  static void AppendJson(std::string& out, const TraceLine& line);
  std::string ToJsonLines() const;

 private:
  friend class TraceValue;
  friend class TraceLines;
  static constexpr std::uint64_t kNone = UINT64_MAX;
  // A value in values_: an array or an object is followed by its members (an object's as key,
  // value pairs), `span` counting every value below it; texts and keys are interned.
  struct Value {
    using Kind = TraceKind;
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
  std::string_view TextOf(std::uint32_t id) const { return textViews_[id]; }
  Record& RecordAt(std::size_t index);
  // The record of the line of `index`, or null when the line is not kept.
  Record* Find(std::size_t index);
  const Record* Find(std::size_t index) const;
  std::size_t IndexAt(std::size_t at) const {
    return at < heads_.size() ? heads_[at] : discarded_ + (at - heads_.size());
  }
  // The index the next line gets.
  std::size_t EndIndex() const { return discarded_ + records_.size() - heads_.size(); }
  std::size_t Push(Record record);
  void Finish(std::size_t index, std::uint64_t ret, bool fault, std::optional<std::uint32_t> error);
  void PushArg(const TraceArg& arg);
  void PushJson(const Json& value);
  std::uint64_t PushObject(std::initializer_list<TraceField> fields) {
    return PushObject(fields.begin(), fields.size());
  }
  std::uint64_t PushObject(const TraceField* fields, std::size_t count);
  Value& ValueAt(std::uint64_t at) { return values_[at - valuesDropped_]; }
  const Value& ValueAt(std::uint64_t at) const { return values_[at - valuesDropped_]; }
  std::uint64_t ValuesEnd() const { return valuesDropped_ + values_.size(); }
  // Copies the array at `at` to the end of values_ to take more members; returns its new place.
  std::uint64_t Reopen(std::uint64_t at);
  // A text as a JSON string, quotes and escapes included; made once for each text.
  const std::string& JsonText(std::uint32_t id) const;
  static constexpr std::size_t kChunk = 1 << 16;  // bytes a stream is given at a time
  Json JsonAt(std::uint64_t& at) const;
  // The value after the one at `at` (past an array's or object's members).
  std::uint64_t Next(std::uint64_t at) const {
    const Value& value = ValueAt(at);
    return at + 1 +
           (value.kind == Value::Kind::Array || value.kind == Value::Kind::Object ? value.span : 0);
  }
  void WriteValue(std::string& out, std::uint64_t& at) const;
  void WriteRecord(std::string& out, const Record& record) const;
  std::string LibraryJson(const Record& record) const;
  TraceLine LineOf(std::size_t at) const;
  void Pump();
  void WriteCompleted(bool throughOpenCalls);
  void DropWritten();

  // The lines kept: first those left by Compact() before discarded_ (their indices in heads_),
  // then every line from discarded_ on.
  std::vector<Record> records_;
  std::vector<std::size_t> heads_;
  std::size_t discarded_ = 0;
  std::vector<Value> values_;  // values from valuesDropped_ on
  std::uint64_t valuesDropped_ = 0;
  std::deque<std::string> texts_;            // they never move, so views of them hold
  std::vector<std::string_view> textViews_;  // texts_, by id
  std::unordered_map<std::string_view, std::uint32_t> textIds_;
  std::string scratch_;
  mutable std::vector<std::string> json_;  // JsonText's, by text
  Record discardedRecord_;
  bool keep_ = true;

  std::function<bool(std::string_view)> stream_;
  std::size_t written_ = 0;  // lines written to the stream, by index
  bool streamFailed_ = false;
};

// ----------------------------------------------------------------------------------------
// The views' small calls, inline: readers make many of them.

inline TraceKind TraceValue::kind() const {
  return trace_ == nullptr ? TraceKind::Null : trace_->ValueAt(at_).kind;
}
inline std::string_view TraceValue::Text() const {
  return trace_->TextOf(trace_->ValueAt(at_).text);
}

template <class T>
T TraceValue::get() const {
  using Kind = TraceKind;
  const Kind k = kind();
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view>) {
    if (k != Kind::Text && k != Kind::Key) throw std::domain_error("the value is not a text");
    return T(Text());
  } else if constexpr (std::is_same_v<T, bool>) {
    if (k != Kind::True && k != Kind::False) throw std::domain_error("the value is not a boolean");
    return k == Kind::True;
  } else if constexpr (std::is_arithmetic_v<T>) {
    const Trace::Value& v = trace_ ? trace_->ValueAt(at_) : Trace::Value{};
    switch (k) {
      case Kind::Int:
        return static_cast<T>(v.i);
      case Kind::UInt:
        return static_cast<T>(v.u);
      case Kind::Double:
        return static_cast<T>(v.d);
      case Kind::True:
        return static_cast<T>(1);
      case Kind::False:
        return static_cast<T>(0);
      default:
        throw std::domain_error("the value is not a number");
    }
  } else {
    static_assert(std::is_same_v<T, Json>, "a trace value reads as a text, number or boolean");
    return ToJson();
  }
}

template <class T>
T TraceValue::value(std::string_view key, T fallback) const {
  if (!is_object()) return fallback;
  TraceValue member = (*this)[key];
  if (member.trace_ == nullptr) return fallback;
  if constexpr (std::is_same_v<T, Json>) {
    return member.ToJson();
  } else {
    return member.get<T>();
  }
}

inline TraceValue TraceValue::iterator::value() const {
  return TraceValue(trace_, object_ ? at_ + 1 : at_);
}
inline std::string_view TraceValue::iterator::key() const {
  return trace_->TextOf(trace_->ValueAt(at_).text);
}
inline TraceValue::iterator& TraceValue::iterator::operator++() {
  at_ = trace_->Next(object_ ? at_ + 1 : at_);
  return *this;
}

inline TraceValue::iterator TraceValue::begin() const {
  if (!is_array() && !is_object()) return iterator();
  return iterator(trace_, at_ + 1, is_object());
}
inline TraceValue::iterator TraceValue::end() const {
  if (!is_array() && !is_object()) return iterator();
  return iterator(trace_, at_ + 1 + trace_->ValueAt(at_).span, is_object());
}
inline TraceValue::Items TraceValue::items() const {
  return Items(begin(), end());
}
inline bool TraceValue::contains(std::string_view key) const {
  return find(key) != end();
}

inline TraceLine TraceLines::iterator::operator*() const {
  return TraceLines(trace_)[at_];
}
inline std::size_t TraceLines::size() const {
  return trace_ == nullptr ? 0 : trace_->records_.size();
}
// Inlined always, so that a reader that looks at one field of a line pays for that field only.
[[gnu::always_inline]] inline TraceLine TraceLines::operator[](std::size_t index) const {
  return trace_->LineOf(index);
}

[[gnu::always_inline]] inline TraceLine Trace::LineOf(std::size_t at) const {
  const Record& record = records_[at];
  TraceLine line;
  line.t = record.t;
  line.tick = record.tick;
  line.pid = record.pid;
  line.proc = TextOf(record.proc);
  line.tid = record.tid;
  line.isCall = record.isCall;
  line.name = TextOf(record.name);
  if (record.args != kNone) line.args = TraceValue(this, record.args);
  if (record.ret != kNone) line.ret = TraceValue(this, record.ret);
  if (record.hasError) line.error = record.error;
  line.returned = record.returned;
  if (record.fields != kNone) line.fields = TraceValue(this, record.fields);
  line.trace_ = this;
  line.index_ = IndexAt(at);
  return line;
}

// Text helpers shared by the simulator and the tool.
std::string Utf8(std::u16string_view text);
// Appends `text` as a JSON string, quotes included, as the JSON library writes it without ASCII
// escaping and with error_handler_t::replace (a byte that is not UTF-8 becomes U+FFFD).
void AppendJsonString(std::string& out, std::string_view text);
std::u16string Utf16(std::string_view text);

}  // namespace sim
