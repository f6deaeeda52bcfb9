// SPDX-License-Identifier: Apache-2.0
// The event loop's wait for a connection's socket to become readable (the
// watch of ReaderToken), on a second descriptor of the socket made for one
// wait and closed when it ends: Asio watches the socket only while the loop
// waits for it, and the descriptor the readers block on stays blocking.
//
// Used only on the event loop thread, which starts at most one wait at a
// time (ReaderToken::BeginWatch).
#pragma once

#include <memory>
#include <utility>

#include "Asio.h"

namespace tarn::kelpa::wirro::socket::detail {

class SocketWatch {
 public:
  explicit SocketWatch(asio::io_context& io) : io_(io) {}

  // Waits for `fd` to become readable, then calls `readable` (with an
  // error_code). False when no second descriptor could be made (out of
  // descriptors). Called with the connection's scheduling lock held and
  // the reader token free: no thread reads the socket meanwhile.
  template <class Readable>
  bool Start(int fd, Readable&& readable) {
    if (!Open(fd)) return false;
    waiter_->async_wait(asio::posix::stream_descriptor::wait_read,
                        std::forward<Readable>(readable));
    return true;
  }
  // The wait ended: its descriptor is closed.
  void Ended() { waiter_.reset(); }
  // Ends a wait under way (its callback gets an error).
  void Cancel();

 private:
  // Makes the second descriptor of `fd`, for Asio to wait on.
  bool Open(int fd);

  asio::io_context& io_;
  std::unique_ptr<asio::posix::stream_descriptor> waiter_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
