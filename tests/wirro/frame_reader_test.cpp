// SPDX-License-Identifier: Apache-2.0
// The frame reader alone, over a channel that hands out scripted bytes:
// frames however the bytes are split, large payloads read in place only
// when the caller allows it, and what each end of a read is told.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "socket/FrameReader.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Hands out its chunks, one a read (or as much of one as the read takes),
// then would_block, or the error it is given.
class ScriptedChannel final : public ByteChannel {
 public:
  std::size_t ReadSome(std::uint8_t* buffer, std::size_t size, bool,
                       asio::error_code& error) override {
    asked.push_back(size);
    if (chunks.empty()) {
      error = end ? end : asio::error_code(asio::error::would_block);
      return 0;
    }
    Bytes& chunk = chunks.front();
    const std::size_t count = std::min(size, chunk.size());
    std::copy(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count), buffer);
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    if (chunk.empty()) chunks.pop_front();
    return count;
  }
  bool WriteAll(iovec*, std::size_t) override { return false; }
  long TryWrite(const std::uint8_t*, std::size_t, asio::error_code&) override { return -1; }
  void ShutDown() override {}
  int Descriptor() const override { return fd; }
  bool HasBuffered() override { return buffered; }

  std::deque<Bytes> chunks;
  asio::error_code end;            // once the chunks are gone; none: would_block
  std::vector<std::size_t> asked;  // the room each read offered
  int fd = -1;                     // a socket whose unread bytes count as arriving
  bool buffered = false;           // as a channel that holds decoded bytes
};

Bytes Frame(wire::FrameKind kind, std::uint64_t callId, std::size_t payload) {
  wire::FrameHeader header;
  header.kind = kind;
  header.callId = callId;
  header.payloadSize = static_cast<std::uint32_t>(payload);
  std::uint8_t encoded[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, encoded);
  Bytes bytes(encoded, encoded + wire::kFrameHeaderSize);
  for (std::size_t i = 0; i < payload; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 7));
  return bytes;
}

// Reads with kNoWait until nothing comes; the call ids of the frames read.
std::vector<std::uint64_t> ReadAll(FrameReader& reader, bool inPlace) {
  std::vector<std::uint64_t> ids;
  for (;;) {
    asio::error_code error;
    std::string fault;
    const FrameReader::Received received =
        reader.Read(FrameReader::Waiting::kNoWait, inPlace, error, fault);
    if (received != FrameReader::Received::kFrames) break;
    for (const wire::Frame& frame : reader.Frames()) {
      EXPECT_EQ(frame.payload->Size(), frame.header.payloadSize);
      for (std::size_t i = 0; i < frame.payload->Size(); ++i) {
        if (frame.payload->Data()[i] != static_cast<std::uint8_t>(i * 7)) {
          ADD_FAILURE() << "payload byte " << i << " of call " << frame.header.callId;
          break;
        }
      }
      ids.push_back(frame.header.callId);
    }
    reader.Frames().clear();
  }
  return ids;
}

TEST(FrameReader, ReadsFramesHoweverSplitAndLargePayloadsInPlaceOnlyWhenAllowed) {
  constexpr std::size_t kBuffer = 64 * 1024;
  constexpr std::size_t kLarge = 300 * 1024;
  struct Case {
    const char* name;
    std::vector<Bytes> frames;
    std::size_t split;  // bytes a chunk
    bool inPlace;
    std::size_t largestRead;  // the most room a read offered
  };
  const Bytes small = Frame(wire::FrameKind::kReply, 1, 100);
  const Bytes large = Frame(wire::FrameKind::kRequest, 2, kLarge);
  const Bytes ping = Frame(wire::FrameKind::kPing, 0, 0);
  const Case cases[] = {
      {"small frames in one chunk", {small, ping, small}, 1 << 20, true, kBuffer},
      {"small frames a byte at a time", {small, ping}, 1, true, kBuffer},
      {"a large payload read in place",
       {small, large, small},
       1 << 20,
       true,
       kLarge - (kBuffer - small.size() - wire::kFrameHeaderSize)},
      {"a large payload through the buffer", {small, large, small}, 1 << 20, false, kBuffer},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    Bytes all;
    std::vector<std::uint64_t> expected;
    for (const Bytes& frame : c.frames) {
      all.insert(all.end(), frame.begin(), frame.end());
      std::uint64_t id = 0;
      for (int i = 0; i < 8; ++i) id |= std::uint64_t{frame[8 + i]} << (8 * i);
      expected.push_back(id);
    }
    for (std::size_t at = 0; at < all.size(); at += c.split) {
      channel.chunks.emplace_back(
          all.begin() + static_cast<std::ptrdiff_t>(at),
          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), at + c.split)));
    }
    FrameReader reader(channel, wire::kDefaultMaxPayload);
    EXPECT_EQ(ReadAll(reader, c.inPlace), expected);
    EXPECT_EQ(*std::max_element(channel.asked.begin(), channel.asked.end()), c.largestRead);
    EXPECT_EQ(reader.PendingHeader(), nullptr);
  }
}

TEST(FrameReader, SaysWhatEndedARead) {
  struct Case {
    const char* name;
    Bytes bytes;
    asio::error_code end;
    FrameReader::Waiting waiting;
    FrameReader::Received received;
  };
  Bytes oversized = Frame(wire::FrameKind::kRequest, 1, 0);
  std::fill(oversized.begin(), oversized.begin() + 4, 0xFF);  // beyond the limit
  const Case cases[] = {
      {"nothing yet, not waiting",
       {},
       {},
       FrameReader::Waiting::kNoWait,
       FrameReader::Received::kNothing},
      {"nothing within a poll",
       {},
       {},
       FrameReader::Waiting::kPoll,
       FrameReader::Received::kNothing},
      {"the peer closed",
       {},
       asio::error::eof,
       FrameReader::Waiting::kBlock,
       FrameReader::Received::kEnded},
      {"the channel failed",
       {},
       asio::error::connection_reset,
       FrameReader::Waiting::kBlock,
       FrameReader::Received::kFailed},
      {"a header beyond the limit",
       oversized,
       {},
       FrameReader::Waiting::kBlock,
       FrameReader::Received::kMalformed},
      {"half a header",
       Bytes(oversized.begin(), oversized.begin() + 10),
       {},
       FrameReader::Waiting::kBlock,
       FrameReader::Received::kFrames},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedChannel channel;
    if (!c.bytes.empty()) channel.chunks.push_back(c.bytes);
    channel.end = c.end;
    FrameReader reader(channel, 1024);
    asio::error_code error;
    std::string fault;
    EXPECT_EQ(reader.Read(c.waiting, true, error, fault), c.received);
    EXPECT_TRUE(reader.Frames().empty());
    EXPECT_EQ(!fault.empty(), c.received == FrameReader::Received::kMalformed) << fault;
    if (c.received == FrameReader::Received::kFailed) {
      EXPECT_EQ(error, c.end);
    }
  }
}

// Whether a further frame is on its way, after one whole frame was read:
// part of it read already, bytes of it waiting in the socket, or in the
// channel's own buffer.
TEST(FrameReader, TellsWhetherAFurtherFrameIsOnItsWay) {
  struct Case {
    const char* what;
    std::size_t partRead;  // bytes of the next frame in the same read
    bool inSocket;         // bytes left unread in the socket
    bool buffered;         // the channel holds decoded bytes
    bool arriving;
  };
  const std::vector<Case> cases = {
      {"nothing more", 0, false, false, false},
      {"part of the next header read", 5, false, false, true},
      {"the next header read, its payload not yet", wire::kFrameHeaderSize, false, false, true},
      {"bytes waiting in the socket", 0, true, false, true},
      {"bytes in the channel's buffer", 0, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    ScriptedChannel channel;
    channel.fd = ends[0];
    channel.buffered = c.buffered;
    Bytes bytes = Frame(wire::FrameKind::kRequest, 1, 100);
    const Bytes next = Frame(wire::FrameKind::kRequest, 2, 100);
    bytes.insert(bytes.end(), next.begin(), next.begin() + static_cast<std::ptrdiff_t>(c.partRead));
    channel.chunks.push_back(bytes);
    if (c.inSocket) {
      ASSERT_EQ(::write(ends[1], next.data(), next.size()), static_cast<ssize_t>(next.size()));
    }
    FrameReader reader(channel, 1 << 20);
    asio::error_code error;
    std::string fault;
    ASSERT_EQ(reader.Read(FrameReader::Waiting::kNoWait, false, error, fault),
              FrameReader::Received::kFrames);
    ASSERT_EQ(reader.Frames().size(), 1u);
    EXPECT_EQ(reader.MoreArriving(), c.arriving);
    ::close(ends[0]);
    ::close(ends[1]);
  }
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
