#include "morwick-sim/host_memory.h"

#include <cstdlib>  // defines __GLIBC__ where the C library is glibc

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace morwick::tool {

void KeepFreedMemoryForNextRuns() {
#if defined(__GLIBC__)
  // Blocks up to 32 MiB (glibc's most) come from the heaps; a heap is trimmed only when 256 MiB
  // lie free at its top. Setting either also stops glibc from moving them as it goes. Only a
  // setting: a refusal (the sanitizers' allocators refuse) leaves the defaults.
  constexpr int kLargestFromHeap = 32 * 1024 * 1024;
  constexpr int kTrimAbove = 256 * 1024 * 1024;
  (void)mallopt(M_MMAP_THRESHOLD, kLargestFromHeap);
  (void)mallopt(M_TRIM_THRESHOLD, kTrimAbove);
#endif
}

}  // namespace morwick::tool
