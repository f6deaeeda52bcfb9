// SPDX-License-Identifier: Apache-2.0
// The TLS handshake of both ends, on the connection's door loop
// (Runtime::DoorIo): each step runs until OpenSSL needs bytes or room, then
// waits for the socket without holding the thread.
#include <sys/socket.h>

#include <cstring>
#include <stdexcept>

#include "Runtime.h"
#include "Tls.h"
#include "Wire.h"
#include "observe/Report.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/TlsHandshake.cpp";
constexpr const char* kFunction = "tarn::kelpa::wirro::socket::Listener::Handshake";

// The first bytes waiting on `fd`, left there: enough to tell a plain
// hello (its length, then "WIRO") from a TLS record. Their count, 0 when the
// peer is gone.
struct FirstBytes {
  std::uint8_t bytes[8];
  ssize_t count;
  bool PlainHello() const {
    return count == sizeof bytes && std::memcmp(bytes + 4, "WIRO", 4) == 0;
  }
};
FirstBytes Peek(int fd) {
  FirstBytes first{};
  first.count = ::recv(fd, first.bytes, sizeof first.bytes, MSG_PEEK | MSG_DONTWAIT);
  return first;
}

// Steps `session` over `socket` until the handshake is done or failed, then
// calls `done` with how it ended. `finished` stops it early (the time ran
// out and the socket is closed). With `watchPlain` (the session's reads
// held), the first bytes the peer sends are looked at before TLS reads
// them.
void Step(Socket& socket, const std::shared_ptr<TlsSession>& session,
          const std::shared_ptr<bool>& finished,
          const std::function<void(const HandshakeEnd&)>& done, bool watchPlain) {
  if (*finished) return;
  const TlsSession::Step step = session->Handshake();
  switch (step.need) {
    case TlsSession::Need::kNothing:
      done({});
      return;
    case TlsSession::Need::kEnd:
      done({"the peer closed the connection during the TLS handshake"});
      return;
    case TlsSession::Need::kFailed:
      done({session->Failure()});
      return;
    case TlsSession::Need::kBytes:
    case TlsSession::Need::kRoom:
      break;
  }
  const bool reading = step.need == TlsSession::Need::kBytes;
  socket.async_wait(
      reading ? Socket::wait_read : Socket::wait_write,
      [&socket, session, finished, done, watchPlain, reading](const asio::error_code& error) {
        if (*finished) return;
        if (error) {
          done({"the TLS handshake failed: " + error.message()});
          return;
        }
        if (watchPlain && reading) {
          if (Peek(socket.native_handle()).PlainHello()) {
            done({{}, true});
            return;
          }
          session->ReleaseReads();
        }
        Step(socket, session, finished, done, watchPlain && !reading);
      });
}

// An accepted socket during its handshake.
struct Accepting {
  Accepting(Socket accepted, std::shared_ptr<TlsSession> tls)
      : socket(std::move(accepted)), timer(socket.get_executor()), session(std::move(tls)) {}
  Socket socket;
  asio::steady_timer timer;
  std::shared_ptr<TlsSession> session;
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);
  std::vector<std::uint8_t> bytes;
};

// Every report here is of what a client can make happen at will, each
// time with a connection of its own: within the limits on such reports.
// A refused client is no fault of this end: a warning.
void Report(int line, const std::string& text) {
  wirro::detail::ReportFromPeer(wirro::detail::Severity::Warning, kSourceFile, line, kFunction,
                                wirro::detail::kTransportFault, text);
}

// A refused handshake's alert is read by the client after the client's
// hello has gone out (with TLS 1.3 its side of the handshake is done
// first): closing on the bytes that follow the alert unread would reset the
// connection, and a client could find its hello refused by the reset
// rather than read the alert. The socket is closed once the client closes,
// or after kLinger.
constexpr auto kLinger = std::chrono::seconds(1);

void Drain(const std::shared_ptr<Accepting>& state) {
  state->socket.async_read_some(asio::buffer(state->bytes),
                                [state](const asio::error_code& error, std::size_t) {
                                  if (!error) {
                                    Drain(state);
                                    return;
                                  }
                                  asio::error_code ignored;
                                  state->timer.cancel();
                                  state->socket.close(ignored);
                                });
}

void Linger(const std::shared_ptr<Accepting>& state) {
  *state->finished = true;
  asio::error_code ignored;
  state->socket.shutdown(asio::socket_base::shutdown_send, ignored);
  state->bytes.resize(1024);
  state->timer.expires_after(kLinger);
  state->timer.async_wait([state](const asio::error_code& error) {
    if (error == asio::error::operation_aborted) return;
    asio::error_code closing;
    state->socket.close(closing);
  });
  Drain(state);
}

// A client of this protocol that does not speak TLS gets a plain refusal
// that says why, once its hello has been read (closing on unread bytes
// would reset the connection, and the answer with it).
void RefusePlainHello(const std::shared_ptr<Accepting>& state, std::size_t helloSize,
                      const std::string& where, const std::function<void()>& end) {
  state->bytes.resize(helloSize);
  asio::async_read(state->socket, asio::buffer(state->bytes),
                   [state, where, end](const asio::error_code& error, std::size_t) {
                     if (*state->finished) return;
                     if (error) {
                       end();
                       return;
                     }
                     wire::ServerHello answer;
                     answer.reason = "this endpoint speaks TLS: connect with " + where;
                     state->bytes = wire::EncodeServerHello(answer);
                     asio::async_write(
                         state->socket, asio::buffer(state->bytes),
                         [state, end](const asio::error_code&, std::size_t) { end(); });
                   });
}

}  // namespace

void HandshakeAccepted(Socket socket, std::shared_ptr<TlsContext> context,
                       std::chrono::milliseconds deadline, const std::string& where,
                       std::function<void(Socket, std::shared_ptr<TlsSession>)> accepted) {
  std::shared_ptr<TlsSession> session;
  try {
    session = std::make_shared<TlsSession>(std::move(context), socket.native_handle());
  } catch (const std::runtime_error& error) {
    Report(__LINE__, "Dropped a client on " + where + ": " + error.what());
    return;
  }
  auto state = std::make_shared<Accepting>(std::move(socket), std::move(session));
  auto end = [state] {
    *state->finished = true;
    state->timer.cancel();
    asio::error_code ignored;
    state->socket.close(ignored);
  };
  state->timer.expires_after(deadline);
  state->timer.async_wait([state, end, where, deadline](const asio::error_code& error) {
    if (error || *state->finished) return;
    // Nothing sent at all: a liveness probe or a port scan, let go quietly.
    if (state->session->Started()) {
      Report(__LINE__, "Refused a client on " + where + ": TLS handshake failed: not finished " +
                           "within " + std::to_string(deadline.count()) + " ms");
    }
    end();
  });
  auto handshake = [state, where, accepted = std::move(accepted)] {
    Step(
        state->socket, state->session, state->finished,
        [state, where, accepted](const HandshakeEnd& end) {
          if (!end.failure.empty()) {
            Report(__LINE__,
                   "Refused a client on " + where + ": TLS handshake failed: " + end.failure);
            Linger(state);
            return;
          }
          *state->finished = true;
          state->timer.cancel();
          accepted(std::move(state->socket), state->session);
        },
        false);
  };
  // The first bytes tell a TLS client from a plain one, which is told so.
  state->socket.async_wait(
      Socket::wait_read, [state, end, where, handshake](const asio::error_code& error) {
        if (error || *state->finished) return;
        const FirstBytes first = Peek(state->socket.native_handle());
        if (first.count <= 0) {
          end();  // gone before it said anything
          return;
        }
        if (LooksLikeTls(first.bytes, static_cast<std::size_t>(first.count))) {
          handshake();
          return;
        }
        const bool plainHello = first.PlainHello();
        Report(__LINE__, "Refused a client on " + where +
                             ": TLS handshake failed: the peer does not speak TLS" +
                             (plainHello ? " (a plain hello: a tcp: client)" : ""));
        std::string problem;
        std::optional<std::size_t> length =
            wire::ParseHelloLength({first.bytes, wire::kHelloPrefixSize}, problem);
        if (plainHello && length) {
          RefusePlainHello(state, wire::kHelloPrefixSize + *length, where, end);
        } else {
          end();
        }
      });
}

void HandshakeConnected(Socket& socket, const std::shared_ptr<TlsSession>& session,
                        std::function<void(const HandshakeEnd&)> done) {
  // The caller's timer bounds it and closes the socket, which ends a wait.
  // A server with no place for this client answers without TLS, at once:
  // its first bytes are looked at before TLS reads any.
  session->HoldReads();
  Step(socket, session, std::make_shared<bool>(false), done, true);
}

}  // namespace tarn::kelpa::wirro::socket::detail
