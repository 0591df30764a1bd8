#pragma once
// The host allocator's settings for many short runs on many host threads at once.

namespace morwick::tool {

// Keeps memory freed by one run for the next instead of giving it back to the system at once.
// glibc otherwise trims each thread's heap whenever a run's trace is freed, and serves the
// largest blocks with a mapping of their own: every trim and unmapping makes the kernel flush
// the address translations of every core that runs one of the process's threads, and the next
// run faults the same pages in again. What stays in the heaps is the size of the largest runs
// so far, once per worker. Process-wide; call it before the workers start. Does nothing where
// the allocator is not glibc's (the sanitizers bring their own).
void KeepFreedMemoryForNextRuns();

}  // namespace morwick::tool
