// SPDX-License-Identifier: Apache-2.0
// Records made on one thread and freed on another, and what a thread that
// made and freed records leaves on the heap when it ends: nothing, also for a
// record it frees in a thread-local destructor after the others.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "brix/PlacedObject.h"
#include "fixtures.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {
namespace {

using kelpa::wirro::ByteStream;

std::vector<std::uint8_t> EncodedList(const PlacedObjectList& list) {
  auto stream = std::make_shared<ByteStream>();
  PlacedObjectListMarshaller::Encode(stream, list, nullptr);
  return stream->Bytes();
}

PlacedObjectList DecodedList(const std::vector<std::uint8_t>& bytes) {
  auto stream = std::make_shared<ByteStream>(bytes);
  PlacedObjectList list = PlacedObjectListMarshaller::Decode(stream, nullptr);
  EXPECT_EQ(stream->Remaining(), 0u);
  return list;
}

void OnThread(const std::function<void()>& run) { std::thread(run).join(); }

TEST(RecordsAcrossThreads, RecordsFreedOnAnotherThreadLeaveLaterRecordsIntact) {
  const PlacedObjectList expected = RichPlacedObjectList(20);
  const std::vector<std::uint8_t> bytes = EncodedList(expected);

  // Made and decoded on one thread, copied and freed on another, whose
  // records made afterwards must hold their own values.
  PlacedObjectList decoded;
  PlacedObjectList copied;
  OnThread([&] {
    decoded = DecodedList(bytes);
    copied = decoded;
  });
  ASSERT_EQ(decoded, expected);
  ASSERT_EQ(copied, expected);
  OnThread([&] {
    decoded.clear();
    PlacedObjectList again = DecodedList(bytes);
    PlacedObjectList other = RichPlacedObjectList(20, 7);
    EXPECT_EQ(again, expected);
    EXPECT_EQ(copied, expected);
    EXPECT_EQ(EncodedList(again), bytes);
    EXPECT_EQ(other, RichPlacedObjectList(20, 7));
    copied.clear();
    EXPECT_EQ(again, expected);
  });
  EXPECT_EQ(DecodedList(bytes), expected);
}

#if defined(__GLIBC__) && (__GLIBC__ > 2 || __GLIBC_MINOR__ >= 33)
// Bytes the allocator has handed out and not had back, on every thread.
std::size_t HeapInUse() { return mallinfo2().uordblks; }

// What `run`, on a thread of its own that then ends, leaves in use.
std::ptrdiff_t LeftInUseBy(const std::function<void()>& run) {
  // A first thread sets up what any thread start costs once.
  OnThread([] {});
  const std::size_t before = HeapInUse();
  OnThread(run);
  return static_cast<std::ptrdiff_t>(HeapInUse()) - static_cast<std::ptrdiff_t>(before);
}

// More than any cache of freed records could keep unnoticed, less than the
// records the threads below free.
constexpr std::ptrdiff_t kSlack = std::ptrdiff_t{256} << 10;

TEST(RecordsAcrossThreads, AThreadThatEndsLeavesNothingOfTheRecordsItFreed) {
  const std::vector<std::uint8_t> bytes = EncodedList(RichPlacedObjectList(200));
  EXPECT_LT(LeftInUseBy([&] {
              for (int round = 0; round < 3; ++round) {
                PlacedObjectList decoded = DecodedList(bytes);
                PlacedObjectList copy = decoded;
              }
            }),
            kSlack);
}

TEST(RecordsAcrossThreads, ARecordFreedInALaterThreadLocalDestructorIsFreedToo) {
  const std::vector<std::uint8_t> bytes = EncodedList(RichPlacedObjectList(200));
  EXPECT_LT(LeftInUseBy([&] {
              // Set up before any record, so destroyed after everything the
              // records themselves set up on this thread.
              thread_local std::optional<PlacedObjectList> kept;
              kept.reset();
              { PlacedObjectList decoded = DecodedList(bytes); }
              kept = DecodedList(bytes);
            }),
            kSlack);
}
#endif

}  // namespace
}  // namespace tarn::iface::brix::testing
