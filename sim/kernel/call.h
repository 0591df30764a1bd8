#pragma once
// One platform call of a program: finds the calling thread's handset, records the call in
// the trace, gives a seeded schedule its switch point, and consults the fault table.
#include <array>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "platform/types.h"
#include "sim/handset.h"

namespace sim {

inline TraceArg HandleArg(const void* handle) {
  return TraceArg::Handle(handle);
}
inline TraceArg TextArg(const char16_t* text) {
  return TraceArg::Text16(text);
}
// A pointer argument shown by what it is for ("ptr", "out", "buffer"), or null.
inline TraceArg PtrArg(const void* pointer, const char* shown = "ptr") {
  return pointer ? TraceArg(shown) : TraceArg(nullptr);
}

// A call's text arguments, for `fail ... when "TEXT"`: views of the caller's own texts, which
// outlive the call's decision, so that a call copies none of them. Null texts are left out.
class CallTexts {
 public:
  CallTexts() = default;
  CallTexts(std::initializer_list<const char16_t*> texts) {
    for (const char16_t* text : texts) {
      if (text) Add(text);
    }
  }
  CallTexts(const std::vector<std::u16string>& texts) {  // NOLINT(google-explicit-constructor)
    for (const auto& text : texts) Add(text);
  }
  void Add(std::u16string_view text) {
    if (count_ < texts_.size()) texts_[count_++] = text;
  }
  std::span<const std::u16string_view> view() const { return {texts_.data(), count_}; }

 private:
  std::array<std::u16string_view, 4> texts_{};  // no call has more than two
  std::size_t count_ = 0;
};

class Call {
 public:
  Call(const char* name, Args args, CallTexts strings = {});
  Call(const char* name, const Json& args, CallTexts strings = {});
  ~Call() = default;
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Handset& handset() { return *handset_; }
  Kernel& kernel() { return handset_->kernel(); }
  Thread& thread() { return *thread_; }
  Process& process() { return *process_; }  // the process whose code made the call
  Process& owner() { return handset_->kernel().MakerOwner(*thread_); }  // who owns what it makes
  bool Traced() const { return traced_; }
  // The fault table chose this call to fail: the call fails as the platform's would.
  bool Failing() const { return failing_; }
  const char* name() const { return name_; }

  // Records the result (and the last error, when given) and hands the value back. `shown` is
  // what the trace shows: a TraceArg's worth (a number, a text, null), or JSON.
  template <class T, class Shown>
  T Return(T value, const Shown& shown) {
    Finish(shown);
    return value;
  }
  template <class T, class Shown>
  T Fail(T value, DWORD error, const Shown& shown) {
    thread_->lastError = error;
    Finish(shown, error);
    return value;
  }
  void SetError(DWORD error) {
    thread_->lastError = error;
    error_ = error;
  }
  // Out-values the call filled in, shown after its arguments.
  void AddArgs(const Json& more);
  void AddArgs(Args more);
  void AddArgObject(Fields fields);  // one object of named out-values

 private:
  void Begin();
  void Recorded(const CallTexts& strings);
  template <class Shown>
  void Finish(const Shown& shown, std::optional<DWORD> error = std::nullopt) {
    if (!traced_) return;
    if constexpr (std::is_constructible_v<TraceArg, const Shown&>) {
      handset_->trace().Return(line_, TraceArg(shown), failing_, error ? error : error_);
    } else {
      handset_->trace().Return(line_, Json(shown), failing_, error ? error : error_);
    }
  }
  const char* name_;
  Handset* handset_;
  Thread* thread_;
  Process* process_;
  bool traced_ = false;
  bool failing_ = false;
  std::size_t line_ = 0;
  std::optional<DWORD> error_;
};

// Resolves a handle that must name one kind of object; another kind is a defect of the program
// (the call then fails as the platform's does, with ERROR_INVALID_HANDLE).
std::shared_ptr<Object> ResolveAs(Call& call, HANDLE handle, ObjectKind kind);

}  // namespace sim
