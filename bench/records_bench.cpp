// SPDX-License-Identifier: Apache-2.0
// Baseline cost of the largest message the interface sends: a frame's
// settings and the objects placed on it (the handleFrame call). Measures
// sizing and encoding, decoding and deep copying, each as bytes per second
// and as heap allocations per message.
//
// The allocation count comes from the counting allocation functions linked
// into this program; it counts every operator new between the two snapshots
// a benchmark takes, so it covers the records, their lists and strings alike.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "AllocationCounter.h"
#include "DecodeLoop.h"
#include "FrameContent.h"

namespace {

namespace brix = tarn::iface::brix;
// The frame as the provider receives it, with `range(0)` placed objects.
using Frame = brix_bench::FrameContent;

// Reports throughput against the encoded size and the allocations made per
// iteration while the benchmark ran.
void Report(benchmark::State& state, std::int64_t messageBytes, std::uint64_t allocations) {
  state.SetBytesProcessed(state.iterations() * messageBytes);
  state.counters["bytes/msg"] = static_cast<double>(messageBytes);
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// What a proxy does before sending: size the message, allocate the stream
// once at that size, encode.
void BM_SizeOfAndEncode(benchmark::State& state) {
  const Frame frame(static_cast<int>(state.range(0)));
  const std::int64_t bytes = frame.SizeOf();
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    auto stream = frame.Encode();
    benchmark::DoNotOptimize(stream->Data());
  }
  Report(state, bytes, allocation_counter::AllocationsOnThisThread() - before);
}

// What a stub does on receipt.
void BM_Decode(benchmark::State& state) {
  const std::vector<std::uint8_t> message = Frame(static_cast<int>(state.range(0))).Encoded();
  const std::uint64_t allocations = brix_bench::DecodeEachIteration(state, message);
  Report(state, static_cast<std::int64_t>(message.size()), allocations);
}

// Every copy of a record is deep: one implementation object per record
// reached, plus the strings and list storage.
void BM_DeepCopy(benchmark::State& state) {
  const Frame frame(static_cast<int>(state.range(0)));
  const std::int64_t bytes = frame.SizeOf();
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    brix::FrameParams params = frame.params;
    brix::PlacedObjectList objects = frame.objects;
    benchmark::DoNotOptimize(params);
    benchmark::DoNotOptimize(objects);
  }
  Report(state, bytes, allocation_counter::AllocationsOnThisThread() - before);
}

BENCHMARK(BM_SizeOfAndEncode)->ArgName("objects")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Decode)->ArgName("objects")->Arg(100)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DeepCopy)->ArgName("objects")->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
