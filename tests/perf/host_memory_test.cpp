// The host-side settings and counters that the figures of many runs on many cores rest on.
#include "morwick-sim/host_memory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/counting_new.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

// A count shared by every thread would be one cache line that all cores fight over, and its
// figures would hold what other threads allocated; each thread sees its own allocations only.
TEST(CountingNew, CountsTheCallingThreadsAllocationsOnly) {
  const std::uint64_t start = testing_support::ThreadNewCount();
  ::operator delete(::operator new(16));
  EXPECT_EQ(testing_support::ThreadNewCount(), start + 1);

  std::uint64_t countedThere = 0;
  const std::uint64_t beforeThread = testing_support::ThreadNewCount();
  std::thread other([&countedThere] {
    const std::uint64_t before = testing_support::ThreadNewCount();
    for (int i = 0; i < 1000; ++i) ::operator delete(::operator new(16));
    countedThere = testing_support::ThreadNewCount() - before;
  });
  other.join();
  EXPECT_EQ(countedThere, 1000u);
  // Starting the thread allocates its state here; the thousand are not this thread's.
  EXPECT_LT(testing_support::ThreadNewCount() - beforeThread, 10u);
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MORWICK_OWN_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MORWICK_OWN_ALLOCATOR 1
#endif
#endif

// A worker's large block (a run's trace) comes from its heap, not a mapping of its own, and
// stays there once freed, for the next run: neither unmapping nor trimming makes every core
// flush its address translations.
TEST(HostMemory, FreedLargeBlocksStayInTheWorkersHeap) {
#if !defined(__GLIBC__) || defined(MORWICK_OWN_ALLOCATOR)
  GTEST_SKIP() << "only glibc's own allocator has these settings";
#else
  morwick::tool::KeepFreedMemoryForNextRuns();
  std::thread worker([] {
    constexpr std::size_t kBytes = 8 * 1024 * 1024;
    const struct mallinfo2 before = mallinfo2();
    void* block = std::malloc(kBytes);
    ASSERT_NE(block, nullptr);
    std::memset(block, 1, kBytes);
    const struct mallinfo2 during = mallinfo2();
    std::free(block);
    const struct mallinfo2 after = mallinfo2();
    EXPECT_EQ(during.hblks, before.hblks) << "the block had a mapping of its own";
    EXPECT_GE(after.arena, during.arena) << "the heap was trimmed";
  });
  worker.join();
#endif
}

}  // namespace
