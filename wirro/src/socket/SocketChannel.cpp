// SPDX-License-Identifier: Apache-2.0
#include "SocketChannel.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace tarn::kelpa::wirro::socket::detail {

namespace {

int TakeDescriptor(Socket& socket) {
  asio::error_code error;
  const int fd = socket.is_open() ? socket.release(error) : -1;
  return error ? -1 : fd;
}

asio::error_code LastError() { return asio::error_code(errno, asio::system_category()); }

// Writes of this many bytes or more start with a lead of kLead bytes.
constexpr std::size_t kLeadFrom = 128 * 1024;
constexpr std::size_t kLead = 16 * 1024;
// What a local socket that carries large writes may hold (the system
// counts twice this, for its bookkeeping).
constexpr std::size_t kLargeSendBuffer = 256 * 1024;

}  // namespace

void LimitRetransmitWait(int fd) {
#ifndef TCP_RTO_MAX_MS
  constexpr int TCP_RTO_MAX_MS = 44;  // Linux 6.15 on
#endif
  const int limitMs = 1000;
  ::setsockopt(fd, IPPROTO_TCP, TCP_RTO_MAX_MS, &limitMs, sizeof limitMs);
}

std::int64_t MsSinceBytesArrived(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return INT64_MAX;
  return info.tcpi_last_data_recv;
}

std::int64_t MsUnacknowledged(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0 || info.tcpi_unacked == 0) {
    return 0;
  }
  return info.tcpi_last_ack_recv;
}

bool BytesWaitUnread(int fd) {
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) != 0 || waiting <= 0) return false;
  // A peer that closed its end leaves what it sent to be read; one whose
  // system reset the link is gone.
  pollfd watched{fd, 0, 0};
  return ::poll(&watched, 1, 0) >= 0 && (watched.revents & POLLERR) == 0;
}

bool SetBlocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return false;
  return ::fcntl(fd, F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK) == 0;
}

SocketChannel::SocketChannel(Socket& socket) : fd_(TakeDescriptor(socket)) {}

SocketChannel::~SocketChannel() {
  if (fd_ >= 0) ::close(fd_);
}

asio::error_code SocketChannel::Open(bool tcp) {
  if (fd_ < 0) return asio::error::bad_descriptor;
  if (!SetBlocking(fd_, true)) return LastError();
  if (tcp) {
    roomy_ = true;
    const int on = 1;
    if (::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) return LastError();
    LimitRetransmitWait(fd_);
  }
  return {};
}

bool SocketChannel::MakeNonBlocking() { return fd_ >= 0 && SetBlocking(fd_, false); }

std::size_t SocketChannel::ReadSome(std::uint8_t* buffer, std::size_t size, bool wait,
                                    asio::error_code& error) {
  // A waiting read lasts until bytes come or the connection is shut down:
  // at its end, which the heartbeat's silence brings over TCP and the
  // process's end everywhere. Only a caller without a deadline, or a pool
  // thread, ever reads waiting (CallerSide).
  for (;;) {
    const ssize_t count = ::recv(fd_, buffer, size, wait ? 0 : MSG_DONTWAIT);
    if (count > 0) return static_cast<std::size_t>(count);
    if (count == 0) {
      error = asio::error::eof;
    } else if (errno == EINTR) {
      continue;
    } else {
      error = LastError();
    }
    return 0;
  }
}

bool SocketChannel::WriteAll(iovec* parts, std::size_t count) {
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; ++i) total += parts[i].iov_len;
  // A large write goes out with a short lead first: the peer wakes up to
  // read it while the rest is being copied, instead of after the first
  // socket buffer of it.
  std::size_t lead = total >= kLeadFrom ? kLead : 0;
  if (lead > 0 && !roomy_) {
    // The default buffer of a local socket is smaller than a large frame:
    // the writer would wait for the peer to read, and each of the peer's
    // reads would wake it. Raised once, for connections that carry such
    // frames; the system caps it at its own limit.
    roomy_ = true;
    const int room = static_cast<int>(kLargeSendBuffer);
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, sizeof room);
  }
  while (count > 0) {
    msghdr message{};
    message.msg_iov = parts;
    message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(count);
    // The lead ends within the part where it is reached, cut short for
    // this one call.
    std::size_t cut = count;
    std::size_t cutLength = 0;
    if (lead > 0) {
      std::size_t before = 0;
      for (cut = 0; cut + 1 < count && before + parts[cut].iov_len < lead; ++cut) {
        before += parts[cut].iov_len;
      }
      cutLength = parts[cut].iov_len;
      parts[cut].iov_len = std::min(cutLength, lead - before);
      message.msg_iovlen = static_cast<decltype(message.msg_iovlen)>(cut + 1);
      lead = 0;
    }
    const ssize_t sent = ::sendmsg(fd_, &message, MSG_NOSIGNAL);
    if (cut < count) parts[cut].iov_len = cutLength;
    if (sent < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        // The descriptor does not block for a moment while the event loop
        // starts its wait (ReaderToken's watch): wait for room instead,
        // as long as the connection lives (its shutdown ends the wait).
        pollfd writable{fd_, POLLOUT, 0};
        if (::poll(&writable, 1, -1) < 0 && errno != EINTR) return false;
        continue;
      }
      return false;
    }
    // Past what went out: whole parts, then into the first one left.
    auto done = static_cast<std::size_t>(sent);
    while (count > 0 && done >= parts->iov_len) {
      done -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<std::uint8_t*>(parts->iov_base) + done;
      parts->iov_len -= done;
    }
  }
  return true;
}

long SocketChannel::TryWrite(const std::uint8_t* data, std::size_t size, asio::error_code& error) {
  const ssize_t sent = ::send(fd_, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
  if (sent >= 0) return static_cast<long>(sent);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
  error = LastError();
  return -1;
}

void SocketChannel::ShutDown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tarn::kelpa::wirro::socket::detail
