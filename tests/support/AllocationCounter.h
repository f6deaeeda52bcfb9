// SPDX-License-Identifier: Apache-2.0
// Heap use of the calling thread, for the programs that measure it: the
// benchmarks' allocs/msg columns and the decoders' heap limits. Linking the
// allocation_counter library into a program replaces its global allocation
// functions with ones that count. Everything is kept per thread, so counting
// costs no atomic operation and no other thread disturbs a measurement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

namespace allocation_counter {

// Every operator new (plain, array, nothrow and aligned) the calling thread
// has made so far.
std::uint64_t AllocationsOnThisThread();

// The most heap the calling thread held at any time while `run` ran, beyond
// what it held when `run` started, in usable bytes of the blocks. Blocks
// freed during `run` that were allocated before it count against the peak,
// as they would against a heap limit. Calls may nest.
std::size_t PeakHeapDuring(const std::function<void()>& run);

}  // namespace allocation_counter
