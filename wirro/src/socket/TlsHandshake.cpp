// The TLS handshake of both ends, on the event loop thread: each step runs
// until OpenSSL needs bytes or room, then waits for the socket without
// holding the thread.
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

// Steps `session` over `socket` until the handshake is done or failed, then
// calls `done` with an empty text or which check failed. `finished` stops
// it early (the time ran out and the socket is closed).
void Step(Socket& socket, const std::shared_ptr<TlsSession>& session,
          const std::shared_ptr<bool>& finished,
          const std::function<void(const std::string&)>& done) {
  if (*finished) return;
  const TlsSession::Step step = session->Handshake();
  switch (step.need) {
    case TlsSession::Need::kNothing:
      done({});
      return;
    case TlsSession::Need::kEnd:
      done("the peer closed the connection during the TLS handshake");
      return;
    case TlsSession::Need::kFailed:
      done(session->Failure());
      return;
    case TlsSession::Need::kBytes:
    case TlsSession::Need::kRoom:
      break;
  }
  socket.async_wait(step.need == TlsSession::Need::kBytes ? Socket::wait_read : Socket::wait_write,
                    [&socket, session, finished, done](const asio::error_code& error) {
                      if (*finished) return;
                      if (error) {
                        done("the TLS handshake failed: " + error.message());
                        return;
                      }
                      Step(socket, session, finished, done);
                    });
}

// An accepted socket during its handshake.
struct Accepting {
  Accepting(Socket accepted, std::shared_ptr<TlsSession> tls)
      : socket(std::move(accepted)), timer(Runtime::Get().HelloIo()), session(std::move(tls)) {}
  Socket socket;
  asio::steady_timer timer;
  std::shared_ptr<TlsSession> session;
  std::shared_ptr<bool> finished = std::make_shared<bool>(false);
  std::vector<std::uint8_t> bytes;
};

void Report(int line, const std::string& text) {
  wirro::detail::ReportFatal(kSourceFile, line, kFunction, wirro::detail::kTransportFault, text);
}

// A client this end refused: the server goes on, as it should.
void ReportRefused(int line, const std::string& text) {
  wirro::detail::Report(wirro::detail::Severity::Warning, kSourceFile, line, kFunction,
                        wirro::detail::kTransportFault, text);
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
                       std::chrono::milliseconds timeout, const std::string& where,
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
  state->timer.expires_after(timeout);
  state->timer.async_wait([state, end, where, timeout](const asio::error_code& error) {
    if (error || *state->finished) return;
    // Nothing sent at all: a liveness probe or a port scan, let go quietly.
    if (state->session->Started()) {
      ReportRefused(__LINE__, "Refused a client on " + where +
                                  ": TLS handshake failed: not finished " + "within " +
                                  std::to_string(timeout.count()) + " ms");
    }
    end();
  });
  auto handshake = [state, end, where, accepted = std::move(accepted)] {
    Step(state->socket, state->session, state->finished,
         [state, end, where, accepted](const std::string& failure) {
           if (!failure.empty()) {
             ReportRefused(__LINE__,
                           "Refused a client on " + where + ": TLS handshake failed: " + failure);
             end();
             return;
           }
           *state->finished = true;
           state->timer.cancel();
           accepted(std::move(state->socket), state->session);
         });
  };
  // The first bytes tell a TLS client from a plain one, which is told so.
  state->socket.async_wait(
      Socket::wait_read, [state, end, where, handshake](const asio::error_code& error) {
        if (error || *state->finished) return;
        std::uint8_t first[8];
        const ssize_t count =
            ::recv(state->socket.native_handle(), first, sizeof first, MSG_PEEK | MSG_DONTWAIT);
        if (count <= 0) {
          end();  // gone before it said anything
          return;
        }
        if (LooksLikeTls(first, static_cast<std::size_t>(count))) {
          handshake();
          return;
        }
        const bool plainHello = count == sizeof first && std::memcmp(first + 4, "WIRO", 4) == 0;
        ReportRefused(__LINE__, "Refused a client on " + where +
                                    ": TLS handshake failed: the peer does not speak TLS" +
                                    (plainHello ? " (a plain hello: a tcp: client)" : ""));
        std::string problem;
        std::optional<std::size_t> length =
            wire::ParseHelloLength({first, wire::kHelloPrefixSize}, problem);
        if (plainHello && length) {
          RefusePlainHello(state, wire::kHelloPrefixSize + *length, where, end);
        } else {
          end();
        }
      });
}

void HandshakeConnected(Socket& socket, const std::shared_ptr<TlsSession>& session,
                        std::function<void(const std::string& failure)> done) {
  // The caller's timer bounds it and closes the socket, which ends a wait.
  Step(socket, session, std::make_shared<bool>(false), done);
}

}  // namespace tarn::kelpa::wirro::socket::detail
