#include "sim/kernel/context.h"

#include <sys/mman.h>
#include <unistd.h>

#include <boost/context/detail/fcontext.hpp>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define MORWICK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORWICK_ASAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define MORWICK_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define MORWICK_TSAN 1
#endif
#endif

#ifdef MORWICK_ASAN
#include <sanitizer/asan_interface.h>
#include <sanitizer/common_interface_defs.h>
#endif
#ifdef MORWICK_TSAN
#include <sanitizer/tsan_interface.h>
#endif

// Boost.Context's fcontext layer: make_fcontext prepares a stack without running anything on
// it, and jump_fcontext switches. (Its fiber class, built on the same two calls, runs code on a
// new stack while constructing and while destroying, out of the sanitizers' sight.)
namespace fc = boost::context::detail;

namespace sim {

struct Context::State {
  fc::fcontext_t fctx = nullptr;  // where the context goes on; null while it runs
  std::function<Context*()> body;
  bool finished = false;
  char* mapping = nullptr;  // the pooled stack, guard page first; null: a host thread's own
  // AddressSanitizer: the stack's bounds, and its fake stack while the context is away.
  const void* stackBottom = nullptr;
  std::size_t stackSize = 0;
  void* fakeStack = nullptr;
  // ThreadSanitizer: the context's fiber; a host thread's own is only borrowed.
  void* tsanFiber = nullptr;
};

namespace {

// The context that left last on this host thread: whoever arrives stores the way back in it.
thread_local Context::State* tlsLeaving = nullptr;

std::size_t PageBytes() {
  static const std::size_t bytes = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  return bytes;
}

std::size_t MappingBytes() {
  return PageBytes() + Context::StackBytes();
}

// Stacks of finished contexts, kept for the next ones made on this host thread, so that a run
// with hundreds of short threads maps a few stacks only.
constexpr std::size_t kPoolLimit = 64;
thread_local bool tlsPoolAlive = false;

class StackPool {
 public:
  StackPool() { tlsPoolAlive = true; }
  ~StackPool() {
    tlsPoolAlive = false;
    for (char* mapping : free_) munmap(mapping, MappingBytes());
  }
  StackPool(const StackPool&) = delete;
  StackPool& operator=(const StackPool&) = delete;

  char* Take() {
    if (!free_.empty()) {
      char* mapping = free_.back();
      free_.pop_back();
      return mapping;
    }
    void* mapping = mmap(nullptr, MappingBytes(), PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK | MAP_NORESERVE, -1, 0);
    // The lowest page stays unmapped for access: an overflow faults instead of writing over
    // whatever lies below.
    if (mapping == MAP_FAILED || mprotect(mapping, PageBytes(), PROT_NONE) != 0) {
      std::fprintf(stderr, "morwick-sim: no host memory for a simulated thread's stack\n");
      std::abort();
    }
    return static_cast<char*>(mapping);
  }

  void Give(char* mapping) {
    if (free_.size() < kPoolLimit) {
      free_.push_back(mapping);
    } else {
      munmap(mapping, MappingBytes());
    }
  }

 private:
  std::vector<char*> free_;
};

thread_local StackPool tlsPool;

void ReleaseStack(char* mapping) {
#ifdef MORWICK_ASAN
  // Frames that never returned (the context's first ones) leave their poison behind.
  ASAN_UNPOISON_MEMORY_REGION(mapping + PageBytes(), Context::StackBytes());
#endif
  if (tlsPoolAlive) {
    tlsPool.Give(mapping);
  } else {
    munmap(mapping, MappingBytes());  // the host thread is ending
  }
}

// The sanitizers' side of leaving `from` for `to`; for good when `from` has finished.
void Leave(Context::State& from, Context::State& to) {
  tlsLeaving = &from;
#ifdef MORWICK_ASAN
  __sanitizer_start_switch_fiber(from.finished ? nullptr : &from.fakeStack, to.stackBottom,
                                 to.stackSize);
#endif
#ifdef MORWICK_TSAN
  if (!from.mapping) from.tsanFiber = __tsan_get_current_fiber();
  __tsan_switch_to_fiber(to.tsanFiber, 0);
#endif
  (void)to;
}

// Back in `self`: keeps the way back to the context that left, and frees it if it finished.
void Arrive(Context::State& self, fc::fcontext_t back) {
  Context::State* from = tlsLeaving;
#ifdef MORWICK_ASAN
  const void* bottom = nullptr;
  std::size_t size = 0;
  __sanitizer_finish_switch_fiber(self.fakeStack, &bottom, &size);
  if (!from->mapping) {
    from->stackBottom = bottom;  // a host thread's stack: known once it has been left
    from->stackSize = size;
  }
#endif
  (void)self;
  if (from->finished) {
#ifdef MORWICK_TSAN
    __tsan_destroy_fiber(from->tsanFiber);
    from->tsanFiber = nullptr;
#endif
    ReleaseStack(std::exchange(from->mapping, nullptr));
  } else {
    from->fctx = back;
  }
}

[[noreturn]] void Entry(fc::transfer_t transfer) {
  auto& self = *static_cast<Context::State*>(transfer.data);
  Arrive(self, transfer.fctx);
  Context* next = self.body();
  self.body = nullptr;
  self.finished = true;
  Context::State& to = *Context::StateOf(*next);
  Leave(self, to);
  fc::jump_fcontext(std::exchange(to.fctx, nullptr), &to);
  std::abort();  // nothing switches back to a finished context
}

}  // namespace

Context::Context() : state_(std::make_unique<State>()) {}

Context::Context(std::function<Context*()> body) : state_(std::make_unique<State>()) {
  state_->body = std::move(body);
  state_->mapping = tlsPool.Take();
  state_->stackBottom = state_->mapping + PageBytes();
  state_->stackSize = StackBytes();
  state_->fctx = fc::make_fcontext(state_->mapping + MappingBytes(), StackBytes(), &Entry);
#ifdef MORWICK_TSAN
  state_->tsanFiber = __tsan_create_fiber(0);
#endif
}

Context::~Context() {
  // A context that never finished (never started, or left blocked) gives its stack back as it
  // is: nothing runs on it again.
  if (state_->mapping) {
#ifdef MORWICK_TSAN
    if (state_->tsanFiber) __tsan_destroy_fiber(state_->tsanFiber);
#endif
    ReleaseStack(state_->mapping);
  }
}

void Context::Switch(Context& from, Context& to) {
  State& self = *from.state_;
  State& target = *to.state_;
  Leave(self, target);
  fc::transfer_t back = fc::jump_fcontext(std::exchange(target.fctx, nullptr), &target);
  Arrive(self, back.fctx);
}

// The deepest thread of the committed scenarios, seeded and with faults, touches under 5 KiB of
// its stack in a debug build; only touched pages take memory.
std::size_t Context::StackBytes() {
#if defined(MORWICK_ASAN)
  return 512 * 1024;
#elif defined(MORWICK_TSAN)
  return 256 * 1024;
#else
  return std::size_t{128} * 1024;
#endif
}

}  // namespace sim
