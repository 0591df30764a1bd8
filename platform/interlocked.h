#pragma once
// A shared word that several threads read-modify-write (a count stepped up and down, a handle
// taken by whoever gets it first). On Windows the Interlocked calls do it; here a std::atomic
// does, and Interlocked<T> is exactly that.
#include <atomic>

#include "platform/types.h"

template <class T>
using Interlocked = std::atomic<T>;
