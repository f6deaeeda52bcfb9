// SPDX-License-Identifier: Apache-2.0
// The message buffer: writing, reading and its refusal to read past the end.
#include "wirro/ByteStream.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>

namespace {

using tarn::kelpa::wirro::ByteStream;
using tarn::kelpa::wirro::StreamError;

// Neighbouring bytes differ by one, so a lost, repeated or shifted byte shows in a comparison.
// Sequence(3, 40) is 40, 41, 42.
std::vector<std::uint8_t> Sequence(std::size_t count, std::uint8_t first = 1) {
  std::vector<std::uint8_t> bytes(count);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

// Reads through the stream, which moves its position, and copies the bytes out at once, so the
// result does not depend on the stream's buffer. A count of 0 gives an empty vector.
std::vector<std::uint8_t> Take(ByteStream& stream, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(stream.Read(count));
  return {at, at + count};
}

TEST(ByteStream, ReadsBackWhatWasWrittenInOrder) {
  const auto bytes = Sequence(13);
  ByteStream stream(13);
  stream.Write(bytes.data(), 4);
  // An empty write between two real ones must neither add a byte nor shift the next: 4 + 0 + 9 =
  // 13.
  stream.Write(bytes.data() + 4, 0);
  stream.Write(bytes.data() + 4, 9);
  EXPECT_EQ(stream.Size(), 13u);
  EXPECT_EQ(stream.Remaining(), 13u);
  EXPECT_EQ(stream.Bytes(), bytes);

  EXPECT_EQ(Take(stream, 1), Sequence(1, 1));
  EXPECT_EQ(Take(stream, 8), Sequence(8, 2));
  EXPECT_EQ(stream.Position(), 9u);
  EXPECT_EQ(stream.Remaining(), 4u);
  // Data and Size cover every byte, however much has been read.
  EXPECT_EQ(std::vector<std::uint8_t>(stream.Data(), stream.Data() + stream.Size()), bytes);
  EXPECT_EQ(Take(stream, 4), Sequence(4, 10));
  EXPECT_EQ(stream.Remaining(), 0u);
  // At the end a read of nothing is still allowed, as it asks for no more than remains.
  EXPECT_NO_THROW(stream.Read(0));
}

TEST(ByteStream, ReadPastTheEndThrowsAndConsumesNothing) {
  struct Case {
    std::size_t size;
    std::size_t readFirst;
    std::size_t ask;
  };
  // In order: an empty stream, one byte too many from the start, one too many after a partial
  // read, a read at the very end, and the largest count a size_t can hold.
  const Case cases[] = {{0, 0, 1}, {3, 0, 4}, {8, 4, 5}, {8, 8, 1}, {8, 0, SIZE_MAX}};
  for (const Case& c : cases) {
    SCOPED_TRACE("size " + std::to_string(c.size) + ", read " + std::to_string(c.readFirst) +
                 ", ask " + std::to_string(c.ask));
    ByteStream stream(Sequence(c.size));
    if (c.readFirst > 0) stream.Read(c.readFirst);
    EXPECT_THROW(stream.Read(c.ask), StreamError);
    EXPECT_EQ(stream.Position(), c.readFirst);
    EXPECT_EQ(stream.Remaining(), c.size - c.readFirst);
    // What remains can still be read, and is the right bytes.
    EXPECT_EQ(Take(stream, c.size - c.readFirst),
              Sequence(c.size - c.readFirst, static_cast<std::uint8_t>(1 + c.readFirst)));
  }
  // A stream fault is a runtime error to callers that catch only those.
  ByteStream empty;
  EXPECT_THROW(empty.Read(1), std::runtime_error);
}

TEST(ByteStream, StreamMadeFromBytesIsReadFromItsFirstByte) {
  ByteStream stream(Sequence(5, 7));
  EXPECT_EQ(stream.Size(), 5u);
  EXPECT_EQ(stream.Position(), 0u);
  EXPECT_EQ(Take(stream, 5), Sequence(5, 7));

  ByteStream none(std::vector<std::uint8_t>{});
  EXPECT_EQ(none.Size(), 0u);
  EXPECT_THROW(none.Read(1), StreamError);
}

TEST(ByteStream, ExactSizeIsWrittenWithoutGrowing) {
  const auto bytes = Sequence(9);
  ByteStream stream(9);
  const std::uint8_t* buffer = nullptr;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    stream.Write(&bytes[i], 1);
    // The address is taken after the first write, when the buffer surely exists. A later write
    // that moved it would mean the stream had grown although its exact size was given.
    if (i == 0) buffer = stream.Data();
    EXPECT_EQ(stream.Data(), buffer);
  }
  EXPECT_EQ(stream.Capacity(), 9u);
}

TEST(ByteStream, GrowsBeyondItsCapacityKeepingEveryByte) {
  // Each capacity is below the chunk of 7, so the very first write already has to grow the buffer.
  for (std::size_t capacity : {0u, 1u, 4u}) {
    SCOPED_TRACE("capacity " + std::to_string(capacity));
    const auto bytes = Sequence(100);
    ByteStream stream(capacity);
    for (std::size_t at = 0; at < bytes.size(); at += 7) {
      // Fourteen chunks of 7 make 98 bytes; the minimum cuts the last one to 2, so the source is
      // not read past its end.
      stream.Write(bytes.data() + at, std::min<std::size_t>(7, bytes.size() - at));
    }
    EXPECT_EQ(stream.Bytes(), bytes);
    EXPECT_GE(stream.Capacity(), bytes.size());
    EXPECT_EQ(Take(stream, 100), bytes);
  }
}

TEST(ByteStream, AppendingItsOwnBytesWhileGrowingCopiesThemIntact) {
  ByteStream stream(4);
  const auto bytes = Sequence(4);
  stream.Write(bytes.data(), 4);
  stream.Write(stream.Data(), stream.Size());  // the source moves with the growth
  // The contents double each time, from 4 to 8 to 16 bytes, which makes the four copies of 1, 2,
  // 3, 4 expected below.
  stream.Write(stream.Data(), stream.Size());
  std::vector<std::uint8_t> expected;
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), bytes.begin(), bytes.end());
  EXPECT_EQ(stream.Bytes(), expected);
}

TEST(ByteStream, ClearEmptiesForReuseAndKeepsTheBuffer) {
  ByteStream stream(Sequence(6));
  // Moves the read position off the start, so the test also shows that Clear resets it: otherwise
  // the last Take would not begin at the first new byte.
  stream.Read(2);
  const std::size_t capacity = stream.Capacity();
  stream.Clear();
  EXPECT_EQ(stream.Size(), 0u);
  EXPECT_EQ(stream.Remaining(), 0u);
  EXPECT_EQ(stream.Capacity(), capacity);
  const auto bytes = Sequence(3, 40);
  stream.Write(bytes.data(), bytes.size());
  EXPECT_EQ(Take(stream, 3), bytes);
}

}  // namespace
