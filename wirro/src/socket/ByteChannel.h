// SPDX-License-Identifier: Apache-2.0
// The bytes under the framing: what the frame reader and the frame writer
// need of the connection's channel, and nothing of calls or frames. The
// plain socket is one (SocketChannel), TLS another (TlsChannel), under the
// same reader token and frame writer.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/uio.h>

#include "Asio.h"

namespace tarn::kelpa::wirro::socket::detail {

class ByteChannel {
 public:
  virtual ~ByteChannel() = default;

  // Makes the channel ready for frames: its descriptor blocks and, over
  // TCP, sends small frames at once.
  virtual asio::error_code Open(bool /*tcp*/) { return {}; }
  // For a last write that must not hang: a write finding no room fails.
  virtual bool MakeNonBlocking() { return true; }

  // Reads what has arrived into `buffer`, at most `size` bytes; with
  // `wait`, waits for at least one byte. 0 with `error` set when nothing
  // was read: would_block or try_again (nothing there yet, not `wait`),
  // eof (the peer closed), or another fault.
  virtual std::size_t ReadSome(std::uint8_t* buffer, std::size_t size, bool wait,
                               asio::error_code& error) = 0;
  // Writes all of `parts`, waiting for room when the peer is slow; the
  // parts are advanced as they go out. False when the channel failed.
  virtual bool WriteAll(iovec* parts, std::size_t count) = 0;
  // Writes what goes at once of `data` without waiting; the count written,
  // or -1 (`error` set) when the channel failed.
  virtual long TryWrite(const std::uint8_t* data, std::size_t size, asio::error_code& error) = 0;
  // Ends both directions: a thread blocked reading or writing returns.
  virtual void ShutDown() = 0;
  // The descriptor whose readability the event loop waits on; -1 when none.
  virtual int Descriptor() const = 0;
  // True when a read would return bytes although the descriptor may not be
  // readable (a channel that buffers what it decoded): nobody may wait on
  // the descriptor then, or those bytes would wait with it.
  virtual bool HasBuffered() { return false; }
};

}  // namespace tarn::kelpa::wirro::socket::detail
