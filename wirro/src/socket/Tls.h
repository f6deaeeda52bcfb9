// SPDX-License-Identifier: Apache-2.0
// TLS for tls: endpoints: the credentials of one end (TlsContext), the
// TLS state of one connection (TlsSession), and the handshake, which runs on
// the connection's door loop (Runtime::DoorIo) without blocking it, before
// either hello.
//
// A session reads and writes the socket's descriptor itself, never waiting
// inside OpenSSL: whoever needs bytes or room waits on the descriptor
// outside the session's lock, so a thread blocked for bytes never keeps a
// writer out.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Asio.h"
#include "wirro/detail/Mutex.h"
#include "wirro/socket/Socket.h"

struct ssl_st;
struct ssl_ctx_st;

namespace tarn::kelpa::wirro::socket::detail {

// `configured` with every unset field taken from its environment variable,
// else its default. Throws EndpointError (kBadTlsSettings) for a variable
// that holds no valid value.
TlsSettings ResolveTls(const TlsSettings& configured);

// One end's credentials and checks, made when a listener opens or a client
// connects.
class TlsContext {
 public:
  // Throws EndpointError (kBadTlsSettings) saying which file or setting
  // cannot be used. A server needs a certificate chain and a key; a client
  // is given `host`, the host of its endpoint, for the name the server's
  // certificate must carry unless the settings name another.
  // A server's `door`: which of OpenSSL's library contexts kept for servers
  // it uses (any number; the kept ones are taken in turn). Every lookup of
  // OpenSSL 3 (a decoder for a client certificate's key, an algorithm)
  // takes read locks of its library context: handshakes on several threads
  // through one context spent half their CPU on them (bench/NOTES.md).
  static std::shared_ptr<TlsContext> ForServer(const TlsSettings& settings, std::size_t door = 0);
  static std::shared_ptr<TlsContext> ForClient(const TlsSettings& settings,
                                               const std::string& host);
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  bool IsServer() const { return server_; }
  // Client: the name checked in the server's certificate.
  const std::string& ServerName() const { return serverName_; }
  ssl_ctx_st* Native() const { return context_; }

 private:
  TlsContext(bool server, ssl_ctx_st* context, std::string serverName);
  // From settings already resolved (ResolveTls).
  static std::shared_ptr<TlsContext> Make(const TlsSettings& settings, bool server,
                                          std::string serverName, std::size_t door = 0);
  const bool server_;
  ssl_ctx_st* const context_;
  const std::string serverName_;
};

// What a session's writes to its descriptor need: the descriptor, and the
// records gathered for one send (TlsSession::Write).
struct TlsOutgoing {
  explicit TlsOutgoing(int descriptor) : fd(descriptor) {}
  const int fd;
  bool gathering = false;
  std::vector<std::uint8_t> pending;
  // How much of `pending` has gone out.
  std::size_t sent = 0;
};

class TlsSession {
 public:
  // What one step of the session needs before it can go on.
  enum class Need { kNothing, kBytes, kRoom, kEnd, kFailed };
  struct Step {
    std::size_t count = 0;
    Need need = Need::kNothing;
  };

  // A session over descriptor `fd` (not owned; the socket keeps it).
  // Throws std::runtime_error when OpenSSL cannot make one.
  TlsSession(std::shared_ptr<TlsContext> context, int fd);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  // One step each, never waiting; each takes the session's lock.
  Step Handshake();
  Step Read(std::uint8_t* buffer, std::size_t size);
  // The count is of `data` taken: encrypted, and sent or kept for the next
  // Write or Flush when the socket has no room for all of it now.
  Step Write(const std::uint8_t* data, std::size_t size);
  // Sends what a Write kept: kRoom while the socket cannot take all of it.
  Step Flush();
  // True when a Read would return something without the descriptor
  // becoming readable again: bytes decrypted and not yet read, whole
  // records read ahead, or the peer's end found after bytes.
  bool HasBuffered();
  int Descriptor() const { return outgoing_.fd; }
  // True once the peer's first handshake message has arrived.
  bool Started();
  // Client, before its handshake: the handshake goes on without reading
  // the socket, until ReleaseReads, so that the server's first bytes can be
  // looked at before TLS takes them (a plain refusal, say). Its steps need
  // bytes meanwhile.
  void HoldReads();
  void ReleaseReads();

  // After kFailed: which check failed, in words (never key material).
  std::string Failure() const;

  // The reads and writes of the hello, on the event loop thread: the whole
  // buffer, then `done` with no error; else eof, or an error of the SSL
  // category (Failure() says what).
  using Done = std::function<void(const asio::error_code&, std::size_t)>;
  void AsyncRead(Socket& socket, asio::mutable_buffer buffer, Done done);
  void AsyncWrite(Socket& socket, asio::const_buffer buffer, Done done);

 private:
  Step Finish(int result, std::size_t count) WIRRO_REQUIRES(mutex_);
  // Steps `transfer` (a read or a write of the session) over `size` bytes
  // until all are done or it stops (`stopped`: what stopped it); a stop
  // after some bytes that is not the socket's want of bytes or room is
  // kept in `deferred`, the next step's answer.
  template <class Transfer>
  Step Repeat(std::size_t size, std::optional<Step>& deferred, Need& stopped, Transfer transfer)
      WIRRO_REQUIRES(mutex_);
  Step SendGathered() WIRRO_REQUIRES(mutex_);

  // A write this large gathers its records, up to kGather of it in one
  // send.
  static constexpr std::size_t kGatherFrom = 32 * 1024;
  static constexpr std::size_t kGather = 64 * 1024;
  void Continue(Socket& socket, bool reading, std::uint8_t* data, std::size_t size,
                std::size_t done, Done callback);

  const std::shared_ptr<TlsContext> context_;
  mutable wirro::detail::Mutex mutex_;
  ssl_st* ssl_ WIRRO_GUARDED_BY(mutex_);
  // Guarded by mutex_ too, which the analysis cannot follow: the socket's
  // BIO callbacks reach it from inside the SSL calls made under the lock.
  // Its descriptor never changes.
  TlsOutgoing outgoing_;
  std::string failure_ WIRRO_GUARDED_BY(mutex_);
  // What stopped a read or a write after some bytes (the peer's end, a
  // failure): the next read's or write's answer.
  std::optional<Step> deferredRead_ WIRRO_GUARDED_BY(mutex_);
  std::optional<Step> deferredWrite_ WIRRO_GUARDED_BY(mutex_);
  // The last read found no whole record left to read.
  bool drained_ WIRRO_GUARDED_BY(mutex_) = false;
};

// Server: the handshake of an accepted `socket`, bounded by `deadline`, on
// the socket's loop; then `accepted` with the socket and its session. A
// failed handshake is reported (which check failed, on `where`, within the
// limits on what a peer can cause), and the socket closed once the client
// has read the alert; a client that sent nothing before the time ran out is
// let go quietly.
void HandshakeAccepted(Socket socket, std::shared_ptr<TlsContext> context,
                       std::chrono::milliseconds deadline, const std::string& where,
                       std::function<void(Socket, std::shared_ptr<TlsSession>)> accepted);

// How a handshake ended: done (an empty failure), failed (which check), or,
// on the client, not begun by the server: its first bytes are a plain
// hello, its refusal of a client it has no place for (or a plain server's).
struct HandshakeEnd {
  std::string failure;
  bool plainAnswer = false;
};

// Client: the handshake over the connected `socket`, within the caller's own
// deadline; then `done`.
void HandshakeConnected(Socket& socket, const std::shared_ptr<TlsSession>& session,
                        std::function<void(const HandshakeEnd&)> done);

// The hellos' reads and writes: through `tls` when given, else on the socket.
template <class Handler>
void HelloRead(Socket& socket, TlsSession* tls, asio::mutable_buffer buffer, Handler handler) {
  if (tls == nullptr) {
    asio::async_read(socket, buffer, std::move(handler));
  } else {
    tls->AsyncRead(socket, buffer, std::move(handler));
  }
}
template <class Handler>
void HelloWrite(Socket& socket, TlsSession* tls, asio::const_buffer buffer, Handler handler) {
  if (tls == nullptr) {
    asio::async_write(socket, buffer, std::move(handler));
  } else {
    tls->AsyncWrite(socket, buffer, std::move(handler));
  }
}

// True when `error` came from TLS (a check failed after the handshake, as
// when a TLS 1.3 server refuses the client's certificate).
bool IsTlsError(const asio::error_code& error);

// True when the first bytes of a hello are those of a TLS record: a peer
// speaking TLS to a plain endpoint.
bool LooksLikeTls(const std::uint8_t* bytes, std::size_t size);

}  // namespace tarn::kelpa::wirro::socket::detail
