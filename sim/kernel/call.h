#pragma once
// One platform call of a program: finds the calling thread's handset, records the call in
// the trace, gives a seeded schedule its switch point, and consults the fault table.
#include <string>
#include <vector>

#include "platform/types.h"
#include "sim/handset.h"

namespace sim {

inline Json HandleArg(const void* handle) {
  if (handle == nullptr) return nullptr;
  auto value = reinterpret_cast<std::uintptr_t>(handle);
  if (value == UINTPTR_MAX) return "h-1";
  return "h" + std::to_string(value);
}
inline Json TextArg(const char16_t* text) {
  if (text == nullptr) return nullptr;
  return Utf8(text);
}

class Call {
 public:
  // `strings` are the call's text arguments, for `fail ... when "TEXT"`.
  Call(const char* name, Json args, std::vector<std::u16string> strings = {});
  ~Call();
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;

  Handset& handset() { return *handset_; }
  Thread& thread() { return *thread_; }
  Process& process() { return *process_; }  // the process whose code made the call
  Process& owner() { return handset_->MakerOwner(*thread_); }  // who owns what it makes
  bool Traced() const { return traced_; }
  // The fault table chose this call to fail: the call fails as the platform's would.
  bool Failing() const { return failing_; }
  const char* name() const { return name_; }

  // Records the result (and the last error, when given) and hands the value back.
  template <class T>
  T Return(T value, Json shown) {
    Finish(std::move(shown));
    return value;
  }
  template <class T>
  T Fail(T value, DWORD error, Json shown) {
    thread_->lastError = error;
    Finish(std::move(shown), error);
    return value;
  }
  void SetError(DWORD error) {
    thread_->lastError = error;
    error_ = error;
  }
  void AddArgs(Json more);  // out-values the call filled in, shown with its arguments

 private:
  void Finish(Json shown, std::optional<DWORD> error = std::nullopt);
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
