// SPDX-License-Identifier: Apache-2.0
// The timed decode of a frame message, shared by the benchmarks that count
// allocations (they link the counting allocation functions).
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "FrameContent.h"

namespace brix_bench {

// Decodes `message` once an iteration, as a stub does on receipt, and
// destroys the values inside the timing; the fresh stream each iteration
// reads is made outside the timing and the allocation count. Returns the
// allocations of the timed code, summed over the iterations.
inline std::uint64_t DecodeEachIteration(benchmark::State& state,
                                         const std::vector<std::uint8_t>& message) {
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto stream = std::make_shared<ByteStream>(message);
    const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
    state.ResumeTiming();
    {
      auto params = brix::FrameParamsMarshaller::Decode(stream, nullptr);
      auto objects = brix::PlacedObjectListMarshaller::Decode(stream, nullptr);
      benchmark::DoNotOptimize(params);
      benchmark::DoNotOptimize(objects);
    }
    state.PauseTiming();
    allocations += allocation_counter::AllocationsOnThisThread() - before;
    stream.reset();
    state.ResumeTiming();
  }
  return allocations;
}

}  // namespace brix_bench
