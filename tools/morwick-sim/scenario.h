#pragma once
// A scenario: the handset before time 0 (setup) and what happens to it, step by step.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/registry.h"
#include "platform/types.h"
#include "platform/window.h"

namespace morwick::tool {

// 1-based; columns count characters, a tab being one.
struct SourcePos {
  int line = 0;
  int column = 0;
  bool operator==(const SourcePos&) const = default;
};

// what() is "FILE:LINE:COLUMN: message", the form editors jump to; the file name and the
// message show control characters escaped, as they are printed on a terminal.
class ScenarioError : public std::runtime_error {
 public:
  ScenarioError(std::string_view fileName, SourcePos pos, std::string_view message);
  SourcePos pos() const { return pos_; }
  const std::string& message() const { return message_; }

 private:
  SourcePos pos_;
  std::string message_;
};

struct RegistryValue {
  SourcePos pos;
  HKEY root = HKEY_LOCAL_MACHINE;
  std::u16string key;
  std::u16string valueName;
  DWORD data = 0;
  bool operator==(const RegistryValue&) const = default;
};

struct DeviceFile {
  SourcePos pos;
  std::u16string path;
  std::string bytes;
  bool operator==(const DeviceFile&) const = default;
};

enum class PowerSource { kAc, kBattery };

struct Adapter {
  SourcePos pos;
  std::u16string name;
  DWORD medium = 0;
  // With it, an IP interface of this index carries the adapter's name.
  std::optional<ULONG> interfaceIndex;
  bool operator==(const Adapter&) const = default;
};

// The button a message box is answered with, as the box returns it.
enum class Answer : int { kOk = IDOK, kCancel = IDCANCEL };

struct FailRule {
  SourcePos pos;
  std::string call;
  // Calls failed once the skipped ones are through; `always` fails every one after them.
  DWORD times = 1;
  bool always = false;
  DWORD skip = 0;
  // Only calls with a string argument equal to this text count.
  std::optional<std::u16string> when;
  bool operator==(const FailRule&) const = default;
};

// Who owns what the program's code makes on another process's thread (the phone thread): the
// program's process ("code") or the thread's own process ("thread").
enum class Ownership { kCode, kThread };

// One choice of a controlled schedule: at the choice point numbered `position` (from 0, in the
// order the run meets them) take option `option`; every point not listed takes option 0, what
// the default schedule does.
struct ScenarioChoice {
  std::uint64_t position = 0;
  std::uint32_t option = 0;
  bool operator==(const ScenarioChoice&) const = default;
};

struct ScenarioSetup {
  std::vector<RegistryValue> registry;
  std::vector<DeviceFile> files;
  PowerSource powerSource = PowerSource::kBattery;
  DWORD tickStart = 0;
  std::vector<Adapter> adapters;  // in binding order
  std::vector<Answer> answers;    // in order; OK once they run out
  std::uint64_t answerDelayMs = 1000;
  std::vector<FailRule> failures;
  std::optional<std::uint64_t> seed;
  // A `choices` line: the schedule these choices give, in place of a seed's (positions rising).
  std::optional<std::vector<ScenarioChoice>> choices;
  Ownership ownership = Ownership::kCode;
  DWORD readLimit = 0;  // the most bytes one file read returns; 0: no limit
  bool operator==(const ScenarioSetup&) const = default;
};

namespace step {

struct Phone {
  bool start = false;        // else the phone application exits, or hangs for `hangMs`
  std::uint64_t hangMs = 0;  // `phone hang S`: it takes no message for that long
  bool operator==(const Phone&) const = default;
};
struct Run {
  std::u16string path;
  std::u16string commandLine;  // the arguments joined by single spaces
  bool operator==(const Run&) const = default;
};
struct Lock {
  bool operator==(const Lock&) const = default;
};
struct Unlock {
  bool operator==(const Unlock&) const = default;
};
struct Key {
  DWORD number = 0;  // 1 to 12
  bool operator==(const Key&) const = default;
};
struct Message {
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  bool operator==(const Message&) const = default;
};
struct Wake {
  bool operator==(const Wake&) const = default;
};
struct Dialup {
  bool up = false;
  bool operator==(const Dialup&) const = default;
};
struct Wifi {
  bool on = false;
  bool operator==(const Wifi&) const = default;
};
enum class Link { kDialup, kWifi };
struct Traffic {
  Link link = Link::kDialup;
  DWORD packetsPerSecond = 0;  // 0 stops the growth
  bool operator==(const Traffic&) const = default;
};
struct Window {
  std::u16string className;
  bool open = false;
  bool operator==(const Window&) const = default;
};
struct ClockExit {
  bool operator==(const ClockExit&) const = default;
};
struct Notifications {
  bool lost = false;  // else late by lateMs
  DWORD lateMs = 0;
  DWORD times = 1;  // the next this many power notifications to a queue
  bool operator==(const Notifications&) const = default;
};
struct End {
  bool operator==(const End&) const = default;
};

}  // namespace step

// A step's value kept apart, for the kinds much larger than the rest: a step then stays a few
// words, and a run of many days holds hundreds of thousands. A copy copies the value.
template <typename T>
class Boxed {
 public:
  Boxed(T value) : value_(std::make_unique<T>(std::move(value))) {}  // NOLINT: a step converts
  Boxed(const Boxed& other) : value_(std::make_unique<T>(*other)) {}
  Boxed(Boxed&&) noexcept = default;
  Boxed& operator=(const Boxed& other) {
    if (this != &other) value_ = std::make_unique<T>(*other);
    return *this;
  }
  Boxed& operator=(Boxed&&) noexcept = default;
  ~Boxed() = default;
  const T& operator*() const { return *value_; }
  const T* operator->() const { return value_.get(); }
  bool operator==(const Boxed& other) const { return **this == *other; }

 private:
  std::unique_ptr<T> value_;
};

using StepAction = std::variant<step::Phone, Boxed<step::Run>, step::Lock, step::Unlock, step::Key,
                                step::Message, step::Wake, step::Dialup, step::Wifi, step::Traffic,
                                Boxed<step::Window>, step::ClockExit, step::Notifications,
                                Boxed<RegistryValue>, Boxed<FailRule>, step::End>;

// The kind of step an alternative of StepAction holds.
template <typename T>
struct StepKind {
  using type = T;
};
template <typename T>
struct StepKind<Boxed<T>> {
  using type = T;
};
template <typename T>
const T& Unboxed(const T& step) {
  return step;
}
template <typename T>
const T& Unboxed(const Boxed<T>& step) {
  return *step;
}

template <typename T, typename Variant>
struct IsAlternative;
template <typename T, typename... Alternatives>
struct IsAlternative<T, std::variant<Alternatives...>>
    : std::bool_constant<(std::is_same_v<T, Alternatives> || ...)> {};

// The step as the kind T, or null when it is another kind.
template <typename T>
const T* StepAs(const StepAction& action) {
  if constexpr (IsAlternative<T, StepAction>::value) {
    return std::get_if<T>(&action);
  } else {
    const auto* boxed = std::get_if<Boxed<T>>(&action);
    return boxed ? &**boxed : nullptr;
  }
}

struct Step {
  std::uint64_t timeMs = 0;  // from the start of the run
  SourcePos pos;             // the line's first token
  StepAction action;
  bool operator==(const Step&) const = default;
};

struct Scenario {
  std::string fileName;
  ScenarioSetup setup;
  std::vector<Step> steps;  // in time order; steps at the same millisecond in file order
  // The host files its `file` lines were read from (by the parser that reads from a folder).
  std::vector<std::filesystem::path> hostFiles;
};

// Returns the bytes of the host file a `file` line names, or throws std::exception saying why.
using HostFileReader = std::function<std::string(const std::filesystem::path& hostPath)>;

// Host paths are taken relative to baseDir (the scenario's folder); each must be a regular
// file within the size limits of input_file.h.
Scenario ParseScenario(std::string_view text, std::string_view fileName,
                       const std::filesystem::path& baseDir);

// For scenarios that have no folder (the built-in one) or must not touch the host.
Scenario ParseScenario(std::string_view text, std::string_view fileName,
                       const HostFileReader& readHostFile);

}  // namespace morwick::tool
