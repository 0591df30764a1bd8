#pragma once
// The trace: every platform call of the program and every device event, in order.
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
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

class Trace {
 public:
  // The index a line keeps for its whole life, also across Discard().
  std::size_t Add(TraceLine line);
  TraceLine& At(std::size_t index) {
    return index < discarded_ ? discardedLine_ : lines_[index - discarded_];
  }
  const std::vector<TraceLine>& Lines() const { return lines_; }
  std::size_t Size() const { return lines_.size(); }
  // Drops every line so far, for measurements that run longer than a trace could grow. A call
  // still in progress then finishes into a line that nobody reads.
  void Discard();

  // One JSON object per line, in the order of INTERFACES.md.
  static std::string ToJson(const TraceLine& line);
  std::string ToJsonLines() const;

 private:
  std::vector<TraceLine> lines_;
  std::size_t discarded_ = 0;
  TraceLine discardedLine_;
};

// Text helpers shared by the simulator and the tool.
std::string Utf8(std::u16string_view text);
std::u16string Utf16(std::string_view text);

}  // namespace sim
