#pragma once
// A count that several threads step up and down, through the Interlocked calls: the handset's
// ARM cores have no exclusive loads, and a std::atomic read-modify-write there would be a call
// into a library that no handset runtime provides.
#include "platform/types.h"

class InterlockedCount {
 public:
  void Increment() { InterlockedIncrement(&value_); }
  void Decrement() { InterlockedDecrement(&value_); }
  // A read that no compiler keeps in a register or moves across the steps.
  LONG Read() const { return InterlockedCompareExchange(&value_, 0, 0); }

 private:
  mutable volatile LONG value_ = 0;
};
