#pragma once
// A count that several threads step up and down. On Windows the Interlocked calls do it; here
// a std::atomic does.
#include <atomic>

#include "platform/types.h"

class InterlockedCount {
 public:
  void Increment() { value_.fetch_add(1); }
  void Decrement() { value_.fetch_sub(1); }
  LONG Read() const { return value_.load(); }

 private:
  std::atomic<LONG> value_{0};
};
