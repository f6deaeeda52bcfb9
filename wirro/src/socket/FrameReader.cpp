// SPDX-License-Identifier: Apache-2.0
#include "FrameReader.h"

#include <sys/ioctl.h>

#include <span>

#include "ThreadState.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr std::size_t kReadBufferSize = 64 * 1024;
// A payload that still lacks this many bytes is read in place: as much as
// the read buffer takes (a payload that lacks less comes through it, with
// the frames behind it in the same read).
constexpr std::size_t kDirectRead = 64 * 1024;

bool WouldBlock(const asio::error_code& error) {
  return error == asio::error::would_block || error == asio::error::try_again;
}

}  // namespace

FrameReader::FrameReader(ByteChannel& channel, std::size_t maxFrameSize, bool deadlines)
    : channel_(channel), decoder_(maxFrameSize, deadlines), buffer_(kReadBufferSize) {}

FrameReader::Received FrameReader::Read(Waiting waiting, bool inPlace, asio::error_code& error,
                                        std::string& fault) {
  const bool wait = waiting != Waiting::kNoWait;
  std::size_t count = 0;
  std::span<std::uint8_t> into{buffer_.data(), buffer_.size()};
  const bool direct = inPlace && decoder_.PayloadMissing() >= kDirectRead;
  if (direct) into = decoder_.PayloadRoom();
  // A thread polls for a moment before it blocks: bytes that are about to
  // come reach it without a wake-up. The descriptor itself blocks (see
  // ByteChannel::Open): a thread that reads for itself waits inside the one
  // call.
  const bool polled = wait && SpinWithinBudget(Spinner::kReader, [&] {
                        error = {};
                        count = channel_.ReadSome(into.data(), into.size(), false, error);
                        return WouldBlock(error);
                      });
  if (!polled) {
    error = {};
    count = channel_.ReadSome(into.data(), into.size(), waiting == Waiting::kBlock, error);
  }
  if (waiting != Waiting::kBlock && WouldBlock(error)) return Received::kNothing;
  if (error) return error == asio::error::eof ? Received::kEnded : Received::kFailed;
  frames_.clear();
  if (direct) {
    decoder_.CommitPayload(count, frames_);
  } else if (!decoder_.Feed({buffer_.data(), count}, frames_, fault)) {
    frames_.clear();
    return Received::kMalformed;
  }
  return Received::kFrames;
}

bool FrameReader::MoreArriving() {
  if (!decoder_.AtBoundary() || channel_.HasBuffered()) return true;
  int waiting = 0;
  return ::ioctl(channel_.Descriptor(), FIONREAD, &waiting) == 0 && waiting > 0;
}

}  // namespace tarn::kelpa::wirro::socket::detail
