/*
 * Records calls and events as numbered lines and gives them back as JSON text, as Json objects or
 * as values read in place. A line's arguments, result and fields lie in one flat list, values_,
 * with each container ahead of its contents, and their texts are interned and referred to by id.
 * AddCall or AddEvent gives out a line number; AddArgs and Return later take that number to fill
 * in the call. When a stream is set, finished lines go out in order, and a call that has not
 * returned holds back the lines after it until Flush. Discard, Compact and DropWritten free what
 * is no longer needed without changing the number of any line.
 */
#include "sim/trace.h"

#include <algorithm>
#include <charconv>
#include <ostream>
#include <span>
#include <stdexcept>
#include <utility>

using namespace std::string_view_literals;

namespace sim {

namespace {

// Names a reader's JSON object gives its own stamp; a field of the same name takes its place.
bool IsStampKey(std::string_view key) {
  // These are the keys that WriteRecord and LibraryJson put on an event line. A key added there
  // belongs here as well, or a field of the same name would appear twice in one object.
  return key == "t" || key == "tick" || key == "pid" || key == "proc" || key == "tid" ||
         key == "kind" || key == "event";
}

// Strict check that decides whether WriteString may copy the bytes itself. The bytes C0 80, for
// instance, decode to 0 in two bytes and are refused as overlong.
bool ValidUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // The lead byte gives the length: 110xxxxx is 2, 1110xxxx is 3, 11110xxx is 4. Anything else,
    // such as a stray continuation byte, gives 0 and fails, as does a sequence cut off by the end
    // of the text.
    std::size_t n = (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (n == 0 || i + n > text.size()) return false;
    // The mask keeps the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for n = 2, 3 or 4. E2
    // 82 AC starts with c = 2, goes on to 0x82 and ends as 0x20AC.
    char32_t c = b & (0x7F >> n);
    for (std::size_t k = 1; k < n; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((n == 2 && c < 0x80) || (n == 3 && c < 0x800) || (n == 4 && c < 0x10000) || c > 0x10FFFF ||
        (c >= 0xD800 && c <= 0xDFFF)) {
      return false;
    }
    i += n;
  }
  return true;
}

// A JSON string as the JSON library writes it (no ASCII escaping of other characters).
void WriteString(std::string& out, std::string_view text) {
  if (!ValidUtf8(text)) {
    // Replacement of bad bytes is the library's, so that the text stays the same.
    out += Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
    return;
  }
  out += '"';
  std::size_t plain = 0;  // the start of a run of characters written as they are
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    // Only control characters, the quote and the backslash need an escape. Other characters stay
    // in the current run, which is appended in one piece when an escape or the end of the text is
    // reached.
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text.data() + plain, i - plain);
    plain = i + 1;
    // The characters with a short escape, and the letter that follows the backslash.
    constexpr std::string_view kShort = "\"\\\b\f\n\r\t", kLetter = "\"\\bfnrt";
    if (auto k = kShort.find(static_cast<char>(c)); k != std::string_view::npos) {
      const char escaped[2] = {'\\', kLetter[k]};
      out.append(escaped, 2);
    } else {
      static const char kHex[] = "0123456789abcdef";
      const char escaped[6] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 0xF]};
      out.append(escaped, 6);
    }
  }
  out.append(text.data() + plain, text.size() - plain);
  out += '"';
}

template <class T>
void WriteNumber(std::string& out, T value) {
  // A 64-bit integer needs at most 20 characters, sign included, so the result of to_chars is used
  // without an error check. It writes no terminator, hence the append up to `end`.
  char text[24];
  auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

// Left to the library so that the text matches its own: 1 is written as 1.0, and NaN and the
// infinities as null.
void WriteDouble(std::string& out, double value) {
  out += Json(value).dump();
}

}  // namespace

// Null shows as JSON null and the value with all bits set as h-1; any other handle is h and its
// decimal value, so 0x10 shows as h16.
TraceArg TraceArg::Handle(const void* handle) {
  if (handle == nullptr) return TraceArg(nullptr);
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == UINTPTR_MAX) return TraceArg("h-1");
  return Numbered("h", value);
}

// Prefix and number stay apart until the argument is recorded or converted, so a trace that is not
// keeping lines never has to build the joined text.
TraceArg TraceArg::Numbered(const char* prefix, std::uint64_t number) {
  TraceArg arg;
  arg.kind_ = Kind::Numbered;
  arg.text_ = prefix;
  arg.u_ = number;
  return arg;
}

TraceArg::operator Json() const {
  switch (kind_) {
    case Kind::Null:
      return nullptr;
    case Kind::Bool:
      return u_ != 0;
    case Kind::Int:
      return i_;
    case Kind::UInt:
      return u_;
    case Kind::Double:
      return d_;
    case Kind::Text:
      return std::string(text_);
    case Kind::Text16:
      return Utf8(text16_);
    case Kind::Numbered:
      return std::string(text_) + std::to_string(u_);
    case Kind::Object: {
      Json object = Json::object();
      for (std::uint64_t i = 0; i < u_; ++i) {
        // Assigning by key means that a name given twice keeps its last value.
        object[std::string(fields_[i].first)] = fields_[i].second;
      }
      return object;
    }
    case Kind::Array: {
      Json array = Json::array();
      for (std::uint64_t i = 0; i < u_; ++i) array.push_back(Json(items_[i]));
      return array;
    }
  }
  return nullptr;
}

// Holds a pointer to the caller's items, not a copy: they must live until the argument has been
// recorded or converted.
TraceArg TraceArg::Array(const TraceArg* items, std::size_t count) {
  TraceArg arg;
  arg.kind_ = Kind::Array;
  arg.items_ = items;
  arg.u_ = count;
  return arg;
}

// Points into the array behind the braces, which for a braced list written in a call lasts to the
// end of that full expression. Pass the result straight on to AddCall, AddEvent or Return; kept in
// a variable, it would dangle.
TraceArg TraceArg::Object(std::initializer_list<std::pair<std::string_view, TraceArg>> fields) {
  TraceArg arg;
  arg.kind_ = Kind::Object;
  arg.fields_ = fields.begin();
  arg.u_ = fields.size();
  return arg;
}

TraceArg TraceArg::Text16(const char16_t* text) {
  if (text == nullptr) return TraceArg(nullptr);
  return Text16(std::u16string_view(text));
}

TraceArg TraceArg::Text16(std::u16string_view text) {
  TraceArg arg;
  arg.kind_ = Kind::Text16;
  arg.text16_ = text;
  return arg;
}

// ----------------------------------------------------------------------------------------
// Recording

std::uint32_t Trace::Intern(std::string_view text) {
  // Equal texts share one id, which is their position in texts_.
  auto it = textIds_.find(text);
  if (it != textIds_.end()) return it->second;
  auto id = static_cast<std::uint32_t>(texts_.size());
  texts_.emplace_back(text);
  // The map's key must view the stored copy, since the caller's text may be gone after this call.
  // texts_ is a deque, so appending to it does not move the strings already there and the views
  // stay good.
  textIds_.emplace(texts_.back(), id);
  textViews_.push_back(texts_.back());
  return id;
}

const Trace::Record* Trace::Find(std::size_t index) const {
  if (index >= discarded_) {
    std::size_t at = heads_.size() + (index - discarded_);
    return at < records_.size() ? &records_[at] : nullptr;
  }
  auto it = std::lower_bound(heads_.begin(), heads_.end(), index);
  if (it == heads_.end() || *it != index) return nullptr;
  return &records_[static_cast<std::size_t>(it - heads_.begin())];
}

Trace::Record* Trace::Find(std::size_t index) {
  return const_cast<Record*>(std::as_const(*this).Find(index));
}

Trace::Record& Trace::RecordAt(std::size_t index) {
  Record* record = Find(index);
  // A line no longer held gives a shared spare record, so that a caller always has something to
  // refer to. What is written there shows in no line.
  return record ? *record : discardedRecord_;
}

// Where the first held line numbered `index` or later is, or records_.size() if there is none.
// With heads_ {2, 5}, index 3 gives position 1, so the writer can go on from a number whose own
// line was dropped.
std::size_t Trace::PositionOf(std::size_t index) const {
  if (index >= discarded_) return std::min(records_.size(), heads_.size() + (index - discarded_));
  return static_cast<std::size_t>(std::lower_bound(heads_.begin(), heads_.end(), index) -
                                  heads_.begin());
}

std::size_t Trace::Push(Record record) {
  records_.push_back(record);
  std::size_t index = EndIndex() - 1;
  // An event can go out at once if no open call comes before it. A call just added has not
  // returned, so it waits here for Finish or Flush.
  if (stream_) Pump();
  return index;
}

// Appends one argument to the end of values_, a container followed by everything in it. This is
// where borrowed text and items are copied into the trace.
void Trace::PushArg(const TraceArg& arg) {
  Value value;
  switch (arg.kind_) {
    case TraceArg::Kind::Null:
      break;
    case TraceArg::Kind::Bool:
      value.kind = arg.u_ ? Value::Kind::True : Value::Kind::False;
      break;
    case TraceArg::Kind::Int:
      value.kind = Value::Kind::Int;
      value.i = arg.i_;
      break;
    case TraceArg::Kind::UInt:
      value.kind = Value::Kind::UInt;
      value.u = arg.u_;
      break;
    case TraceArg::Kind::Double:
      value.kind = Value::Kind::Double;
      value.d = arg.d_;
      break;
    case TraceArg::Kind::Text:
      value.kind = Value::Kind::Text;
      value.text = Intern(arg.text_);
      break;
    case TraceArg::Kind::Text16:
      value.kind = Value::Kind::Text;
      value.text = Intern(Utf8(arg.text16_));
      break;
    case TraceArg::Kind::Numbered:
      value.kind = Value::Kind::Text;
      // The joined text is built in a reused buffer, and Intern copies it only if it is new.
      scratch_.assign(arg.text_);
      WriteNumber(scratch_, arg.u_);
      value.text = Intern(scratch_);
      break;
    case TraceArg::Kind::Object:
      PushObject(arg.fields_, arg.u_);
      return;
    case TraceArg::Kind::Array: {
      const std::uint64_t at = ValuesEnd();
      value.kind = Value::Kind::Array;
      values_.push_back(value);
      for (const TraceArg& item : std::span(arg.items_, arg.u_)) PushArg(item);
      // The span can be set only after the items are in. It counts entries at all depths, not
      // items: [1,[2,3]] takes five entries, so the outer span is 4 and the inner one 2. The
      // container is looked up again by position because the pushes may have moved values_ in
      // memory.
      ValueAt(at).span = static_cast<std::uint32_t>(ValuesEnd() - at - 1);
      return;
    }
  }
  values_.push_back(value);
}

// Does for a Json what PushArg does for a TraceArg, with the same layout. A discarded value is
// recorded as null and a binary one as the text of its dump.
void Trace::PushJson(const Json& json) {
  Value value;
  switch (json.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
      break;
    case Json::value_t::boolean:
      value.kind = json.get<bool>() ? Value::Kind::True : Value::Kind::False;
      break;
    case Json::value_t::number_integer:
      value.kind = Value::Kind::Int;
      value.i = json.get<std::int64_t>();
      break;
    case Json::value_t::number_unsigned:
      value.kind = Value::Kind::UInt;
      value.u = json.get<std::uint64_t>();
      break;
    case Json::value_t::number_float:
      value.kind = Value::Kind::Double;
      value.d = json.get<double>();
      break;
    case Json::value_t::string:
    case Json::value_t::binary:
      value.kind = Value::Kind::Text;
      value.text = Intern(json.is_string() ? json.get_ref<const std::string&>() : json.dump());
      break;
    case Json::value_t::array:
    case Json::value_t::object: {
      // A plain index into values_ rather than a position from ValuesEnd(). That is enough because
      // nothing is dropped from the front while this runs.
      std::size_t at = values_.size();
      value.kind = json.is_array() ? Value::Kind::Array : Value::Kind::Object;
      values_.push_back(value);
      if (json.is_array()) {
        for (const auto& member : json) PushJson(member);
      } else {
        for (const auto& [key, member] : json.items()) {
          Value name;
          name.kind = Value::Kind::Key;
          name.text = Intern(key);
          values_.push_back(name);
          PushJson(member);
        }
      }
      values_[at].span = static_cast<std::uint32_t>(values_.size() - at - 1);
      return;
    }
  }
  values_.push_back(value);
}

// Appends an object and returns its position. Each member is a Key entry followed by its value, so
// {"a":1,"b":[2]} has a span of 5: two keys, the 1, the array and the 2.
std::uint64_t Trace::PushObject(const TraceField* fields, std::size_t count) {
  std::uint64_t at = ValuesEnd();
  Value object;
  object.kind = Value::Kind::Object;
  values_.push_back(object);
  for (const auto& [key, member] : std::span(fields, count)) {
    Value name;
    name.kind = Value::Kind::Key;
    name.text = Intern(key);
    values_.push_back(name);
    PushArg(member);
  }
  ValueAt(at).span = static_cast<std::uint32_t>(ValuesEnd() - at - 1);
  return at;
}

std::size_t Trace::AddCall(const Stamp& stamp, std::string_view name,
                           std::initializer_list<TraceArg> args) {
  // A line that is not kept still uses up a number. That number lies below discarded_, so a later
  // AddArgs or Return finds no record and does nothing.
  if (!Keeping()) return discarded_++;
  Record record{.t = stamp.t, .tick = stamp.tick, .pid = stamp.pid, .tid = stamp.tid};
  record.proc = Intern(stamp.proc);
  record.name = Intern(name);
  record.isCall = true;
  // firstValue must be taken before anything of this line is pushed. Records thus have rising
  // firstValue, and DropWritten relies on it to cut values_ in front of the oldest record it
  // keeps.
  record.firstValue = ValuesEnd();
  record.args = ValuesEnd();
  Value array;
  array.kind = Value::Kind::Array;
  values_.push_back(array);
  for (const auto& arg : args) PushArg(arg);
  ValueAt(record.args).span = static_cast<std::uint32_t>(ValuesEnd() - record.args - 1);
  return Push(record);
}

std::size_t Trace::AddCall(const Stamp& stamp, std::string_view name, const Json& args) {
  if (!Keeping()) return discarded_++;
  Record record{.t = stamp.t, .tick = stamp.tick, .pid = stamp.pid, .tid = stamp.tid};
  record.proc = Intern(stamp.proc);
  record.name = Intern(name);
  record.isCall = true;
  record.firstValue = ValuesEnd();
  record.args = ValuesEnd();
  // Null arguments become an empty array; any other Json is recorded as it is, even if it is not
  // an array.
  PushJson(args.is_null() ? Json::array() : args);
  return Push(record);
}

std::size_t Trace::AddEvent(const Stamp& stamp, std::string_view name,
                            std::initializer_list<TraceField> fields) {
  if (!Keeping()) return discarded_++;
  Record record{.t = stamp.t, .tick = stamp.tick, .pid = stamp.pid, .tid = stamp.tid};
  record.proc = Intern(stamp.proc);
  record.name = Intern(name);
  record.firstValue = ValuesEnd();
  record.fields = PushObject(fields);
  return Push(record);
}

std::size_t Trace::AddEvent(const Stamp& stamp, std::string_view name, const Json& fields) {
  if (!Keeping()) return discarded_++;
  Record record{.t = stamp.t, .tick = stamp.tick, .pid = stamp.pid, .tid = stamp.tid};
  record.proc = Intern(stamp.proc);
  record.name = Intern(name);
  record.firstValue = ValuesEnd();
  record.fields = ValuesEnd();
  // Fields that are not an object are replaced by an empty one, because the readers and
  // WriteRecord walk an event's fields as pairs of key and value.
  PushJson(fields.is_object() ? fields : Json::object());
  return Push(record);
}

// A container can grow only at the end of values_, so it is copied there and its new position
// returned. The caller then pushes more entries, corrects the span and points the record at the
// copy. The old entries stay behind until the values are next dropped or compacted.
std::uint64_t Trace::Reopen(std::uint64_t at) {
  std::uint64_t moved = ValuesEnd();
  std::uint64_t end = at + 1 + ValueAt(at).span;
  // One push_back at a time, because vector allows an element of its own as the argument of
  // push_back but not a range of its own in insert.
  for (std::uint64_t i = at; i < end; ++i) values_.push_back(ValueAt(i));
  return moved;
}

// The index must be a call's, since Reopen reads the record's args container. A line that is no
// longer held is left alone.
void Trace::AddArgs(std::size_t index, std::initializer_list<TraceArg> more) {
  if (!Find(index)) return;
  std::uint64_t at = Reopen(RecordAt(index).args);
  for (const auto& arg : more) PushArg(arg);
  ValueAt(at).span = static_cast<std::uint32_t>(ValuesEnd() - at - 1);
  RecordAt(index).args = at;
}

void Trace::AddArgs(std::size_t index, const Json& more) {
  if (!Find(index)) return;
  std::uint64_t at = Reopen(RecordAt(index).args);
  // Iterating a Json adds an array's elements one by one and an object's values without their
  // keys. A single scalar counts as one argument, and null adds nothing.
  for (const auto& value : more) PushJson(value);
  ValueAt(at).span = static_cast<std::uint32_t>(ValuesEnd() - at - 1);
  RecordAt(index).args = at;
}

// Adds the whole object as one further argument, where AddArgs would add several.
void Trace::AddArgObject(std::size_t index, std::initializer_list<TraceField> fields) {
  if (!Find(index)) return;
  std::uint64_t at = Reopen(RecordAt(index).args);
  PushObject(fields);
  ValueAt(at).span = static_cast<std::uint32_t>(ValuesEnd() - at - 1);
  RecordAt(index).args = at;
}

void Trace::Return(std::size_t index, TraceArg shown, bool fault,
                   std::optional<std::uint32_t> error) {
  if (!Find(index)) return;
  // The position is noted before the push, as that is where the result's first entry will be.
  std::uint64_t at = ValuesEnd();
  PushArg(shown);
  Finish(index, at, fault, error);
}

void Trace::Return(std::size_t index, const Json& shown, bool fault,
                   std::optional<std::uint32_t> error) {
  if (!Find(index)) return;
  std::uint64_t at = ValuesEnd();
  PushJson(shown);
  Finish(index, at, fault, error);
}

// Shared end of both Return methods. A call returned a second time has its result replaced in the
// record, but a line already streamed is not written again.
void Trace::Finish(std::size_t index, std::uint64_t ret, bool fault,
                   std::optional<std::uint32_t> error) {
  // An injected fault also shows among the call's fields, where readers look for it.
  std::uint64_t fields = kNone;
  // WriteRecord does not print a call's fields; it writes the fault from the flag. This object
  // serves those who read the values in place.
  if (fault) fields = PushObject({{"fault", true}});
  Record& record = RecordAt(index);
  record.ret = ret;
  record.returned = true;
  record.fault = fault;
  record.fields = fields;
  record.hasError = error.has_value();
  record.error = error.value_or(0);
  // This must come last: the line may now be written, and Pump may then drop it, leaving `record`
  // dangling.
  if (stream_) Pump();
}

// Forgets the lines held so far, after sending them to the stream if there is one, open calls
// included. Numbering goes on from where it was, and interned texts stay.
void Trace::Discard() {
  if (stream_) Flush();
  // Taken before the clears below, because EndIndex() depends on the records held. valuesDropped_
  // likewise needs the size of values_ before it is emptied, so that positions go on rising.
  discarded_ = EndIndex();
  records_.clear();
  heads_.clear();
  valuesDropped_ += values_.size();
  values_.clear();
  written_ = discarded_;
}

// Drops the lines numbered below upTo except those in `keep`, and rebuilds values and texts with
// what remains. `keep` must be in ascending order, as it is walked once alongside the records.
// Line numbers survive, but value positions change, so a TraceValue obtained earlier must not be
// used afterwards.
void Trace::Compact(std::size_t upTo, const std::vector<std::size_t>& keep) {
  if (!keep_) return;
  upTo = std::min(upTo, EndIndex());
  std::vector<Record> records;
  std::vector<std::size_t> heads;
  std::vector<Value> values;
  // A value and everything below it, copied to the new values; returns its new place.
  auto copy = [&](std::uint64_t at) -> std::uint64_t {
    if (at == kNone) return kNone;
    const std::uint64_t moved = values.size();
    const std::uint64_t end = Next(at);
    for (std::uint64_t i = at; i < end; ++i) values.push_back(ValueAt(i));
    return moved;
  };
  auto kept = keep.begin();
  for (std::size_t at = 0; at < records_.size(); ++at) {
    const std::size_t index = IndexAt(at);
    if (index < upTo) {
      while (kept != keep.end() && *kept < index) ++kept;
      const bool wanted = kept != keep.end() && *kept == index;
      // A line still waiting for the stream stays even if nobody asked for it, or it would be
      // missing from the output.
      if (!wanted && !(stream_ && index >= written_)) continue;
      heads.push_back(index);
    }
    Record record = records_[at];
    // The copies are made in the order of the records, so firstValue keeps rising. Positions now
    // count from 0, which is why valuesDropped_ is reset at the end.
    record.firstValue = values.size();
    record.args = copy(record.args);
    record.ret = copy(record.ret);
    record.fields = copy(record.fields);
    records.push_back(record);
  }
  // The texts only dropped lines used go too: a long run names ever new handles.
  std::deque<std::string> texts;
  std::vector<std::string_view> textViews;
  std::unordered_map<std::string_view, std::uint32_t> textIds;
  // Maps old text ids to new ones, with UINT32_MAX for a text not yet carried over. The first use
  // moves the string across and later uses just take its new id.
  std::vector<std::uint32_t> moved(texts_.size(), UINT32_MAX);
  auto keepText = [&](std::uint32_t& id) {
    if (moved[id] == UINT32_MAX) {
      moved[id] = static_cast<std::uint32_t>(texts.size());
      texts.push_back(std::move(texts_[id]));
      textViews.push_back(texts.back());
      textIds.emplace(texts.back(), moved[id]);
    }
    id = moved[id];
  };
  for (Record& record : records) {
    keepText(record.proc);
    keepText(record.name);
  }
  for (Value& value : values) {
    if (value.kind == Value::Kind::Text || value.kind == Value::Kind::Key) keepText(value.text);
  }
  texts_ = std::move(texts);
  textViews_ = std::move(textViews);
  textIds_ = std::move(textIds);
  // The escaped texts are cached by id, and the ids have just changed.
  json_.clear();
  // Replaced only now, since the loop above still needed the old heads_ and discarded_ to number
  // the records.
  records_ = std::move(records);
  heads_ = std::move(heads);
  values_ = std::move(values);
  valuesDropped_ = 0;
  discarded_ = upTo;
}

// ----------------------------------------------------------------------------------------
// Reading

Json Trace::JsonAt(std::uint64_t& at) const {
  // `at` is moved past the value just read, nested entries included, so that a container's loop
  // finds its next item there. This is the counterpart of WriteValue.
  const Value& value = ValueAt(at++);
  switch (value.kind) {
    case Value::Kind::Null:
      return nullptr;
    case Value::Kind::False:
      return false;
    case Value::Kind::True:
      return true;
    case Value::Kind::Int:
      return value.i;
    case Value::Kind::UInt:
      return value.u;
    case Value::Kind::Double:
      return value.d;
    case Value::Kind::Text:
    case Value::Kind::Key:
      return std::string(TextOf(value.text));
    case Value::Kind::Array: {
      Json array = Json::array();
      std::uint64_t end = at + value.span;
      while (at < end) array.push_back(JsonAt(at));
      return array;
    }
    case Value::Kind::Object: {
      Json object = Json::object();
      std::uint64_t end = at + value.span;
      while (at < end) {
        std::string key(TextOf(ValueAt(at++).text));
        // If a key occurs twice, the last value stays.
        object[key] = JsonAt(at);
      }
      return object;
    }
  }
  return nullptr;
}

TraceLine TraceLines::at(std::size_t index) const {
  if (index >= size()) throw std::out_of_range("no such trace line");
  return (*this)[index];
}

// ----------------------------------------------------------------------------------------
// Reading values in place

std::size_t TraceValue::size() const {
  switch (kind()) {
    case Trace::Value::Kind::Null:
      return 0;
    case Trace::Value::Kind::Array:
    case Trace::Value::Kind::Object: {
      // Counted by walking, because the span also includes nested entries and keys: [1,[2,3]] has
      // a span of 4 but a size of 2. As in the JSON library, null has size 0 and a scalar size 1.
      std::size_t n = 0;
      for (auto it = begin(), last = end(); it != last; ++it) ++n;
      return n;
    }
    default:
      return 1;
  }
}

// Walks from the start, so going through a long array is better done with the iterators. A value
// that is not an array, or an index past its end, gives an empty TraceValue.
TraceValue TraceValue::operator[](std::size_t index) const {
  if (!is_array()) return {};
  for (auto it = begin(), last = end(); it != last; ++it) {
    if (index-- == 0) return *it;
  }
  return {};
}

// Gives the first member of that name, or end() if there is none or this is not an object.
TraceValue::iterator TraceValue::find(std::string_view key) const {
  if (!is_object()) return end();
  auto it = begin(), last = end();
  while (it != last && it.key() != key) ++it;
  return it;
}

TraceValue TraceValue::operator[](std::string_view key) const {
  auto it = find(key);
  return it == end() ? TraceValue() : it.value();
}

std::string TraceValue::dump() const {
  std::string out;
  dump(out);
  return out;
}

void TraceValue::dump(std::string& out) const {
  if (trace_ == nullptr) {
    out += "null"sv;
    return;
  }
  // A copy, because WriteValue moves the position it is given.
  std::uint64_t at = at_;
  trace_->WriteValue(out, at);
}

Json TraceValue::ToJson() const {
  if (trace_ == nullptr) return nullptr;
  std::uint64_t at = at_;
  return trace_->JsonAt(at);
}

std::ostream& operator<<(std::ostream& out, const TraceValue& value) {
  return out << value.dump();
}

// To be called for numbers only: whatever is neither Int nor UInt is read as a double.
double TraceValue::Number() const {
  const Trace::Value& v = trace_->ValueAt(at_);
  switch (v.kind) {
    case Trace::Value::Kind::Int:
      return static_cast<double>(v.i);
    case Trace::Value::Kind::UInt:
      return static_cast<double>(v.u);
    default:
      return v.d;
  }
}

// Numbers compare as the JSON library compares them: across signed, unsigned and floating.
bool TraceValue::EqualsSigned(std::int64_t b) const {
  switch (kind()) {
    case Trace::Value::Kind::Int:
      return trace_->ValueAt(at_).i == b;
    case Trace::Value::Kind::UInt:
      // The unsigned value is converted to signed, as the library does, so 18446744073709551615
      // equals -1.
      return static_cast<std::int64_t>(trace_->ValueAt(at_).u) == b;
    case Trace::Value::Kind::Double:
      return trace_->ValueAt(at_).d == static_cast<double>(b);
    default:
      return false;
  }
}

bool TraceValue::EqualsUnsigned(std::uint64_t b) const {
  switch (kind()) {
    case Trace::Value::Kind::Int:
      return trace_->ValueAt(at_).i == static_cast<std::int64_t>(b);
    case Trace::Value::Kind::UInt:
      return trace_->ValueAt(at_).u == b;
    case Trace::Value::Kind::Double:
      return trace_->ValueAt(at_).d == static_cast<double>(b);
    default:
      return false;
  }
}

bool TraceValue::EqualsDouble(double b) const {
  return is_number() && Number() == b;
}

bool TraceValue::EqualsText(std::string_view b) const {
  return is_string() && Text() == b;
}

bool TraceValue::Equal(const TraceValue& a, const TraceValue& b) {
  using Kind = Trace::Value::Kind;
  const Kind ka = a.kind(), kb = b.kind();
  if (a.is_number() && b.is_number()) {
    const Trace::Value& w = b.trace_->ValueAt(b.at_);
    // The kind of `b` picks the comparison and `a` converts itself to suit, so an integer 2 equals
    // a double 2.0.
    switch (kb) {
      case Kind::Int:
        return a.EqualsSigned(w.i);
      case Kind::UInt:
        return a.EqualsUnsigned(w.u);
      default:
        return a.EqualsDouble(w.d);
    }
  }
  // Compared as text and not by id, since the two values may come from different traces with ids
  // of their own.
  if (a.is_string() && b.is_string()) return a.Text() == b.Text();
  // True and False are kinds of their own, so differing booleans end here, and two alike need no
  // further look below.
  if (ka != kb) return false;
  switch (ka) {
    case Kind::Null:
    case Kind::False:
    case Kind::True:
      return true;
    case Kind::Array: {
      auto i = a.begin(), j = b.begin();
      const auto iEnd = a.end(), jEnd = b.end();
      for (; i != iEnd && j != jEnd; ++i, ++j) {
        if (!(*i == *j)) return false;
      }
      // Both must end together: [1,2] against [1,2,3] leaves the loop with one side unfinished and
      // is unequal.
      return i == iEnd && j == jEnd;
    }
    case Kind::Object: {
      // In order, key by key: ordered JSON objects compare so.
      auto i = a.begin(), j = b.begin();
      const auto iEnd = a.end(), jEnd = b.end();
      for (; i != iEnd && j != jEnd; ++i, ++j) {
        if (i.key() != j.key() || !(i.value() == j.value())) return false;
      }
      return i == iEnd && j == jEnd;
    }
    default:
      return false;
  }
}

// ----------------------------------------------------------------------------------------
// Writing

void Trace::WriteValue(std::string& out, std::uint64_t& at) const {
  const Value& value = ValueAt(at++);
  switch (value.kind) {
    case Value::Kind::Null:
      out += "null"sv;
      return;
    case Value::Kind::False:
      out += "false"sv;
      return;
    case Value::Kind::True:
      out += "true"sv;
      return;
    case Value::Kind::Int:
      WriteNumber(out, value.i);
      return;
    case Value::Kind::UInt:
      WriteNumber(out, value.u);
      return;
    case Value::Kind::Double:
      WriteDouble(out, value.d);
      return;
    case Value::Kind::Text:
    case Value::Kind::Key:
      out += JsonText(value.text);
      return;
    case Value::Kind::Array: {
      out += '[';
      // `at` is already past the container's own entry, so adding the span gives the position
      // after its last nested entry. The recursive calls move `at` from item to item.
      std::uint64_t end = at + value.span;
      bool first = true;
      while (at < end) {
        if (!first) out += ',';
        first = false;
        WriteValue(out, at);
      }
      out += ']';
      return;
    }
    case Value::Kind::Object: {
      out += '{';
      std::uint64_t end = at + value.span;
      bool first = true;
      while (at < end) {
        if (!first) out += ',';
        first = false;
        out += JsonText(ValueAt(at++).text);
        out += ':';
        WriteValue(out, at);
      }
      out += '}';
      return;
    }
  }
}

void Trace::WriteRecord(std::string& out, const Record& record) const {
  if (!record.isCall && record.fields != kNone) {
    // A field named like one of the line's own keys takes its place: the library's way.
    std::uint64_t at = record.fields + 1, end = record.fields + 1 + ValueAt(record.fields).span;
    while (at < end) {
      // `at` is on a key here. Only the event's own fields are checked: the step below skips a
      // member with all its contents, so a nested "pid" does no harm.
      if (IsStampKey(TextOf(ValueAt(at).text))) {
        out += LibraryJson(record);
        return;
      }
      ++at;
      const Value& member = ValueAt(at);
      at +=
          1 + (member.kind == Value::Kind::Array || member.kind == Value::Kind::Object ? member.span
                                                                                       : 0);
    }
  }
  out += "{\"t\":"sv;
  WriteNumber(out, record.t);
  out += ",\"tick\":"sv;
  WriteNumber(out, record.tick);
  out += ",\"pid\":"sv;
  WriteNumber(out, record.pid);
  out += ",\"proc\":"sv;
  out += JsonText(record.proc);
  out += ",\"tid\":"sv;
  WriteNumber(out, record.tid);
  if (record.isCall) {
    out += ",\"kind\":\"call\",\"call\":"sv;
    out += JsonText(record.name);
    out += ",\"args\":"sv;
    if (record.args != kNone) {
      std::uint64_t at = record.args;
      WriteValue(out, at);
    } else {
      out += "[]"sv;
    }
    out += ",\"ret\":"sv;
    if (record.ret != kNone) {
      std::uint64_t at = record.ret;
      WriteValue(out, at);
    } else {
      // An open call shows a null result too; "returned":false below tells it from a call that
      // returned null.
      out += "null"sv;
    }
    if (record.hasError) {
      out += ",\"error\":"sv;
      WriteNumber(out, record.error);
    }
    if (!record.returned) out += ",\"returned\":false"sv;
    if (record.fault) out += ",\"fault\":true"sv;
  } else {
    out += ",\"kind\":\"event\",\"event\":"sv;
    out += JsonText(record.name);
    if (record.fields != kNone) {
      // The fields follow the line's own keys.
      std::uint64_t at = record.fields + 1, end = record.fields + 1 + ValueAt(record.fields).span;
      while (at < end) {
        out += ',';
        out += JsonText(ValueAt(at++).text);
        out += ':';
        WriteValue(out, at);
      }
    }
  }
  out += '}';
}

// An event line as the JSON library writes it, for the rare event with a field named like one
// of the line's own keys, which then takes that key's place.
std::string Trace::LibraryJson(const Record& record) const {
  Json j;
  j["t"] = record.t;
  j["tick"] = record.tick;
  j["pid"] = record.pid;
  j["proc"] = TextOf(record.proc);
  j["tid"] = record.tid;
  j["kind"] = "event";
  j["event"] = TextOf(record.name);
  std::uint64_t at = record.fields;
  const Json fields = JsonAt(at);
  // Runs after the stamp has been set, so that a field called pid replaces the process number
  // instead of being overwritten by it.
  for (const auto& [key, value] : fields.items()) j[key] = value;
  return j.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Escapes a text once and keeps the result for later lines. An empty entry means not done yet,
// which is unambiguous because even an empty text is written as two quotes.
const std::string& Trace::JsonText(std::uint32_t id) const {
  if (json_.size() <= id) json_.resize(texts_.size());
  std::string& text = json_[id];
  if (text.empty()) WriteString(text, TextOf(id));
  return text;
}

// Covers the lines still held, with open calls marked as not returned; those dropped are missing.
std::string Trace::ToJsonLines() const {
  std::string out;
  for (const auto& record : records_) {
    WriteRecord(out, record);
    out += '\n';
  }
  return out;
}

void Trace::StreamTo(std::function<bool(std::string_view)> write) {
  stream_ = std::move(write);
  // Streaming starts with the oldest line held, so what was recorded before this call is sent as
  // well. `write` must be callable, since Pump uses it at once if there is a finished line.
  written_ = records_.empty() ? EndIndex() : IndexAt(0);
  Pump();
}

void Trace::Pump() {
  WriteCompleted(/*throughOpenCalls=*/false);
}

void Trace::Flush() {
  if (stream_) WriteCompleted(/*throughOpenCalls=*/true);
}

// Writes the lines not written yet, in chunks; without `throughOpenCalls`, up to the first call
// that has not returned.
void Trace::WriteCompleted(bool throughOpenCalls) {
  const std::size_t end = EndIndex();
  if (!throughOpenCalls && written_ >= end) return;
  std::string out;
  // written_ is the number of the next line to send, while the loop runs over positions. Setting
  // it from IndexAt makes it jump over numbers that Compact removed.
  for (std::size_t at = PositionOf(written_); at < records_.size(); ++at) {
    const Record& record = records_[at];
    written_ = IndexAt(at);
    // Stops with written_ on the open call, so the next Pump tries it again. During a Flush the
    // call is written as it stands, and its later return does not reach the stream.
    if (!throughOpenCalls && record.isCall && !record.returned) break;
    ++written_;
    WriteRecord(out, record);
    out += '\n';
    if (out.size() >= kChunk) {
      // After the first failed write the stream is not called again, but lines still count as
      // written, so a trace that keeps no lines goes on freeing them.
      if (!streamFailed_ && !stream_(out)) streamFailed_ = true;
      out.clear();
    }
  }
  if (!out.empty() && !streamFailed_ && !stream_(out)) streamFailed_ = true;
  if (!keep_) DropWritten();
}

void Trace::EndStream() {
  Flush();
  stream_ = nullptr;
}

// Lines written and kept for nobody: dropped in batches, with the values only they used.
void Trace::DropWritten() {
  if (!heads_.empty()) return;  // Compact() keeps nothing in a trace that keeps no lines
  std::size_t done = written_ - discarded_;
  // Erasing from the front moves all that remains, so this waits for 4096 written lines or until
  // all held lines are written. With 3 of 5 written nothing happens; with 5 of 5 all go.
  if (done < 4096 && done < records_.size()) return;
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(done));
  discarded_ = written_;
  // The entries of the remaining records begin at the firstValue of the oldest. A dropped call's
  // late result may lie beyond that point and stays until a later drop.
  std::uint64_t keepFrom = records_.empty() ? ValuesEnd() : records_.front().firstValue;
  values_.erase(values_.begin(),
                values_.begin() + static_cast<std::ptrdiff_t>(keepFrom - valuesDropped_));
  valuesDropped_ = keepFrom;
}

void Trace::AppendJson(std::string& out, const TraceLine& line) {
  if (line.trace_ == nullptr) return;
  // The line is looked up by number, so one that has been dropped meanwhile adds nothing, and
  // ToJson gives an empty string for it.
  if (const Record* record = line.trace_->Find(line.index_)) line.trace_->WriteRecord(out, *record);
}

std::string Trace::ToJson(const TraceLine& line) {
  std::string out;
  AppendJson(out, line);
  return out;
}

void AppendJsonString(std::string& out, std::string_view text) {
  WriteString(out, text);
}

// The result is valid UTF-8 whatever the input, because unpaired surrogates are replaced.
std::string Utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, written below
      // as F0 9F 98 80. The extra ++i skips the second half.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;  // a lone surrogate cannot be shown
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Expects valid UTF-8, as continuation bytes are not checked. A byte that cannot start a
// character, or whose sequence runs past the end, becomes U+FFFD and the reading goes on one byte
// later, so a final E2 82 gives two of them.
std::u16string Utf16(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    char32_t c = 0xFFFD;
    std::size_t n = 1;
    if (b < 0x80) {
      c = b;
    } else if ((b >> 5) == 6 && i + 1 < text.size()) {
      c = ((b & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    } else if ((b >> 4) == 14 && i + 2 < text.size()) {
      c = ((b & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else if ((b >> 3) == 30 && i + 3 < text.size()) {
      c = ((b & 0x07) << 18) | ((text[i + 1] & 0x3F) << 12) | ((text[i + 2] & 0x3F) << 6) |
          (text[i + 3] & 0x3F);
      n = 4;
    }
    i += n;
    if (c >= 0x10000) {
      // Splits into a surrogate pair: 0x1F600 leaves 0xF600, whose upper bits 0x3D give D83D and
      // whose lower ten bits 0x200 give DE00.
      c -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (c >> 10));
      out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

}  // namespace sim
