// SPDX-License-Identifier: Apache-2.0
// The byte channel of a TLS connection (tls: endpoints), after the hellos:
// the same descriptor as a plain socket, every byte through the session.
#pragma once

#include <memory>
#include <vector>

#include "ByteChannel.h"
#include "SocketChannel.h"
#include "Tls.h"

namespace tarn::kelpa::wirro::socket::detail {

class TlsChannel final : public ByteChannel {
 public:
  // Takes the descriptor out of Asio's hands, as SocketChannel does;
  // `session` runs over that descriptor.
  TlsChannel(Socket& socket, std::shared_ptr<TlsSession> session);

  asio::error_code Open(bool tcp) override { return socket_.Open(tcp); }
  // From now on a write that finds no room fails instead of waiting.
  bool MakeNonBlocking() override;

  // With `wait`, waits on the descriptor only when the session holds no
  // bytes: what it decrypted already is returned first.
  std::size_t ReadSome(std::uint8_t* buffer, std::size_t size, bool wait,
                       asio::error_code& error) override;
  // Small parts go out together, a record at a time, not a record each.
  bool WriteAll(iovec* parts, std::size_t count) override;
  long TryWrite(const std::uint8_t* data, std::size_t size, asio::error_code& error) override;
  void ShutDown() override { socket_.ShutDown(); }
  int Descriptor() const override { return socket_.Descriptor(); }
  // Bytes in the session that no readiness of the descriptor announces.
  bool HasBuffered() override { return session_->HasBuffered(); }

 private:
  // Waits until the descriptor is readable (`bytes`) or writable.
  bool WaitFor(bool bytes);
  bool WriteOut(const std::uint8_t* data, std::size_t size);

  SocketChannel socket_;
  const std::shared_ptr<TlsSession> session_;
  std::atomic<bool> noWait_{false};
  // Only the one writer at a time (FrameWriter) uses it.
  std::vector<std::uint8_t> staging_;
};

}  // namespace tarn::kelpa::wirro::socket::detail
