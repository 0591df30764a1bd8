#pragma once
// A trace line held by value, for tests that keep lines as they would keep pointers to them.
#include <memory>

#include "sim/trace.h"

namespace testing_support {

// A line kept by value where a test points at it: `line->args`, `*line`.
class HeldLine {
 public:
  HeldLine(const sim::TraceLine& line) : line_(line) {}  // NOLINT: implicit, as a pointer would
  const sim::TraceLine* operator->() const { return std::addressof(line_); }
  const sim::TraceLine& operator*() const { return line_; }

 private:
  sim::TraceLine line_;
};

}  // namespace testing_support
