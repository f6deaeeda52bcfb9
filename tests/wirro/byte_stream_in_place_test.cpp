// SPDX-License-Identifier: Apache-2.0
// Appending in place: Reserve, WritePosition and Commit, which encoders use
// to write many small values through a position of their own.
#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <stdexcept>
#include <vector>

#include "wirro/ByteStream.h"

namespace {

using tarn::kelpa::wirro::ByteStream;
using Bytes = std::vector<std::uint8_t>;

Bytes Sequence(std::size_t count, std::uint8_t first) {
  Bytes bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Writes `bytes` in place after what the stream holds and commits them.
void AppendInPlace(ByteStream& stream, const Bytes& bytes) {
  stream.Reserve(bytes.size());
  ASSERT_GE(stream.Capacity() - stream.Size(), bytes.size());
  if (!bytes.empty()) std::memcpy(stream.WritePosition(), bytes.data(), bytes.size());
  stream.Commit(bytes.size());
}

TEST(ByteStreamInPlace, MixesWithWriteAndReadsBackInOrder) {
  // From an empty stream (no buffer at all), one at its exact size, and one
  // that must grow while bytes are held.
  for (const std::size_t capacity : {0u, 10u, 3u}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    ByteStream stream(capacity);
    const Bytes first = Sequence(3, 1);
    const Bytes second = Sequence(5, 4);
    const Bytes third = Sequence(2, 9);
    stream.Write(first.data(), first.size());
    AppendInPlace(stream, second);
    stream.Write(third.data(), third.size());
    AppendInPlace(stream, {});

    EXPECT_EQ(stream.Bytes(), Sequence(10, 1));
    EXPECT_EQ(stream.Remaining(), 10u);
    // What a stream allocated at its exact size holds needs no other buffer.
    if (capacity == 10) {
      EXPECT_EQ(stream.Capacity(), 10u);
    }
  }
}

TEST(ByteStreamInPlace, BytesNotCommittedAreNotPartOfTheStream) {
  ByteStream stream(8);
  const Bytes kept = Sequence(2, 1);
  stream.Write(kept.data(), kept.size());
  std::memset(stream.WritePosition(), 0xAB, 6);
  EXPECT_EQ(stream.Size(), 2u);
  EXPECT_EQ(stream.Bytes(), kept);
  // The next write goes where the uncommitted bytes were.
  const Bytes next = Sequence(3, 7);
  stream.Write(next.data(), next.size());
  EXPECT_EQ(stream.Bytes(), (Bytes{1, 2, 7, 8, 9}));
}

TEST(ByteStreamInPlace, ReserveKeepsTheBytesAndGrowsOnlyWhenNeeded) {
  ByteStream stream(4);
  const Bytes held = Sequence(4, 1);
  stream.Write(held.data(), held.size());
  stream.Reserve(0);
  EXPECT_EQ(stream.Capacity(), 4u);
  stream.Reserve(100);
  EXPECT_GE(stream.Capacity(), 104u);
  EXPECT_EQ(stream.Bytes(), held);
  EXPECT_EQ(stream.WritePosition(), stream.Data() + 4);
  const std::size_t capacity = stream.Capacity();
  stream.Reserve(100);
  EXPECT_EQ(stream.Capacity(), capacity);
}

TEST(ByteStreamInPlace, CommitBeyondTheRoomThrowsAndCommitsNothing) {
  ByteStream stream(4);
  std::memset(stream.WritePosition(), 0, 4);
  stream.Commit(3);
  EXPECT_THROW(stream.Commit(2), std::length_error);
  EXPECT_EQ(stream.Size(), 3u);
  EXPECT_THROW(stream.Commit(SIZE_MAX), std::length_error);
  EXPECT_EQ(stream.Size(), 3u);
  EXPECT_NO_THROW(stream.Commit(1));
  EXPECT_EQ(stream.Size(), 4u);
  EXPECT_THROW(stream.Reserve(SIZE_MAX), std::length_error);
  EXPECT_EQ(stream.Size(), 4u);
}

}  // namespace
