// SPDX-License-Identifier: Apache-2.0
// The frame writer alone, over a channel that records each write: who
// writes, how frames are batched, held back, and let go.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "socket/FrameWriter.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Records every write (one system call each) as the bytes it took; a write
// may be made to wait until released, to fail, or a try to take only part.
class RecordingChannel final : public ByteChannel {
 public:
  std::size_t ReadSome(std::uint8_t*, std::size_t, bool, asio::error_code& error) override {
    error = asio::error::eof;
    return 0;
  }
  bool WriteAll(iovec* parts, std::size_t count) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++entered;
    changed.notify_all();
    changed.wait(lock, [&] { return !blocked; });
    if (fail) return false;
    Bytes bytes;
    for (std::size_t i = 0; i < count; ++i) {
      const auto* data = static_cast<const std::uint8_t*>(parts[i].iov_base);
      bytes.insert(bytes.end(), data, data + parts[i].iov_len);
    }
    writes.push_back(std::move(bytes));
    return true;
  }
  long TryWrite(const std::uint8_t* data, std::size_t size, asio::error_code& error) override {
    const std::lock_guard<std::mutex> lock(mutex);
    if (fail) {
      error = asio::error::broken_pipe;
      return -1;
    }
    const std::size_t taken = std::min(size, tryTakes);
    writes.push_back(Bytes(data, data + taken));
    return static_cast<long>(taken);
  }
  void ShutDown() override {}
  int Descriptor() const override { return -1; }

  void WaitEntered(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return entered >= count; });
  }
  void Release() {
    const std::lock_guard<std::mutex> lock(mutex);
    blocked = false;
    changed.notify_all();
  }
  // The frames of all writes, decoded.
  std::vector<wire::Frame> Frames() {
    const std::lock_guard<std::mutex> lock(mutex);
    wire::FrameDecoder decoder;
    std::vector<wire::Frame> frames;
    std::string error;
    for (const Bytes& bytes : writes) EXPECT_TRUE(decoder.Feed(bytes, frames, error)) << error;
    EXPECT_TRUE(decoder.AtBoundary());
    return frames;
  }

  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Bytes> writes;
  int entered = 0;
  bool blocked = false;
  bool fail = false;
  std::size_t tryTakes = wire::kFrameHeaderSize;
};

wire::FrameHeader Reply(std::uint64_t callId, std::size_t size) {
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kReply;
  header.callId = callId;
  header.payloadSize = static_cast<std::uint32_t>(size);
  return header;
}

std::shared_ptr<ByteStream> Payload(std::size_t size, std::uint8_t fill) {
  return std::make_shared<ByteStream>(Bytes(size, fill));
}

// Queues reply `callId` with a payload of `callId` bytes, each `callId`.
bool QueueReply(FrameWriter& writer, std::uint64_t callId, bool holdable = false) {
  const auto size = static_cast<std::size_t>(callId);
  return writer.Queue(Reply(callId, size), Payload(size, static_cast<std::uint8_t>(callId)),
                      holdable);
}

void ExpectReplies(RecordingChannel& channel, std::uint64_t first, std::uint64_t last) {
  const std::vector<wire::Frame> frames = channel.Frames();
  ASSERT_EQ(frames.size(), last - first + 1);
  for (std::uint64_t id = first; id <= last; ++id) {
    const wire::Frame& frame = frames[id - first];
    EXPECT_EQ(frame.header.callId, id);
    EXPECT_EQ(frame.payload->Bytes(),
              Bytes(static_cast<std::size_t>(id), static_cast<std::uint8_t>(id)));
  }
}

TEST(FrameWriter, TheThreadThatFindsNobodyWritingWritesWhatOthersQueueMeanwhile) {
  RecordingChannel channel;
  FrameWriter writer(channel);
  channel.blocked = true;
  ASSERT_TRUE(QueueReply(writer, 1));
  bool drained = false;
  std::thread first([&] { drained = writer.Drain(); });
  channel.WaitEntered(1);
  // Frame 1 is being written: these are left to that writer, who goes on to
  // write them all in its next system call.
  for (std::uint64_t id = 2; id <= 5; ++id) EXPECT_FALSE(QueueReply(writer, id)) << id;
  channel.Release();
  first.join();
  EXPECT_TRUE(drained);
  EXPECT_EQ(channel.writes.size(), 2u);
  ExpectReplies(channel, 1, 5);
  // The writer's part was let go: the next frame is the caller's to write.
  EXPECT_TRUE(QueueReply(writer, 6));
}

TEST(FrameWriter, FramesGoOutInBatchesOfAtMostTheBatchSize) {
  for (const std::size_t count : {std::size_t{1}, FrameWriter::kBatch, FrameWriter::kBatch + 1,
                                  3 * FrameWriter::kBatch - 1}) {
    RecordingChannel channel;
    FrameWriter writer(channel);
    for (std::uint64_t id = 1; id <= count; ++id) {
      EXPECT_EQ(QueueReply(writer, id), id == 1) << id;
    }
    EXPECT_TRUE(writer.Drain());
    EXPECT_EQ(channel.writes.size(), (count + FrameWriter::kBatch - 1) / FrameWriter::kBatch)
        << count;
    ExpectReplies(channel, 1, count);
  }
}

TEST(FrameWriter, AHeldReplyWaitsForTheNextOneOrForItsHolderAtMostTheHoldLimit) {
  struct Case {
    const char* name;
    bool holdable;
    bool pastLimit;  // the second frame comes after the hold limit
    bool secondWrites;
  };
  const Case cases[] = {
      {"not holdable: written at once", false, false, true},
      {"held, and the next held with it", true, false, false},
      {"held past the limit: the next one writes both", true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingChannel channel;
    FrameWriter writer(channel);
    const auto start = std::chrono::steady_clock::now();
    const bool firstWrites = QueueReply(writer, 1, c.holdable);
    EXPECT_EQ(firstWrites, !c.holdable);
    if (firstWrites) {
      EXPECT_TRUE(writer.Drain());
      EXPECT_FALSE(writer.TakeUpHeld());
    }
    if (c.pastLimit) std::this_thread::sleep_for(FrameWriter::kHoldLimit * 4);
    const bool secondWrites = QueueReply(writer, 2, c.holdable);
    // A machine that stalled this thread past the limit writes at once.
    const bool stalled = std::chrono::steady_clock::now() - start >= FrameWriter::kHoldLimit;
    if (!stalled || c.secondWrites) {
      EXPECT_EQ(secondWrites, c.secondWrites);
    }
    // The holder writes what it held before it reads or waits.
    EXPECT_EQ(writer.TakeUpHeld(), !secondWrites);
    EXPECT_TRUE(writer.Drain());
    ExpectReplies(channel, 1, 2);
  }
}

TEST(FrameWriter, AFailedWriteOrAClosedWriterDropsTheFramesAndLetsTheWriterGo) {
  RecordingChannel channel;
  FrameWriter writer(channel);
  channel.fail = true;
  ASSERT_TRUE(QueueReply(writer, 1));
  EXPECT_FALSE(writer.Drain());
  EXPECT_TRUE(channel.writes.empty());
  // Let go: a later frame is the caller's to write (and the connection,
  // which ends on the failure, closes the writer).
  EXPECT_TRUE(QueueReply(writer, 2));
  writer.Close();
  EXPECT_FALSE(writer.Drain());
  EXPECT_FALSE(QueueReply(writer, 3));
  EXPECT_FALSE(writer.TakeUpHeld());
  EXPECT_EQ(writer.WriteControl(wire::FrameKind::kPing), FrameWriter::Control::kSkipped);
}

TEST(FrameWriter, AControlFrameGoesOutWithoutWaitingAndNeverBetweenTheBytesOfAnother) {
  using Control = FrameWriter::Control;
  using wire::FrameKind;
  struct Case {
    const char* name;
    std::size_t tryTakes;  // bytes the socket takes at once
    bool writing;          // a frame was left to the writer of the moment
    Control expected;
    std::vector<FrameKind> kinds;  // the frames written, in order
  };
  const Case cases[] = {
      {"whole", wire::kFrameHeaderSize, false, Control::kWritten, {FrameKind::kPing}},
      {"cut short", 3, false, Control::kPartial, {FrameKind::kPing, FrameKind::kReply}},
      {"left to the writer, ahead of the frames it has not begun",
       wire::kFrameHeaderSize,
       true,
       Control::kSkipped,
       {FrameKind::kPing, FrameKind::kReply}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingChannel channel;
    channel.tryTakes = c.tryTakes;
    FrameWriter writer(channel);
    if (c.writing) {
      ASSERT_TRUE(QueueReply(writer, 1));
    }
    EXPECT_EQ(writer.WriteControl(FrameKind::kPing), c.expected);
    if (c.expected == Control::kPartial) {
      // The rest is written before any frame queued meanwhile.
      EXPECT_FALSE(QueueReply(writer, 1));
      EXPECT_TRUE(writer.FinishControl());
    }
    if (c.expected != Control::kWritten) {
      EXPECT_TRUE(writer.Drain());
    }
    std::vector<FrameKind> kinds;
    for (const wire::Frame& frame : channel.Frames()) kinds.push_back(frame.header.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST(FrameWriter, APongWaitsForTheLargeFrameBeingWrittenNotForTheFramesQueuedBehindIt) {
  RecordingChannel channel;
  FrameWriter writer(channel);
  constexpr std::size_t kLarge = FrameWriter::kBatchBytes;
  channel.blocked = true;
  ASSERT_TRUE(writer.Queue(Reply(1, kLarge), Payload(kLarge, 1)));
  bool drained = false;
  std::thread first([&] { drained = writer.Drain(); });
  channel.WaitEntered(1);
  // The peer's window holds the first frame up; a ping comes, and more
  // large frames are queued.
  EXPECT_FALSE(writer.Queue(Reply(2, kLarge), Payload(kLarge, 2)));
  EXPECT_FALSE(writer.Queue(Reply(3, kLarge), Payload(kLarge, 3)));
  EXPECT_EQ(writer.WriteControl(wire::FrameKind::kPong), FrameWriter::Control::kSkipped);
  EXPECT_EQ(writer.WriteControl(wire::FrameKind::kPong), FrameWriter::Control::kSkipped);
  channel.Release();
  first.join();
  EXPECT_TRUE(drained);
  const std::vector<wire::Frame> frames = channel.Frames();
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0].header.callId, 1u);
  // One pong for both pings: either tells the peer we are there.
  EXPECT_EQ(frames[1].header.kind, wire::FrameKind::kPong);
  EXPECT_EQ(frames[2].header.callId, 2u);
  EXPECT_EQ(frames[3].header.callId, 3u);
  // A large frame to a system call, so that a later pong waits for one.
  EXPECT_EQ(channel.writes.size(), 3u);
}

TEST(FrameWriter, FramesQueuedWhileAControlFrameGoesOutAreLeftToADrain) {
  RecordingChannel channel;
  FrameWriter writer(channel);
  // A frame queued between the control frame's start and its end: the
  // writer's part stays taken, for a thread that may wait to write it.
  channel.tryTakes = 0;
  ASSERT_EQ(writer.WriteControl(wire::FrameKind::kPong), FrameWriter::Control::kPartial);
  EXPECT_FALSE(QueueReply(writer, 7));
  EXPECT_TRUE(writer.FinishControl());
  EXPECT_TRUE(writer.Drain());
  const std::vector<wire::Frame> frames = channel.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].header.kind, wire::FrameKind::kPong);
  EXPECT_EQ(frames[1].header.callId, 7u);
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
