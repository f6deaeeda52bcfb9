// SPDX-License-Identifier: Apache-2.0
#include "SocketWatch.h"

#include <fcntl.h>

#include "SocketChannel.h"

namespace tarn::kelpa::wirro::socket::detail {

bool SocketWatch::Open(int fd) {
  const int watched = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (watched < 0) return false;
  waiter_ = std::make_unique<asio::posix::stream_descriptor>(io_, watched);
  // Asio waits only on descriptors it takes for non-blocking, and would make
  // this one so, and with it the socket, whose flags it shares. It is told
  // so instead, and the socket made to block again at once: no thread reads
  // it meanwhile, and a writer that meets the moment waits for room
  // (SocketChannel::WriteAll).
  asio::error_code error;
  waiter_->native_non_blocking(true, error);
  SetBlocking(fd, true);
  return true;
}

void SocketWatch::Cancel() {
  asio::error_code unused;
  if (waiter_) waiter_->cancel(unused);
}

}  // namespace tarn::kelpa::wirro::socket::detail
