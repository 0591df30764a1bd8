/*
 * Checks at compile time that flags are 32-bit words and atomics lock-free.
 */
#include "records.h"

namespace morwick {

static_assert(sizeof(BOOL) == 4 && sizeof(DWORD) == 4, "flags and counts are 32-bit words");
static_assert(std::atomic<BOOL>::is_always_lock_free && std::atomic<HANDLE>::is_always_lock_free);

}  // namespace morwick
