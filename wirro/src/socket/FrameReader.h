// SPDX-License-Identifier: Apache-2.0
// The frames a connection reads from its channel: one read at a time, its
// bytes decoded into frames. Used only by the holder of the reader token.
//
// The rest of a large payload is read straight into its own buffer, in as
// few reads as the socket allows, and not copied on from the read buffer; a
// small one comes through the read buffer, with whatever frames follow it.
// Whether a payload may be read so is the caller's to say: a request's only
// once the serving budget took it in (RequestAdmission), since one read in
// place could take the whole of a request the budget would keep waiting in
// the socket.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ByteChannel.h"
#include "Wire.h"

namespace tarn::kelpa::wirro::socket::detail {

class FrameReader {
 public:
  // `deadlines`: the hello agreed the deadline extension (Wire.h).
  FrameReader(ByteChannel& channel, std::size_t maxFrameSize, bool deadlines = false);

  // kBlock: a thread that may block (it polls for a moment first); kPoll:
  // one that polls for a moment only, and kNoWait (the event loop thread)
  // not at all.
  enum class Waiting { kBlock, kPoll, kNoWait };
  enum class Received {
    kFrames,     // bytes came; Frames() holds the frames they completed
    kNothing,    // kPoll, kNoWait: nothing has come
    kEnded,      // the peer closed the connection
    kFailed,     // the channel failed (`error`)
    kMalformed,  // the peer sent a frame that is none (`fault`)
  };
  // One read. `inPlace`: the payload being collected, if large, may be
  // read in place.
  Received Read(Waiting waiting, bool inPlace, asio::error_code& error, std::string& fault);

  // The frames of the last read, to be taken by the caller.
  std::vector<wire::Frame>& Frames() { return frames_; }
  // The header of the frame whose payload is being collected; null
  // between frames.
  const wire::FrameHeader* PendingHeader() const { return decoder_.PendingHeader(); }
  // The payload being collected is dropped (wire::FrameDecoder).
  void DiscardPending() { decoder_.DiscardPending(); }
  // Whether bytes of a further frame are here already: part of it read, or
  // waiting in the channel or the socket. A peer that sends so has several
  // calls on the way.
  bool MoreArriving();

 private:
  ByteChannel& channel_;
  wire::FrameDecoder decoder_;
  std::vector<std::uint8_t> buffer_;
  std::vector<wire::Frame> frames_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
