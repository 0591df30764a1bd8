#pragma once
// A shared word that several threads read-modify-write, through the Interlocked calls: the
// handset's ARM cores have no exclusive loads, and a std::atomic read-modify-write there would
// be a call into a library that no handset runtime provides. The members are std::atomic's,
// so that the simulator's build can use std::atomic itself; each call is a full barrier.
#include <bit>
#include <type_traits>

#include "platform/types.h"

template <class T>
class Interlocked {
  static_assert(sizeof(T) == sizeof(LONG) && (std::is_integral_v<T> || std::is_pointer_v<T>),
                "a 32-bit word");

 public:
  Interlocked(T value = T{}) : value_(Bits(value)) {}  // NOLINT: as std::atomic converts
  Interlocked(const Interlocked&) = delete;
  Interlocked& operator=(const Interlocked&) = delete;

  T load() const { return Value(InterlockedCompareExchange(&value_, 0, 0)); }
  operator T() const { return load(); }  // NOLINT: as std::atomic converts
  void store(T value) { InterlockedExchange(&value_, Bits(value)); }
  T operator=(T value) {
    store(value);
    return value;
  }
  T exchange(T value) { return Value(InterlockedExchange(&value_, Bits(value))); }
  T fetch_add(T step) requires std::is_integral_v<T> {
    return Value(InterlockedExchangeAdd(&value_, Bits(step)));
  }
  T fetch_sub(T step) requires std::is_integral_v<T> {
    return Value(InterlockedExchangeAdd(&value_, -Bits(step)));
  }

 private:
  static LONG Bits(T value) { return std::bit_cast<LONG>(value); }
  static T Value(LONG bits) { return std::bit_cast<T>(bits); }

  mutable volatile LONG value_;
};
