// SPDX-License-Identifier: Apache-2.0
#include "FrameWriter.h"

#include "ThreadState.h"

namespace tarn::kelpa::wirro::socket::detail {

// Frames are queued under mutex_ and written to the channel in gathered batches by whichever
// thread holds the writer's part, marked by writing_. Queue and TakeUpHeld hand that part to their
// caller, who must then Drain; Drain gives it up once nothing is left. WriteControl takes the part
// for one ping or pong and may leave its caller to finish or drain. The lock is released before
// each socket write, so batch_, parts_ and control_ are protected by writing_ alone.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool FrameWriter::Queue(const wire::FrameHeader& header, std::shared_ptr<ByteStream> payload,
                        bool holdable) {
  const Guard lock(mutex_);
  if (closed_) return false;
  bool hold = false;
  if (holdable && !writing_) {
    // The limit runs from the first frame held: with the queue empty at 0 us, a frame at 45 us is
    // still held, but one at 50 us is not (50 < 50 fails), and its thread writes them all.
    const auto now = std::chrono::steady_clock::now();
    if (queue_.empty()) heldSince_ = now;
    hold = now - heldSince_ < kHoldLimit;
  }
  Outgoing& frame = queue_.emplace_back();
  wire::EncodeFrameHeader(header, frame.header);
  frame.payload = std::move(payload);
  frame.answerBytes = AnswerBytes(header);
  if (writing_ || hold) return false;
  writing_ = true;
  return true;
}

bool FrameWriter::TakeUpHeld() {
  const Guard lock(mutex_);
  if (writing_ || queue_.empty()) return false;
  writing_ = true;
  return true;
}

bool FrameWriter::Drain() {
  for (;;) {
    batch_.clear();
    {
      const Guard lock(mutex_);
      // The empty check and the release of writing_ share one lock: a frame queued at the same
      // moment is either seen here or finds writing_ false and makes its own thread the writer.
      if (closed_ || (queue_.empty() && !controlWaiting_)) {
        writing_ = false;
        queue_.clear();
        return !closed_;
      }
      TakeWaitingControl();
      std::size_t bytes = 0;
      // The size is tested before a frame is added, so two payloads of 200 KiB go out together as
      // 400 KiB.
      while (!queue_.empty() && batch_.size() < kBatch && bytes < kBatchBytes) {
        if (queue_.front().payload) bytes += queue_.front().payload->Size();
        batch_.push_back(std::move(queue_.front()));
        queue_.pop_front();
      }
    }
    parts_.clear();
    std::uint64_t answerBytes = 0;
    for (Outgoing& frame : batch_) {
      answerBytes += frame.answerBytes;
      parts_.push_back({frame.header, sizeof frame.header});
      if (frame.payload && frame.payload->Size() > 0) {
        parts_.push_back({const_cast<std::uint8_t*>(frame.payload->Data()), frame.payload->Size()});
      }
    }
    if (!Write(parts_.data(), parts_.size())) {
      batch_.clear();
      LetGo();
      return false;
    }
    if (answerBytes > 0 && onWritten_) onWritten_(answerBytes);
  }
}

FrameWriter::Control FrameWriter::WriteControl(wire::FrameKind kind) {
  {
    const Guard lock(mutex_);
    if (closed_) return Control::kSkipped;
    if (writing_) {
      // The writer of the moment sends it before its next frame.
      if (!controlWaiting_) controlWaiting_ = kind;
      return Control::kSkipped;
    }
    writing_ = true;
  }
  wire::FrameHeader header;
  header.kind = kind;
  wire::EncodeFrameHeader(header, control_);
  asio::error_code error;
  const long sent = channel_.TryWrite(control_, sizeof control_, error);
  if (sent < 0) {
    LetGo();
    return Control::kFailed;
  }
  controlSent_ = static_cast<std::size_t>(sent);
  // writing_ stays set, so no other frame can slip in between the two parts of this header.
  if (controlSent_ < sizeof control_) return Control::kPartial;
  lastWritten_ = NowMs();
  const Guard lock(mutex_);
  if (closed_ || queue_.empty()) {
    writing_ = false;
    return Control::kWritten;
  }
  return Control::kFollowed;
}

void FrameWriter::TakeWaitingControl() {
  if (!controlWaiting_) return;
  wire::FrameHeader header;
  header.kind = *controlWaiting_;
  controlWaiting_.reset();
  wire::EncodeFrameHeader(header, batch_.emplace_back().header);
}

bool FrameWriter::FinishControl() {
  iovec rest{control_ + controlSent_, sizeof control_ - controlSent_};
  if (Write(&rest, 1)) return true;
  LetGo();
  return false;
}

void FrameWriter::LetGo() {
  const Guard lock(mutex_);
  writing_ = false;
}

void FrameWriter::Close() {
  const Guard lock(mutex_);
  closed_ = true;
  queue_.clear();
  controlWaiting_.reset();
}

bool FrameWriter::WriteRaw(const std::uint8_t* data, std::size_t size) {
  iovec part{const_cast<std::uint8_t*>(data), size};
  return Write(&part, size > 0 ? 1 : 0);
}

bool FrameWriter::Write(iovec* parts, std::size_t count) {
  if (!channel_.WriteAll(parts, count)) return false;
  lastWritten_ = NowMs();
  return true;
}

}  // namespace tarn::kelpa::wirro::socket::detail
