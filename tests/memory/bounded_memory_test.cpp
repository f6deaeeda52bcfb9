// SPDX-License-Identifier: Apache-2.0
// What a hostile count or length can make a decoder allocate. A message of
// 1 KiB that claims 2^31 - 1 list elements or string bytes must fail as a
// stream fault, having used the heap only for what the message really holds.
//
// Heap use is counted by the counting allocation functions linked into this
// program; the peak is measured from the heap in use just before decoding.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "AllocationCounter.h"
#include "WireTypes.h"
#include "wirro/ByteStream.h"

namespace {

using tarn::kelpa::wirro::ByteStream;
using tarn::kelpa::wirro::StreamError;
using Bytes = std::vector<std::uint8_t>;
namespace brix = tarn::iface::brix;
namespace fuzzing = tarn::iface::brix::fuzzing;

constexpr std::size_t kMessageSize = 1024;
constexpr std::size_t kHeapLimit = 1 << 20;
constexpr std::int32_t kHugeClaim = std::numeric_limits<std::int32_t>::max();

using allocation_counter::PeakHeapDuring;

void Append(Bytes& bytes, std::int32_t value) {
  const auto* raw = reinterpret_cast<const std::uint8_t*>(&value);
  bytes.insert(bytes.end(), raw, raw + sizeof value);
}

// Zero bytes up to the message size.
Bytes Padded(Bytes bytes) {
  bytes.resize(kMessageSize, 0);
  return bytes;
}

struct Outcome {
  bool streamFault = false;
  std::size_t peak = 0;
};

// Decodes `message` with `Codec`, counting the heap the decoding uses; the
// stream is made before counting starts.
template <class Codec>
Outcome DecodeCounted(const Bytes& message) {
  auto stream = std::make_shared<ByteStream>(message);
  Outcome outcome;
  outcome.peak = PeakHeapDuring([&] {
    try {
      Codec::Decode(stream, nullptr);
    } catch (const StreamError&) {
      outcome.streamFault = true;
    }
  });
  return outcome;
}

// The encoding of one default element of the list type L.
template <class Wire>
Bytes DefaultElement() {
  using L = typename Wire::Type;
  const L one(1);
  auto stream = std::make_shared<ByteStream>();
  Wire::Codec::Encode(stream, one, nullptr);
  Bytes bytes = stream->Bytes();
  bytes.erase(bytes.begin(), bytes.begin() + 4);
  return bytes;
}

template <class T>
constexpr bool IsList = brix::detail::List<T>;

// Keeps a block visibly in use, so that no allocation below is left out.
char* volatile gSink = nullptr;

TEST(BoundedMemory, CounterCountsAndNestsMeasurements) {
  constexpr std::size_t kBlock = 1 << 16;
  const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
  auto one = std::make_unique<char[]>(1);
  gSink = one.get();
  EXPECT_EQ(allocation_counter::AllocationsOnThisThread() - before, 1u);

  // A block held across an inner measurement counts in the outer peak; one
  // freed again before the end counts at its peak.
  std::unique_ptr<char[]> held;
  std::size_t inner = 0;
  const std::size_t outer = PeakHeapDuring([&] {
    held = std::make_unique<char[]>(kBlock);
    inner = PeakHeapDuring([&] {
      auto passing = std::make_unique<char[]>(2 * kBlock);
      gSink = passing.get();
    });
  });
  EXPECT_GE(inner, 2 * kBlock);
  EXPECT_LT(inner, 3 * kBlock);
  EXPECT_GE(outer, 3 * kBlock);
  EXPECT_LT(outer, 4 * kBlock);
  // Freeing what was held before the measurement leaves no peak.
  EXPECT_EQ(PeakHeapDuring([&] { held.reset(); }), 0u);
}

TEST(BoundedMemory, CounterSeesWhatADecoderAllocates) {
  // A string really present in a 1.5 MiB message is decoded whole, so the
  // counter must see more than the limit: the limit tests below mean
  // something only when this holds.
  constexpr std::int32_t kLength = 3 << 19;
  Bytes message;
  Append(message, kLength);
  message.resize(message.size() + kLength, 'x');
  std::string decoded;
  auto stream = std::make_shared<ByteStream>(message);
  const std::size_t peak =
      PeakHeapDuring([&] { decoded = brix::StringMarshaller::Decode(stream, nullptr); });
  EXPECT_EQ(decoded.size(), static_cast<std::size_t>(kLength));
  EXPECT_GE(peak, static_cast<std::size_t>(kLength));
}

// Every list type, its count claiming 2^31 - 1 elements, followed by as many
// default elements as the message holds: the decoder builds all of those,
// then meets the end of the message.
TEST(BoundedMemory, ListClaimingMaximalCount) {
  std::size_t lists = 0;
  fuzzing::ForEachWireType([&](const auto& wire, std::size_t) {
    using W = std::decay_t<decltype(wire)>;
    if constexpr (IsList<typename W::Type>) {
      ++lists;
      SCOPED_TRACE(wire.name);
      const Bytes element = DefaultElement<W>();
      Bytes message;
      Append(message, kHugeClaim);
      while (message.size() + element.size() <= kMessageSize) {
        message.insert(message.end(), element.begin(), element.end());
      }
      const Outcome outcome = DecodeCounted<typename W::Codec>(Padded(message));
      EXPECT_TRUE(outcome.streamFault);
      EXPECT_LT(outcome.peak, kHeapLimit);
    }
  });
  // The interface's eight list types, each listed once in kWireTypes.
  EXPECT_EQ(lists, 8u);
}

// A text claiming 2^31 - 1 bytes, on its own and wherever texts sit inside
// other values.
TEST(BoundedMemory, StringClaimingMaximalLength) {
  Bytes claim;
  Append(claim, kHugeClaim);
  Bytes inList;
  Append(inList, 1);
  Append(inList, kHugeClaim);
  Bytes afterTwoElements;
  Append(afterTwoElements, 3);
  Append(afterTwoElements, 0);
  Append(afterTwoElements, 0);
  Append(afterTwoElements, kHugeClaim);
  // A colour-map entry without colours: tolerance, then its name.
  Bytes entryName{0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Append(entryName, kHugeClaim);

  const struct {
    const char* what;
    Outcome outcome;
  } cases[] = {
      {"string", DecodeCounted<brix::StringMarshaller>(Padded(claim))},
      {"font path", DecodeCounted<brix::FontPathListMarshaller>(Padded(inList))},
      {"third info bar field",
       DecodeCounted<brix::InfoBarFieldsMarshaller>(Padded(afterTwoElements))},
      {"text of TextParams",
       DecodeCounted<tarn::iface::facet::TextParamsMarshaller>(Padded(claim))},
      {"name of ColorMapEntry", DecodeCounted<brix::ColorMapEntryMarshaller>(Padded(entryName))},
  };
  for (const auto& [what, outcome] : cases) {
    SCOPED_TRACE(what);
    EXPECT_TRUE(outcome.streamFault);
    EXPECT_LT(outcome.peak, kHeapLimit);
  }
}

}  // namespace
