// SPDX-License-Identifier: Apache-2.0
#include "TlsChannel.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tarn::kelpa::wirro::socket::detail {
namespace {

// The most plaintext in one record.
constexpr std::size_t kRecord = 16 * 1024;

}  // namespace

TlsChannel::TlsChannel(Socket& socket, std::shared_ptr<TlsSession> session)
    : socket_(socket), session_(std::move(session)) {
  // WriteAll never gathers more than kRecord bytes, so staging_ does not reallocate after this.
  staging_.reserve(kRecord);
}

// Only sets a flag that WriteOut checks before it would wait; the descriptor's own mode is not
// changed here, and ReadSome still follows its `wait` argument.
bool TlsChannel::MakeNonBlocking() {
  noWait_ = true;
  return Descriptor() >= 0;
}

// Lasts as long as the connection does: its shutdown (its end, the
// heartbeat's silence, the process's end) ends the wait, as for a plain
// socket (SocketChannel).
bool TlsChannel::WaitFor(bool bytes) {
  pollfd ready{Descriptor(), static_cast<short>(bytes ? POLLIN : POLLOUT), 0};
  // An interrupted poll counts as ready: the callers loop, so the session is stepped again and
  // asks for another wait if it still needs one.
  return ::poll(&ready, 1, -1) >= 0 || errno == EINTR;
}

std::size_t TlsChannel::ReadSome(std::uint8_t* buffer, std::size_t size, bool wait,
                                 asio::error_code& error) {
  for (;;) {
    const TlsSession::Step step = session_->Read(buffer, size);
    switch (step.need) {
      case TlsSession::Need::kNothing:
        return step.count;
      case TlsSession::Need::kEnd:
        error = asio::error::eof;
        return 0;
      case TlsSession::Need::kFailed:
        error = asio::error::connection_aborted;
        return 0;
      case TlsSession::Need::kBytes:
      case TlsSession::Need::kRoom:
        break;
    }
    if (!wait) {
      error = asio::error::would_block;
      return 0;
    }
    // The wait follows what the session asked for, not the direction of the call: a TLS read can
    // need room to write first.
    if (!WaitFor(step.need == TlsSession::Need::kBytes)) {
      error = asio::error_code(errno, asio::system_category());
      return 0;
    }
  }
}

bool TlsChannel::WriteOut(const std::uint8_t* data, std::size_t size) {
  // Then what the session kept of the last records: all of it is out
  // before the write is done.
  for (bool flushing = false;;) {
    // Flushing starts once all of `data` is taken, and at once for an empty write.
    if (size == 0 && !flushing) flushing = true;
    const TlsSession::Step step = flushing ? session_->Flush() : session_->Write(data, size);
    if (step.need == TlsSession::Need::kNothing) {
      if (flushing) return true;
      data += step.count;
      size -= step.count;
      continue;
    }
    if (step.need != TlsSession::Need::kBytes && step.need != TlsSession::Need::kRoom) return false;
    // Nothing was taken in this step, so after the wait the same `data` and `size` are offered
    // again.
    if (noWait_ || !WaitFor(step.need == TlsSession::Need::kBytes)) return false;
  }
}

// Parts of 100, 200 and 20000 bytes make two writes: 300 bytes copied through staging_, then the
// 20000 straight from the caller's memory. Lengths in `parts` are zeroed along the way, so the
// array cannot be reused afterwards.
bool TlsChannel::WriteAll(iovec* parts, std::size_t count) {
  for (std::size_t i = 0; i < count;) {
    const auto* data = static_cast<const std::uint8_t*>(parts[i].iov_base);
    if (parts[i].iov_len >= kRecord) {
      if (!WriteOut(data, parts[i].iov_len)) return false;
      parts[i].iov_len = 0;
      ++i;
      continue;
    }
    staging_.clear();
    // The first part always fits the empty staging_, so each pass advances `i`.
    while (i < count && parts[i].iov_len < kRecord &&
           staging_.size() + parts[i].iov_len <= kRecord) {
      const auto* part = static_cast<const std::uint8_t*>(parts[i].iov_base);
      staging_.insert(staging_.end(), part, part + parts[i].iov_len);
      parts[i].iov_len = 0;
      ++i;
    }
    if (!WriteOut(staging_.data(), staging_.size())) return false;
  }
  return true;
}

// Returns the bytes taken, 0 when the session would have to wait, -1 on failure. It does not
// flush, so bytes counted here may still be held by the session.
long TlsChannel::TryWrite(const std::uint8_t* data, std::size_t size, asio::error_code& error) {
  const TlsSession::Step step = session_->Write(data, size);
  if (step.need == TlsSession::Need::kNothing) return static_cast<long>(step.count);
  if (step.need == TlsSession::Need::kBytes || step.need == TlsSession::Need::kRoom) return 0;
  error = asio::error::connection_aborted;
  return -1;
}

}  // namespace tarn::kelpa::wirro::socket::detail
