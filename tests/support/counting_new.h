#pragma once
// Every allocation through the global operator new of the program that links
// counting_new.cpp is counted, so that a test or a figure can say how many allocations one
// message or one call costs. Only a binary of its own links it: it replaces operator new.
// Counts are per host thread; a handset's simulated threads all run on the thread that drives
// it, so what one handset allocates is counted on that thread.
#include <cstdint>

namespace testing_support {

// Allocations made so far on the calling host thread.
std::uint64_t ThreadNewCount();

}  // namespace testing_support
