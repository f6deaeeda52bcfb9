// Heap allocations made by the calling thread, for the benchmarks' allocs/msg
// columns. Linking AllocationCounter.cpp into a program replaces its global
// allocation functions with ones that count; the count is per thread, so
// counting costs no atomic operation and no other thread disturbs it.
#pragma once

#include <cstdint>

namespace brix_bench {

std::uint64_t AllocationsOnThisThread();

}  // namespace brix_bench
