// SPDX-License-Identifier: Apache-2.0
// Encoding and decoding of the frame message (FrameParams and a
// PlacedObjectList of 100 rich objects, FrameContent.h) in our format,
// against the same content as a protobuf message and as a FlatBuffers
// buffer, with memcpy of as many bytes as ours as the floor.
//
// The rules of the comparison:
// - encoding: ours sizes the message (SizeOf), allocates the stream once at
//   that size and encodes; protobuf computes ByteSizeLong, allocates the
//   output once at that size and serialises into it; FlatBuffers packs its
//   object form into a fresh builder that starts at the finished size, so it
//   too allocates its output once;
// - decoding: ours decodes into fresh records, protobuf parses into a fresh
//   message (no arena), FlatBuffers verifies the buffer and unpacks it into
//   its object form, so each ends with values the receiver owns; every
//   result is destroyed inside the timing. FlatBuffers' verification alone,
//   after which its fields can be read in place, is measured too;
// - memcpy copies our message size between two buffers allocated in
//   advance.
//
// allocs/msg counts every operator new the timed code makes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <iostream>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "DecodeLoop.h"
#include "FrameContent.h"
#include "PeerFormats.h"

namespace {

using brix_bench::Bytes;
using tarn::kelpa::wirro::ByteStream;
namespace brix = tarn::iface::brix;

// Everything the benchmarks start from, built once: our records and bytes,
// and the same content in both peer formats.
struct Messages {
  Messages() : ours(content.Encoded()) {
    brix_bench::ProtoFromOurs(ours, proto);
    flat = brix_bench::FlatFromProto(proto);
  }

  brix_bench::FrameContent content;
  Bytes ours;
  brix_bench::Frame proto;
  brix_bench::FlatFrame flat;
};

const Messages& TheMessages() {
  static const Messages messages;
  return messages;
}

// Throughput in our message's bytes, so every row reads against the same
// content; each format's own size is a counter of its own.
void Report(benchmark::State& state, std::size_t formatBytes, std::uint64_t allocations) {
  const auto ourBytes = static_cast<std::int64_t>(TheMessages().ours.size());
  state.SetBytesProcessed(state.iterations() * ourBytes);
  state.counters["bytes/msg"] = static_cast<double>(formatBytes);
  state.counters["allocs/msg"] =
      benchmark::Counter(static_cast<double>(allocations), benchmark::Counter::kAvgIterations);
}

// ---- encoding ------------------------------------------------------------------

void EncodeOurs(benchmark::State& state) {
  const auto& frame = TheMessages().content;
  std::size_t size = 0;
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    auto stream = frame.Encode();
    size = stream->Size();
    benchmark::DoNotOptimize(stream->Data());
    benchmark::ClobberMemory();
  }
  Report(state, size, allocation_counter::AllocationsOnThisThread() - before);
}

void EncodeProtobuf(benchmark::State& state) {
  const auto& proto = TheMessages().proto;
  std::size_t size = 0;
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    size = proto.ByteSizeLong();
    std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[size]);
    proto.SerializeWithCachedSizesToArray(output.get());
    benchmark::DoNotOptimize(output.get());
    benchmark::ClobberMemory();
  }
  Report(state, size, allocation_counter::AllocationsOnThisThread() - before);
}

void EncodeFlatBuffers(benchmark::State& state) {
  const auto& object = *TheMessages().flat.object;
  const std::size_t size = TheMessages().flat.buffer.size();
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    flatbuffers::FlatBufferBuilder builder(size);
    builder.Finish(brix_bench::fb::Frame::Pack(builder, &object));
    benchmark::DoNotOptimize(builder.GetBufferPointer());
    benchmark::ClobberMemory();
  }
  Report(state, size, allocation_counter::AllocationsOnThisThread() - before);
}

// ---- decoding ------------------------------------------------------------------

void DecodeOurs(benchmark::State& state) {
  const Bytes& message = TheMessages().ours;
  const std::uint64_t allocations = brix_bench::DecodeEachIteration(state, message);
  Report(state, message.size(), allocations);
}

void DecodeProtobuf(benchmark::State& state) {
  const std::string bytes = TheMessages().proto.SerializeAsString();
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    brix_bench::Frame frame;
    if (!frame.ParseFromArray(bytes.data(), static_cast<int>(bytes.size()))) {
      state.SkipWithError("protobuf fails to parse its own message");
      break;
    }
    benchmark::DoNotOptimize(frame);
  }
  Report(state, bytes.size(), allocation_counter::AllocationsOnThisThread() - before);
}

bool VerifyFlat(const Bytes& buffer) {
  flatbuffers::Verifier verifier(buffer.data(), buffer.size());
  return brix_bench::fb::VerifyFrameBuffer(verifier);
}

void DecodeFlatBuffersUnpack(benchmark::State& state) {
  const Bytes& buffer = TheMessages().flat.buffer;
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    if (!VerifyFlat(buffer)) {
      state.SkipWithError("FlatBuffers fails to verify its own buffer");
      break;
    }
    std::unique_ptr<brix_bench::fb::FrameT> frame(
        brix_bench::fb::GetFrame(buffer.data())->UnPack());
    benchmark::DoNotOptimize(frame.get());
  }
  Report(state, buffer.size(), allocation_counter::AllocationsOnThisThread() - before);
}

void DecodeFlatBuffersVerify(benchmark::State& state) {
  const Bytes& buffer = TheMessages().flat.buffer;
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  for (auto _ : state) {
    bool valid = VerifyFlat(buffer);
    benchmark::DoNotOptimize(valid);
  }
  Report(state, buffer.size(), allocation_counter::AllocationsOnThisThread() - before);
}

// ---- the floor -----------------------------------------------------------------

void Memcpy(benchmark::State& state) {
  const Bytes& message = TheMessages().ours;
  std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[message.size()]);
  for (auto _ : state) {
    std::memcpy(copy.get(), message.data(), message.size());
    benchmark::DoNotOptimize(copy.get());
    benchmark::ClobberMemory();
  }
  Report(state, message.size(), 0);
}

void Register() {
  const struct {
    const char* name;
    void (*run)(benchmark::State&);
  } benchmarks[] = {
      {"encode/ours", EncodeOurs},
      {"encode/protobuf", EncodeProtobuf},
      {"encode/flatbuffers", EncodeFlatBuffers},
      {"decode/ours", DecodeOurs},
      {"decode/protobuf", DecodeProtobuf},
      {"decode/flatbuffers", DecodeFlatBuffersUnpack},
      {"decode/flatbuffers_verify_only", DecodeFlatBuffersVerify},
      {"floor/memcpy", Memcpy},
  };
  for (const auto& b : benchmarks) {
    benchmark::RegisterBenchmark(b.name, b.run)->Unit(benchmark::kMicrosecond);
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    TheMessages();
  } catch (const brix_bench::MismatchError& error) {
    std::cerr << "codec_bench: the peer formats do not hold our content: " << error.what() << '\n';
    return 1;
  }
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
