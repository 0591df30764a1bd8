#pragma once
// The platform heap: blocks handed to programs, counted per process, with names that stay
// the same from run to run so that traces compare byte for byte.
#include <cstdint>
#include <map>
#include <string>

#include "sim/handset.h"

namespace sim {

class Heap : public Family {
 public:
  explicit Heap(Handset&) {}
  ~Heap() override;
  void* Allocate(Process& owner, std::size_t bytes, bool zero);
  bool Free(Process& owner, void* block);
  std::string Name(const void* block) const;
  void OnProcessEnded(Process& process) override;

 private:
  struct Block {
    Process* owner;  // null once it ended
    std::size_t bytes;
    std::uint64_t serial;
    bool leftAtExit = false;
  };
  std::map<const void*, Block> blocks_;
  std::uint64_t serial_ = 0;
};

}  // namespace sim
