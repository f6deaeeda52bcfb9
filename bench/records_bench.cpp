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
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "brix/FrameParams.h"
#include "brix/PlacedObject.h"
#include "fixtures.h"
#include "wirro/ByteStream.h"

namespace {

namespace brix = tarn::iface::brix;
using tarn::kelpa::wirro::ByteStream;

// The frame as the provider receives it: full settings and `objects` placed
// objects, each with a PDF page (colour maps, spot map and table), an
// information bar, a path of 50 plot commands with both colours, and a text.
struct Frame {
  explicit Frame(int objects)
      : params(brix::testing::FullFrameParams()),
        objects(brix::testing::RichPlacedObjectList(objects, 50)) {}

  std::int32_t SizeOf() const {
    return brix::FrameParamsMarshaller::SizeOf(params) +
           brix::PlacedObjectListMarshaller::SizeOf(objects);
  }

  brix::FrameParams params;
  brix::PlacedObjectList objects;
};

std::shared_ptr<ByteStream> EncodeFrame(const Frame& frame) {
  auto stream = std::make_shared<ByteStream>(static_cast<std::size_t>(frame.SizeOf()));
  brix::FrameParamsMarshaller::Encode(stream, frame.params, nullptr);
  brix::PlacedObjectListMarshaller::Encode(stream, frame.objects, nullptr);
  return stream;
}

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
    auto stream = EncodeFrame(frame);
    benchmark::DoNotOptimize(stream->Data());
  }
  Report(state, bytes, allocation_counter::AllocationsOnThisThread() - before);
}

// What a stub does on receipt. A fresh stream per iteration is made outside
// the timing and outside the allocation count.
void BM_Decode(benchmark::State& state) {
  const Frame frame(static_cast<int>(state.range(0)));
  const std::vector<std::uint8_t> message = EncodeFrame(frame)->Bytes();
  std::uint64_t allocations = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto stream = std::make_shared<ByteStream>(message);
    const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
    state.ResumeTiming();

    auto params = brix::FrameParamsMarshaller::Decode(stream, nullptr);
    auto objects = brix::PlacedObjectListMarshaller::Decode(stream, nullptr);
    benchmark::DoNotOptimize(params);
    benchmark::DoNotOptimize(objects);

    state.PauseTiming();
    allocations += allocation_counter::AllocationsOnThisThread() - before;
    state.ResumeTiming();
  }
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
