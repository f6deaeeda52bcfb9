// SPDX-License-Identifier: Apache-2.0
// The byte channel of a plain socket (Unix or TCP), after the hellos.
#pragma once

#include "ByteChannel.h"
#include "wirro/socket/Socket.h"

namespace tarn::kelpa::wirro::socket::detail {

// Makes the descriptor (and every duplicate of it: they share its flags)
// block or not; false when it cannot.
bool SetBlocking(int fd, bool blocking);

// Over TCP: retransmissions at most a second apart, however many were lost
// (the system doubles the wait after each loss, up to two minutes): on a
// lossy link the next try then comes well within the heartbeat's deadline.
// Best effort; systems without the option keep their own bound.
void LimitRetransmitWait(int fd);

// Over TCP: milliseconds since the system last received data on `fd`,
// delivered in order or not; a very large number when it cannot say.
std::int64_t MsSinceBytesArrived(int fd);

// Over TCP: milliseconds since the system last received an acknowledgement,
// while bytes it sent wait for one; 0 when none wait or it cannot say.
std::int64_t MsUnacknowledged(int fd);

// Whether bytes of the peer wait unread in `fd` (a stream socket of any
// family), and no error came on it since: a reset, or a failed send.
bool BytesWaitUnread(int fd);

class SocketChannel final : public ByteChannel {
 public:
  // Takes the descriptor out of Asio's hands (and out of its event loop's
  // watch): a socket Asio knows is watched by its event loop for every byte
  // that arrives, which would wake the loop's thread for each frame whoever
  // reads it.
  explicit SocketChannel(Socket& socket);
  ~SocketChannel() override;
  SocketChannel(const SocketChannel&) = delete;
  SocketChannel& operator=(const SocketChannel&) = delete;

  // Makes the descriptor block (a thread reading or writing for itself
  // then needs one system call, not a wait and a second try) and, over
  // TCP, send small frames at once.
  asio::error_code Open(bool tcp) override;
  // Makes the descriptor not block, for a last write that must not hang.
  bool MakeNonBlocking() override;

  std::size_t ReadSome(std::uint8_t* buffer, std::size_t size, bool wait,
                       asio::error_code& error) override;
  bool WriteAll(iovec* parts, std::size_t count) override;
  long TryWrite(const std::uint8_t* data, std::size_t size, asio::error_code& error) override;
  void ShutDown() override;
  int Descriptor() const override { return fd_; }

 private:
  const int fd_;
  // A local socket whose send buffer was raised for large writes, or one
  // over TCP, whose buffer the system sizes itself.
  bool roomy_ = false;
};

}  // namespace tarn::kelpa::wirro::socket::detail
