#pragma once
// Every allocation through the global operator new of the program that links
// counting_new.cpp is counted, so that a test or a figure can say how many allocations one
// message or one call costs. Only a binary of its own links it: it replaces operator new.
#include <cstdint>

namespace testing_support {

std::uint64_t NewCount();

}  // namespace testing_support
