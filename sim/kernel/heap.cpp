#include "sim/kernel/heap.h"

#include <cstdlib>
#include <cstring>

namespace sim {

Heap::~Heap() {
  for (auto& [block, info] : blocks_) std::free(const_cast<void*>(block));
}

void* Heap::Allocate(Process& owner, std::size_t bytes, bool zero) {
  void* block = std::malloc(bytes == 0 ? 1 : bytes);
  if (!block) return nullptr;
  if (zero) std::memset(block, 0, bytes);
  blocks_[block] = Block{&owner, bytes, ++serial_};
  ++owner.heapAllocations;
  ++owner.heapLive;
  return block;
}

bool Heap::Free(Process& owner, void* block) {
  auto it = blocks_.find(block);
  if (it == blocks_.end() || it->second.leftAtExit) return false;
  (void)owner;
  --it->second.owner->heapLive;  // an owner that ended left its blocks: see OnProcessEnded
  blocks_.erase(it);
  std::free(block);
  return true;
}

std::string Heap::Name(const void* block) const {
  auto it = blocks_.find(block);
  return it == blocks_.end() ? "m?" : "m" + std::to_string(it->second.serial);
}

// Blocks a process leaves behind stay allocated until the handset goes: a thread of the ended
// process may still be unwinding through them.
void Heap::OnProcessEnded(Process& process) {
  for (auto& [block, info] : blocks_) {
    if (info.owner == &process) {
      info.leftAtExit = true;
      info.owner = nullptr;  // the process may go before its blocks do
    }
  }
}

}  // namespace sim
