// Reaching a server and the client's side of the hello. The steps run on
// the hello loop's thread (Runtime::HelloIo), bounded by one timer, however
// busy the connections already made keep the event loop; the caller waits
// for their outcome.
#include "Connect.h"

#include <array>
#include <chrono>
#include <future>
#include <stdexcept>

#include "Tls.h"
#include "observe/Report.h"
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/Connect.cpp";
constexpr const char* kFunction = "tarn::kelpa::wirro::socket::ConnectTo";

struct Outcome {
  std::optional<Socket> socket;
  std::shared_ptr<TlsSession> tls;
  wire::ServerHello answer;
  std::string error;
  FailureReason reason = FailureReason::kOther;
  // The error is the server's doing (a refusal, a malformed answer): it is
  // reported, not only raised.
  bool report = false;
};

bool NobodyListens(const asio::error_code& error) {
  return error == asio::error::connection_refused || error == asio::error::not_found ||
         error.value() == ENOENT;
}

std::string Describe(const asio::error_code& error) {
  if (NobodyListens(error)) return "nobody listens (" + error.message() + ")";
  return error.message();
}

FailureReason ReasonOf(const asio::error_code& error) {
  if (NobodyListens(error)) return FailureReason::kNobodyListens;
  if (error == asio::error::access_denied || error.value() == ENOTDIR) {
    return FailureReason::kUnusableSocketPath;
  }
  if (error == asio::error::timed_out) return FailureReason::kTimedOut;
  return FailureReason::kOther;
}

class OutgoingHello : public std::enable_shared_from_this<OutgoingHello> {
 public:
  OutgoingHello(std::vector<GenericEndpoint> targets, std::vector<std::uint8_t> hello,
                std::chrono::milliseconds timeout, std::shared_ptr<TlsContext> tls)
      : tlsContext_(std::move(tls)),
        socket_(Runtime::Get().HelloIo()),
        timer_(Runtime::Get().HelloIo()),
        targets_(std::move(targets)),
        hello_(std::move(hello)),
        timeout_(timeout) {}

  std::future<Outcome> Start() {
    std::future<Outcome> outcome = promise_.get_future();
    asio::post(Runtime::Get().HelloIo(), [self = shared_from_this()] {
      self->timer_.expires_after(self->timeout_);
      self->timer_.async_wait([self](const asio::error_code& error) {
        if (!error) {
          self->Fail("no answer within " + std::to_string(self->timeout_.count()) + " ms", false,
                     FailureReason::kTimedOut);
        }
      });
      self->ConnectNext();
    });
    return outcome;
  }

 private:
  void ConnectNext() {
    if (finished_) return;
    if (next_ >= targets_.size()) {
      if (lastError_.empty()) {
        Fail("no address to connect to", false, FailureReason::kBadEndpoint);
      } else {
        Fail(lastError_, false, lastReason_);
      }
      return;
    }
    asio::error_code ignored;
    socket_.close(ignored);
    // Opened here, not by the connect, for the retransmission bound: lost
    // SYNs are tried again within a second.
    socket_.open(targets_[next_].protocol(), ignored);
    if (targets_[next_].protocol().family() != AF_UNIX)
      LimitRetransmitWait(socket_.native_handle());
    socket_.async_connect(targets_[next_++],
                          [self = shared_from_this()](const asio::error_code& error) {
                            if (self->finished_) return;
                            if (error) {
                              self->lastError_ = Describe(error);
                              self->lastReason_ = ReasonOf(error);
                              self->ConnectNext();
                              return;
                            }
                            if (self->tlsContext_) {
                              self->Handshake();
                            } else {
                              self->SendHello();
                            }
                          });
  }

  void Handshake() {
    try {
      tls_ = std::make_shared<TlsSession>(tlsContext_, socket_.native_handle());
    } catch (const std::runtime_error& error) {
      Fail(error.what(), false);
      return;
    }
    HandshakeConnected(socket_, tls_, [self = shared_from_this()](const std::string& failure) {
      if (self->finished_) return;
      if (!failure.empty()) {
        self->Fail("TLS handshake failed: " + failure, true, FailureReason::kHandshakeFailed);
      } else {
        self->SendHello();
      }
    });
  }

  void SendHello() {
    HelloWrite(socket_, tls_.get(), asio::buffer(hello_),
               [self = shared_from_this()](const asio::error_code& failure, std::size_t) {
                 if (self->EndedReading(failure, "sending the hello failed: ")) return;
                 self->ReadPrefix();
               });
  }

  // After a read of the server's answer: true when the attempt is over,
  // ended before or by a failed read.
  bool EndedReading(const asio::error_code& error, const char* writing = nullptr) {
    if (finished_) return true;
    if (!error) return false;
    if (IsTlsError(error)) {
      // TLS 1.3: the server checks this client's certificate after the
      // client's side of the handshake is done.
      Fail("TLS handshake failed: " + tls_->Failure(), true, FailureReason::kHandshakeFailed);
    } else if (writing != nullptr) {
      Fail(writing + error.message(), false);
    } else {
      Fail("the server closed the connection during the hello (" + error.message() + ")", false);
    }
    return true;
  }
  void Malformed(const std::string& problem) {
    if (!tls_ && LooksLikeTls(prefix_.data(), prefix_.size())) {
      Fail("TLS handshake failed: the server speaks TLS: connect with tls:", true,
           FailureReason::kHandshakeFailed);
      return;
    }
    Fail("malformed answer from the server: " + problem, true);
  }

  void ReadPrefix() {
    HelloRead(socket_, tls_.get(), asio::buffer(prefix_),
              [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                if (self->EndedReading(error)) return;
                std::string problem;
                std::optional<std::size_t> length = wire::ParseHelloLength(self->prefix_, problem);
                if (!length) {
                  self->Malformed(problem);
                  return;
                }
                self->body_.resize(*length);
                self->ReadBody();
              });
  }

  void ReadBody() {
    HelloRead(socket_, tls_.get(), asio::buffer(body_),
              [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                if (self->EndedReading(error)) return;
                std::string problem;
                std::optional<wire::ServerHello> answer =
                    wire::ParseServerHello(self->body_, problem);
                if (!answer) {
                  self->Malformed(problem);
                  return;
                }
                self->finished_ = true;
                self->timer_.cancel();
                Outcome outcome;
                outcome.answer = std::move(*answer);
                outcome.socket.emplace(std::move(self->socket_));
                outcome.tls = std::move(self->tls_);
                self->promise_.set_value(std::move(outcome));
              });
  }

  void Fail(const std::string& why, bool report, FailureReason reason = FailureReason::kOther) {
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    Outcome outcome;
    outcome.error = why;
    outcome.reason = reason;
    outcome.report = report;
    promise_.set_value(std::move(outcome));
  }

  const std::shared_ptr<TlsContext> tlsContext_;
  std::shared_ptr<TlsSession> tls_;
  Socket socket_;
  asio::steady_timer timer_;
  const std::vector<GenericEndpoint> targets_;
  const std::vector<std::uint8_t> hello_;
  const std::chrono::milliseconds timeout_;
  std::size_t next_ = 0;
  std::string lastError_;
  FailureReason lastReason_ = FailureReason::kOther;
  std::array<std::uint8_t, wire::kHelloPrefixSize> prefix_{};
  std::vector<std::uint8_t> body_;
  std::promise<Outcome> promise_;
  bool finished_ = false;
};

std::vector<GenericEndpoint> Targets(const Endpoint& endpoint) {
  if (endpoint.kind == Endpoint::Kind::kUnix) {
    return {GenericEndpoint(asio::local::stream_protocol::endpoint(endpoint.path))};
  }
  const std::string host = endpoint.host.empty() ? "127.0.0.1" : endpoint.host;
  asio::ip::tcp::resolver resolver(Runtime::Get().Io());
  asio::error_code error;
  auto results = resolver.resolve(host, std::to_string(endpoint.port), error);
  if (error) {
    throw EndpointError(FailureReason::kBadEndpoint,
                        "cannot resolve " + host + ": " + error.message());
  }
  std::vector<GenericEndpoint> targets;
  for (const auto& entry : results) targets.emplace_back(entry.endpoint());
  return targets;
}

}  // namespace

std::shared_ptr<SocketConnection> ConnectTo(const Endpoint& endpoint, const std::string& service,
                                            const std::vector<std::string>& modules,
                                            const Settings& settings) {
  const std::string where = endpoint.ToString();
  const std::string failure = "cannot connect to service " + service + " at " + where + ": ";
  auto fail = [&](FailureReason reason, const std::string& why, bool report = false,
                  const std::string& serverReason = {}) -> ConnectError {
    // A server that refuses or answers wrongly does so again at each try:
    // within the limits on what a peer can cause.
    if (report) {
      wirro::detail::ReportFromPeer(kSourceFile, __LINE__, kFunction,
                                    wirro::detail::kTransportFault, failure + why);
    }
    return ConnectError(reason, failure + why, serverReason);
  };
  if (Runtime::Get().ShuttingDown()) throw fail(FailureReason::kOther, "the process is ending");
  if (endpoint.kind == Endpoint::Kind::kNone) {
    throw fail(FailureReason::kBadEndpoint, "not an endpoint");
  }
  if (endpoint.kind != Endpoint::Kind::kUnix && endpoint.port == 0) {
    throw fail(FailureReason::kBadEndpoint, "port 0 names no server");
  }
  std::vector<std::uint8_t> hello;
  std::vector<GenericEndpoint> targets;
  try {
    hello = wire::EncodeClientHello({service, modules});
  } catch (const std::invalid_argument& error) {
    throw fail(FailureReason::kOther, error.what());
  }
  try {
    targets = Targets(endpoint);
  } catch (const EndpointError& error) {
    // Unprefixed, as it always was.
    throw ConnectError(error.Reason(), error.what());
  }

  std::shared_ptr<TlsContext> tls;
  try {
    if (endpoint.kind == Endpoint::Kind::kTls)
      tls = TlsContext::ForClient(settings.tls, endpoint.host);
  } catch (const EndpointError& error) {
    throw fail(error.Reason(), error.what());
  }
  auto attempt = std::make_shared<OutgoingHello>(std::move(targets), std::move(hello),
                                                 settings.connectTimeout, std::move(tls));
  std::future<Outcome> pending = attempt->Start();
  // The timer of the attempt ends it first; this bound only guards against
  // an event loop that no longer runs.
  if (pending.wait_for(settings.connectTimeout + std::chrono::seconds(5)) !=
      std::future_status::ready) {
    throw fail(FailureReason::kOther, "the transport's event loop does not run");
  }
  Outcome outcome = pending.get();
  if (!outcome.error.empty()) throw fail(outcome.reason, outcome.error, outcome.report);
  const wire::ServerHello& answer = outcome.answer;
  if (!answer.accepted) {
    throw fail(
        FailureReason::kRefused,
        "refused by the server: " + (answer.reason.empty() ? "no reason given" : answer.reason),
        true, answer.reason);
  }
  if (answer.moduleIds.size() != modules.size()) {
    throw fail(FailureReason::kOther,
               "malformed answer from the server: " + std::to_string(answer.moduleIds.size()) +
                   " module ids for " + std::to_string(modules.size()) + " modules",
               true);
  }

  SocketConnection::Options options;
  options.isServer = false;
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::uint8_t id = answer.moduleIds[i];
    if (id == 0xFF) {
      throw fail(FailureReason::kOther, "malformed answer from the server: module id 0xFF", true);
    }
    options.moduleIds[modules[i]] = id;
    if (options.modules.size() <= id) options.modules.resize(id + 1u);
    options.modules[id] = modules[i];
  }
  options.peerChecksum = answer.checksum;
  options.tcp = endpoint.kind != Endpoint::Kind::kUnix;
  options.tls = std::move(outcome.tls);
  options.description = service + " client end to " + where;
  options.settings = settings;
  options.reports = std::make_shared<wirro::detail::ConnectionReports>(options.description);
  std::shared_ptr<SocketConnection> connection =
      SocketConnection::Make(std::move(*outcome.socket), std::move(options));
  if (!connection->Start()) throw fail(FailureReason::kOther, "the connection ended at once");
  return connection;
}

}  // namespace tarn::kelpa::wirro::socket::detail
