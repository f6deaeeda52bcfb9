// SPDX-License-Identifier: Apache-2.0
// The writing side of a connection: frames go out whole, in the order they
// were queued, written by one thread at a time.
//
// Whoever queues a frame when nobody writes becomes the writer and writes
// it and whatever others queue meanwhile, several frames to a system call;
// a thread that finds another writing leaves its frame to that one and goes
// on. So no thread waits for another to write, and a thread that holds the
// reader token never waits to write: the writer of the moment may itself be
// waiting for the peer to read, and the peer for us.
//
// A reply may be held back (`holdable`: requests wait to be served by the
// pool thread that queues it) for a short while at most; the pool thread
// then writes it with its next answer, or before it reads or waits
// (TakeUpHeld). A busy connection so takes one system call for many
// replies.
//
// Answers (replies, missing replies) are held for the peer until written:
// their bytes are told to `onWritten` once they went out, so that what a
// peer leaves unread is counted (ServingBudget::Account::Hold).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/uio.h>

#include "ByteChannel.h"
#include "Wire.h"
#include "wirro/detail/Mutex.h"

namespace tarn::kelpa::wirro::socket::detail {

class FrameWriter {
 public:
  // How long a held frame waits at most for the frames after it.
  static constexpr std::chrono::microseconds kHoldLimit{50};
  // Frames per system call: a header and a payload each, well within the
  // vectors a call takes.
  static constexpr std::size_t kBatch = 64;
  // Payload bytes a system call starts no further frame beyond: a ping or
  // pong left to the writer waits for one large frame at most, not for a
  // batch of them (a frame cannot be cut for it).
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  explicit FrameWriter(ByteChannel& channel) : channel_(channel) {}

  // What an answer queued costs beside its payload's bytes, as measured:
  // its place in the queue, and its payload stream's allocations. A flood
  // of small answers costs this much more than their bytes on the wire.
  static constexpr std::uint64_t kQueuedCost = 64;
  static constexpr std::uint64_t kPayloadCost = 128;
  // The bytes an answer holds while queued: 0 for any other frame.
  static std::uint64_t AnswerBytes(const wire::FrameHeader& header) {
    if (header.kind == wire::FrameKind::kNoReply) return kQueuedCost;
    if (header.kind != wire::FrameKind::kReply) return 0;
    return kQueuedCost + kPayloadCost + header.payloadSize;
  }
  // Told the AnswerBytes of the answers written, by the writer of the
  // moment, without the lock; set before any frame is queued.
  void SetOnWritten(std::function<void(std::uint64_t)> onWritten) {
    onWritten_ = std::move(onWritten);
  }

  // Queues a frame; true when the calling thread is to write the queue
  // (Drain): nobody else writes it, and the frame is not held back.
  bool Queue(const wire::FrameHeader& header, std::shared_ptr<ByteStream> payload,
             bool holdable = false);
  // Writes the queue until it is empty, then lets the writer's part go.
  // False when the writer is closed or a write failed; then the connection
  // ends: a frame cut short leaves the stream unreadable.
  bool Drain();
  // True when frames are held back and nobody writes: the calling thread
  // is now the writer, and is to Drain.
  bool TakeUpHeld();

  enum class Control {
    kSkipped,   // closed, or left to the writer of the moment
    kFailed,    // the writer's part is let go; the connection ends
    kWritten,   // whole, and nothing queued behind it
    kFollowed,  // whole, with frames queued behind it: Drain them
    kPartial,   // cut short by a full socket: FinishControl, then Drain
  };
  // A ping or pong, written from the event loop thread without waiting.
  // While another thread writes, that one sends it between two frames,
  // ahead of the frames still queued: a large write in progress must not
  // keep the peer from hearing of us once its frame is out.
  Control WriteControl(wire::FrameKind kind);
  // Writes the rest of a control frame cut short, waiting for room.
  bool FinishControl();

  // Lets the writer's part go without writing (the connection ends).
  void LetGo();
  // Drops what is queued and every later frame.
  void Close();

  // Writes raw bytes before any frame (the answer to a hello).
  bool WriteRaw(const std::uint8_t* data, std::size_t size);

  // When a write last completed, in steady-clock milliseconds.
  std::int64_t LastWritten() const { return lastWritten_.load(); }

 private:
  struct Outgoing {
    std::uint8_t header[wire::kFrameHeaderSize];
    std::shared_ptr<ByteStream> payload;
    std::uint64_t answerBytes = 0;
  };
  bool Write(iovec* parts, std::size_t count);
  // Puts the control frame left to the writer first into the batch.
  void TakeWaitingControl() WIRRO_REQUIRES(mutex_);

  ByteChannel& channel_;
  std::function<void(std::uint64_t)> onWritten_;
  wirro::detail::Mutex mutex_;
  bool closed_ WIRRO_GUARDED_BY(mutex_) = false;
  bool writing_ WIRRO_GUARDED_BY(mutex_) = false;
  std::deque<Outgoing> queue_ WIRRO_GUARDED_BY(mutex_);
  // When the first of the frames held back now was queued.
  std::chrono::steady_clock::time_point heldSince_ WIRRO_GUARDED_BY(mutex_);
  // A ping or pong that came while a frame was being written.
  std::optional<wire::FrameKind> controlWaiting_ WIRRO_GUARDED_BY(mutex_);

  // Used only by the writer of the moment.
  std::vector<Outgoing> batch_;
  std::vector<iovec> parts_;
  std::uint8_t control_[wire::kFrameHeaderSize] = {};
  std::size_t controlSent_ = 0;

  std::atomic<std::int64_t> lastWritten_{0};
};

// Steady-clock milliseconds, as the heartbeat counts them.
std::int64_t NowMs();

}  // namespace tarn::kelpa::wirro::socket::detail
