// SPDX-License-Identifier: Apache-2.0
// Both sides of the hello: the rules each side applies, and the exchanges
// that read and write the hellos over a socket.
#include "Hello.h"

#include <algorithm>
#include <array>
#include <stdexcept>

#include "Listener.h"
#include "PeerCheck.h"
#include "Runtime.h"
#include "SocketChannel.h"
#include "SocketConnection.h"
#include "Tls.h"
#include "observe/Report.h"
#include "wirro/Transport.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

// Client and server exchange one hello and one answer through asio callbacks: a prefix of fixed
// size gives the length of the body, the body is parsed, and a rule function judges it. On the
// server an accepted client becomes a SocketConnection, set up through Runtime::SetUp, and a
// refused one is sent the reason. On the client the outcome, good or bad, reaches the caller
// through a future. Pending callbacks keep each exchange object alive, and finished_ stops late
// ones from acting on an exchange already decided.
constexpr const char* kSourceFile = "wirro/src/socket/Hello.cpp";
constexpr const char* kHelloFunction = "tarn::kelpa::wirro::socket::Listener::Hello";

// What a client can make happen at will, within the limits on such reports
// (../Report.h): a hello has a connection of its own each time.
void ReportClient(int line, const std::string& text) {
  // The line comes from the caller, since __LINE__ taken here would be the same for every report.
  wirro::detail::ReportFromPeer(wirro::detail::Severity::Warning, kSourceFile, line, kHelloFunction,
                                wirro::detail::kTransportFault, text);
}

// Reasons travel in the answer and end up quoted in reports.
std::string Printable(std::string text) {
  if (text.size() > wire::kMaxReasonLength) text.resize(wire::kMaxReasonLength);
  for (char& c : text) {
    if (c < ' ' || c >= 0x7F) c = '?';
  }
  return text;
}

// A refused client's hello, or what follows it, is read for this long
// before its socket closes: closing unread bytes could reset a TCP
// connection before the refusal is read.
constexpr auto kRefusalLinger = std::chrono::seconds(1);

}  // namespace

void PrepareTcp(Socket& socket) {
  asio::error_code ignored;
  // Small frames are to leave at once instead of waiting for earlier data to be acknowledged.
  // Failing to set this costs time, not correctness, so the error is ignored.
  socket.set_option(asio::ip::tcp::no_delay(true), ignored);
  LimitRetransmitWait(socket.native_handle());
}

// ---- The rules ----

HelloVerdict JudgeClientHello(const wire::ClientHello& hello,
                              const ServerRegistration& registration, bool offered) {
  // The first check that fails gives the reason, so a service that has stopped is named as such
  // even to a client that also asked for the wrong name. An empty refusal means the client is
  // accepted.
  HelloVerdict verdict;
  if (!offered) {
    verdict.refusal = "service " + registration.serviceName + " is no longer offered here";
    return verdict;
  }
  if (hello.service != registration.serviceName) {
    verdict.refusal = "wrong service name \"" + hello.service + "\": this server serves \"" +
                      registration.serviceName + "\"";
    return verdict;
  }
  for (const std::string& module : hello.modules) {
    // A module's id is its index in the registration: with a, b, c registered, a client that lists
    // c, a gets the ids 2, 0. They keep the client's order, by which ReadServerAnswer pairs them
    // with the names again.
    auto known = std::find(registration.modules.begin(), registration.modules.end(), module);
    if (known == registration.modules.end()) {
      verdict.refusal = "unknown module \"" + module + "\"";
      verdict.moduleIds.clear();
      return verdict;
    }
    verdict.moduleIds.push_back(static_cast<std::uint8_t>(known - registration.modules.begin()));
  }
  return verdict;
}

std::vector<std::uint8_t> AcceptingAnswer(std::vector<std::uint8_t> moduleIds,
                                          const std::string& checksum) {
  wire::ServerHello answer;
  answer.accepted = true;
  // Accept sets options.deadlines to match. Changing one without the other would leave the two
  // ends disagreeing on whether the extension is in use.
  answer.deadlines = true;
  answer.limits = true;
  answer.moduleIds = std::move(moduleIds);
  answer.checksum = checksum;
  // An answer the encoder rejects is tried once more without its checksum, so that a checksum it
  // cannot carry does not keep the client out. If something else was at fault, the second call
  // throws to the caller.
  try {
    return wire::EncodeServerHello(answer);
  } catch (const std::invalid_argument&) {
    answer.checksum.clear();
    return wire::EncodeServerHello(answer);
  }
}

std::vector<std::uint8_t> RefusingAnswer(const std::string& reason) {
  wire::ServerHello answer;
  answer.accepted = false;
  // The reason may quote the service or module name the client sent, so it is cut and made
  // printable before it is encoded.
  answer.reason = Printable(reason);
  return wire::EncodeServerHello(answer);
}

AnswerRead ReadServerAnswer(const wire::ServerHello& answer,
                            const std::vector<std::string>& modules) {
  AnswerRead read;
  // Every failure leaves through here with both tables emptied, so a caller never sees ids from an
  // answer that was only half valid. `read` is moved out, so the result must be returned at once.
  auto fail = [&](FailureReason reason, std::string why, std::string serverReason = {}) {
    read.failure = HelloFailure{reason, std::move(why), std::move(serverReason)};
    read.moduleIds.clear();
    read.modules.clear();
    return std::move(read);
  };
  if (!answer.accepted) {
    return fail(
        IsLimitRefusal(answer.reason) ? FailureReason::kRefusedByLimit : FailureReason::kRefused,
        "refused by the server: " + (answer.reason.empty() ? "no reason given" : answer.reason),
        answer.reason);
  }
  // The loop below takes moduleIds by the position of each requested module, so the counts have to
  // agree before it starts.
  if (answer.moduleIds.size() != modules.size()) {
    return fail(FailureReason::kOther,
                "malformed answer from the server: " + std::to_string(answer.moduleIds.size()) +
                    " module ids for " + std::to_string(modules.size()) + " modules");
  }
  for (std::size_t i = 0; i < modules.size(); ++i) {
    const std::uint8_t id = answer.moduleIds[i];
    // With this value ruled out, the highest id is 254 and the table of names grows to 255 entries
    // at most.
    if (id == 0xFF) {
      return fail(FailureReason::kOther, "malformed answer from the server: module id 0xFF");
    }
    read.moduleIds[modules[i]] = id;
    // Ids may come in any order and leave gaps. For the modules c, a with the ids 2, 0 the table
    // first grows to three entries with c last, then a fills the first; the middle one stays an
    // empty name.
    if (read.modules.size() <= id) read.modules.resize(id + 1u);
    read.modules[id] = modules[i];
  }
  return read;
}

// ---- The server's exchange ----

namespace {

// The server's side of one hello, on the hello loop's thread until the
// client is accepted; the set-up of its connection follows on a set-up
// thread (Runtime::SetUp). It holds the client's place among the
// connections and among the hellos.
class IncomingHello : public std::enable_shared_from_this<IncomingHello> {
 public:
  IncomingHello(Socket socket, std::shared_ptr<Listener> listener,
                std::shared_ptr<TlsSession> tls = nullptr, Admission::Places places = {})
      : socket_(std::move(socket)),
        tls_(std::move(tls)),
        timer_(socket_.get_executor()),
        listener_(std::move(listener)),
        settings_(listener_->ServerSettings()),
        where_(listener_->Bound()),
        connectionPlace_(std::move(places.connection)),
        helloPlace_(std::move(places.hello)) {}

  // A Unix peer is checked before a byte of it is read. After that one timer covers prefix and
  // body together, so a client that sends slowly gains no extra time with each part.
  void Start() {
    if (listener_->Configured().kind == Endpoint::Kind::kUnix) {
      if (auto refusal = PeerRefusal(socket_.native_handle(), settings_)) {
        Refuse(*refusal);
        return;
      }
    }
    timer_.expires_after(settings_.connectTimeout);
    timer_.async_wait([self = shared_from_this()](const asio::error_code& error) {
      // A cancelled timer comes with an error. finished_ covers the other case: the timer had run
      // out and its callback was already waiting when the hello was decided.
      if (error || self->finished_) return;
      // A client that connects and says nothing (a liveness probe, a port
      // scan) is let go quietly; one that stops half-way is reported.
      if (self->received_ > 0) {
        ReportClient(__LINE__, "Dropped a client on " + self->where_ + ": incomplete hello after " +
                                   std::to_string(self->settings_.connectTimeout.count()) + " ms");
      }
      self->End();
    });
    HelloRead(socket_, tls_.get(), asio::buffer(prefix_),
              [self = shared_from_this()](const asio::error_code& error, std::size_t count) {
                // Bytes of a failed read count as well: they tell a hello that was cut short from
                // a connection closed in silence.
                self->received_ += count;
                self->OnPrefix(error);
              });
  }

 private:
  void OnPrefix(const asio::error_code& error) {
    if (finished_) return;
    if (error) {
      if (received_ > 0) {
        ReportClient(__LINE__, "Dropped a client on " + where_ + ": hello cut short (" +
                                   error.message() + ")");
      }
      End();
      return;
    }
    std::string problem;
    std::optional<std::size_t> length = wire::ParseHelloLength(prefix_, problem);
    if (!length) {
      // The prefix is examined for TLS only once it has failed to parse, so that the refusal names
      // the real cause. A TLS client that reads this plain answer quotes the reason in its own
      // failure.
      Refuse(LooksLikeTls(prefix_.data(), prefix_.size())
                 ? "a TLS client on a plain endpoint: it must connect with tcp:"
                 : "malformed hello: " + problem);
      return;
    }
    // The buffer is a member because the read goes on after this function returns; it must not be
    // resized until OnBody runs.
    body_.resize(*length);
    HelloRead(socket_, tls_.get(), asio::buffer(body_),
              [self = shared_from_this()](const asio::error_code& failure, std::size_t count) {
                self->received_ += count;
                self->OnBody(failure);
              });
  }

  void OnBody(const asio::error_code& error) {
    if (finished_) return;
    if (error) {
      // Reported without looking at received_: the whole prefix has arrived by now, so this client
      // did begin to speak.
      ReportClient(__LINE__,
                   "Dropped a client on " + where_ + ": hello cut short (" + error.message() + ")");
      End();
      return;
    }
    std::string problem;
    std::optional<wire::ClientHello> hello = wire::ParseClientHello(body_, problem);
    if (!hello) {
      Refuse("malformed hello: " + problem);
      return;
    }
    // One local copy serves both the verdict and the set-up, so the ids sent to the client match
    // the module list given to its connection.
    const ServerRegistration registration = listener_->Registration();
    HelloVerdict verdict = JudgeClientHello(*hello, registration, !listener_->Stopped());
    if (!verdict.refusal.empty()) {
      Refuse(verdict.refusal);
      return;
    }
    Accept(registration, std::move(verdict.moduleIds));
  }

  void Accept(const ServerRegistration& registration, std::vector<std::uint8_t> ids) {
    // Set before the socket and the connection's place are moved away: a timer callback that is
    // already waiting then returns, and does not call End on what is left here.
    finished_ = true;
    timer_.cancel();
    std::vector<std::uint8_t> accepted =
        AcceptingAnswer(std::move(ids), registration.protocolChecksum);
    SocketConnection::Options options;
    options.isServer = true;
    options.modules = registration.modules;
    options.tcp = listener_->Configured().kind != Endpoint::Kind::kUnix;
    options.deadlines = true;  // offered in the answer
    options.tls = tls_;
    options.description = registration.serviceName + " server end on " + where_;
    options.settings = settings_;
    // The client's two places part here. This one goes with the connection, while helloPlace_
    // moves into the set-up step below and is let go when that step is destroyed.
    options.place = std::move(connectionPlace_);
    options.reports = std::make_shared<wirro::detail::ConnectionReports>(options.description);
    std::shared_ptr<SocketConnection> connection =
        SocketConnection::Make(std::move(socket_), std::move(options));
    // Both answers are ready before the hand-over, and the set-up step uses one of them: this one
    // if ServeNewConnection throws a std::exception, the accepting one otherwise.
    std::vector<std::uint8_t> refused =
        RefusingAnswer("the server could not set up the connection");
    // The root stub is made by the process's own factory, which may block:
    // not on the hello loop's thread. It is in place before the client
    // learns it was accepted. The client is in its hello until then.
    Runtime::Get().SetUp([connection, registration, accepted = std::move(accepted),
                          refused = std::move(refused), helloPlace = std::move(helloPlace_)] {
      try {
        ServeNewConnection(registration, connection);
      } catch (const std::exception& error) {
        // Each client that connects can make it happen again.
        ReportClient(__LINE__, connection->Description() +
                                   ": setting up the connection failed: " + error.what());
        connection->CloseRefused(refused);
        return;
      }
      connection->Start(accepted);
    });
  }

 public:
  // Refuses the client before its hello is read: the server has no place
  // for it. Its hello is read and dropped meanwhile, for a moment.
  void RefuseAtOnce(const std::string& reason) {
    finished_ = true;
    ReportClient(__LINE__, "Refused a client on " + where_ + ": " + reason);
    answer_ = RefusingAnswer(reason);
    timer_.expires_after(kRefusalLinger);
    // This also runs when End cancels the timer. The second End is harmless: the socket is closed
    // already, its errors are ignored, and the places are empty.
    timer_.async_wait([self = shared_from_this()](const asio::error_code&) { self->End(); });
    // Written without TLS on any endpoint, as no session exists yet. An OutgoingHello that
    // expected TLS recognises the plain answer and accepts it as the server's word if it is a
    // refusal by a limit.
    asio::async_write(socket_, asio::buffer(answer_),
                      [self = shared_from_this()](const asio::error_code& error, std::size_t) {
                        if (error) {
                          self->End();
                          return;
                        }
                        asio::error_code ignored;
                        // Only the sending half ends: the client sees its answer followed by the
                        // end of the stream, while what it still sends can be read and dropped.
                        self->socket_.shutdown(asio::socket_base::shutdown_send, ignored);
                        self->Discard();
                      });
  }

 private:
  void Discard() {
    // What arrives is overwritten by the next read. The loop ends when the client closes, or when
    // the timer's End closes the socket under the pending read.
    body_.resize(1024);
    socket_.async_read_some(asio::buffer(body_), [self = shared_from_this()](
                                                     const asio::error_code& error, std::size_t) {
      if (error) {
        self->End();
      } else {
        self->Discard();
      }
    });
  }

  void Refuse(const std::string& reason) {
    finished_ = true;
    timer_.cancel();
    ReportClient(__LINE__, "Refused a client on " + where_ + ": " + reason);
    // Kept in a member because the write outlives this call. End follows whether or not the write
    // succeeded, since nothing more is to be said to this client.
    answer_ = RefusingAnswer(reason);
    HelloWrite(socket_, tls_.get(), asio::buffer(answer_),
               [self = shared_from_this()](const asio::error_code&, std::size_t) { self->End(); });
  }

  void End() {
    finished_ = true;
    timer_.cancel();
    asio::error_code ignored;
    socket_.shutdown(asio::socket_base::shutdown_both, ignored);
    socket_.close(ignored);
    // Given back here and not left to the destructor, as a cancelled callback may keep this object
    // alive a little longer while the next client could already use the places.
    connectionPlace_.reset();
    helloPlace_.reset();
  }

  // Members are built in the order they are declared: timer_ takes its executor from socket_, and
  // settings_ and where_ read listener_, so these must keep their order.
  Socket socket_;
  std::shared_ptr<TlsSession> tls_;
  asio::steady_timer timer_;
  std::shared_ptr<Listener> listener_;
  const Settings& settings_;  // the listener's, which it holds
  const std::string where_;
  std::array<std::uint8_t, wire::kHelloPrefixSize> prefix_{};
  std::vector<std::uint8_t> body_;
  std::vector<std::uint8_t> answer_;
  // Bytes of prefix and body together; while it is 0, a client that leaves or times out is dropped
  // without a report.
  std::size_t received_ = 0;
  bool finished_ = false;
  std::shared_ptr<void> connectionPlace_;
  std::shared_ptr<void> helloPlace_;
};

}  // namespace

void StartIncomingHello(Socket socket, std::shared_ptr<Listener> listener,
                        std::shared_ptr<TlsSession> tls, Admission::Places places) {
  // Nobody keeps this pointer: the object lives as long as a pending callback holds it. It has to
  // be made by make_shared, since Start calls shared_from_this.
  std::make_shared<IncomingHello>(std::move(socket), std::move(listener), std::move(tls),
                                  std::move(places))
      ->Start();
}

void RefuseAtOnce(Socket socket, std::shared_ptr<Listener> listener, const std::string& reason) {
  std::make_shared<IncomingHello>(std::move(socket), std::move(listener))->RefuseAtOnce(reason);
}

// ---- The client's exchange ----

namespace {

bool NobodyListens(const asio::error_code& error) {
  // asio's not_found belongs to a category of its own and does not equal the system's ENOENT,
  // which is what a missing Unix socket file gives, so both are tested.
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
  // This is the system giving up on a connect by itself; the timer of the attempt yields the same
  // reason through Fail.
  if (error == asio::error::timed_out) return FailureReason::kDeadlineExceeded;
  return FailureReason::kOther;
}

// The client's side of one attempt, on the hello loop's thread: the
// connect (each address in turn), the TLS handshake, the hello and the
// server's answer, all under one timer; the caller waits for the outcome.
class OutgoingHello : public std::enable_shared_from_this<OutgoingHello> {
 public:
  OutgoingHello(std::vector<GenericEndpoint> targets, std::vector<std::uint8_t> hello,
                std::chrono::milliseconds deadline, std::shared_ptr<TlsContext> tls)
      : tlsContext_(std::move(tls)),
        socket_(tlsContext_ ? Runtime::Get().DoorIo() : Runtime::Get().HelloIo()),
        timer_(socket_.get_executor()),
        targets_(std::move(targets)),
        hello_(std::move(hello)),
        deadline_(deadline) {}

  std::future<HelloOutcome> Start() {
    std::future<HelloOutcome> outcome = promise_.get_future();
    // Posted so that the caller's thread leaves the socket, the timer and finished_ to the loop,
    // and no lock is needed. Waiting for the future on the loop's own thread would hold up the
    // very attempt it waits for.
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
      // The addresses share this time: with 3000 ms, if the first takes 2000 ms to fail, the
      // second has 1000 ms for its connect, handshake and hello together.
      self->timer_.expires_after(self->deadline_);
      self->timer_.async_wait([self](const asio::error_code& error) {
        if (!error) {
          self->Fail("no answer within " + std::to_string(self->deadline_.count()) + " ms", false,
                     FailureReason::kDeadlineExceeded);
        }
      });
      self->ConnectNext();
    });
    return outcome;
  }

 private:
  // Each failed connect comes back here until one succeeds or the list ends. The caller then
  // learns the error of the last address only, or, if the list was empty, that there was none to
  // try.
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
    // A socket that is open cannot be opened again, and the next address may be of another family,
    // such as IPv4 after IPv6.
    socket_.close(ignored);
    // Opened here, not by the connect, for the retransmission bound: lost
    // SYNs are tried again within a second.
    socket_.open(targets_[next_].protocol(), ignored);
    if (targets_[next_].protocol().family() != AF_UNIX) PrepareTcp(socket_);
    // next_ moves on as the connect starts, so a failure resumes with the following address. Only
    // a failed connect does so; once connected, a failed handshake or hello ends the whole
    // attempt.
    socket_.async_connect(targets_[next_++],
                          [self = shared_from_this()](const asio::error_code& error) {
                            // When time runs out, Fail closes the socket and this callback gets an
                            // error. Without the check it would go on to the next address after
                            // the caller has been answered.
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
    HandshakeConnected(socket_, tls_, [self = shared_from_this()](const HandshakeEnd& end) {
      if (self->finished_) return;
      if (end.plainAnswer) {
        // Refused before the handshake began, or a plain server: the answer
        // says which.
        self->plainAnswer_ = true;
        // With the session gone, tls_.get() is null and the answer is read as plain bytes. The
        // hello is not sent on this path, since the server has spoken already.
        self->tls_.reset();
        self->ReadPrefix();
      } else if (!end.failure.empty()) {
        self->Fail("TLS handshake failed: " + end.failure, true, FailureReason::kHandshakeFailed);
      } else {
        self->SendHello();
      }
    });
  }

  void SendHello() {
    HelloWrite(socket_, tls_.get(), asio::buffer(hello_),
               [self = shared_from_this()](const asio::error_code& failure, std::size_t) {
                 // Over TLS a failed write is not final yet, as the server's alert may still be
                 // waiting to be read. finished_ is tested so that no read starts after the timer
                 // has ended the attempt.
                 if (failure && self->tls_ && !IsTlsError(failure) && !self->finished_) {
                   self->ReadVerdict(failure);
                   return;
                 }
                 if (self->EndedReading(failure, "sending the hello failed: ")) return;
                 self->ReadPrefix();
               });
  }

  // With TLS 1.3 this side of the handshake is done before the server has
  // checked this client's certificate: a server that refused it has sent
  // its alert and closed, which can fail the hello's write. The alert, read
  // here, says why.
  void ReadVerdict(const asio::error_code& writing) {
    HelloRead(socket_, tls_.get(), asio::buffer(prefix_),
              [self = shared_from_this(), writing](const asio::error_code& error, std::size_t) {
                // Only a TLS error takes the place of the write's own. Whatever else the read
                // brings, even bytes, the write's error is passed on, so the attempt ends here
                // either way.
                self->EndedReading(IsTlsError(error) ? error : writing,
                                   "sending the hello failed: ");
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
    // A TLS server may answer a plain hello with a TLS alert, which does not parse as a prefix.
    // With a session of our own the prefix has been decrypted, so its bytes say nothing of the
    // kind.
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
    HelloRead(
        socket_, tls_.get(), asio::buffer(body_),
        [self = shared_from_this()](const asio::error_code& error, std::size_t) {
          if (self->EndedReading(error)) return;
          std::string problem;
          std::optional<wire::ServerHello> answer = wire::ParseServerHello(self->body_, problem);
          if (!answer) {
            self->Malformed(problem);
            return;
          }
          // An acceptance without TLS must not be used, or the connection would go on unencrypted
          // though TLS was asked for. Only a refusal by a limit passes, because a full server
          // sends it before any handshake (RefuseAtOnce).
          if (self->plainAnswer_ && (answer->accepted || !IsLimitRefusal(answer->reason))) {
            self->Fail(
                "TLS handshake failed: the server does not speak TLS (it answered "
                "without: " +
                    (answer->accepted ? std::string("accepted") : "\"" + answer->reason + "\"") +
                    "): a tcp: endpoint at the other end?",
                true, FailureReason::kHandshakeFailed);
            return;
          }
          // A refusing answer takes this path too, with no error set; ReadServerAnswer turns it
          // into a failure. Moving the socket keeps its descriptor, for which the TLS session was
          // made.
          self->finished_ = true;
          self->timer_.cancel();
          HelloOutcome outcome;
          outcome.answer = std::move(*answer);
          outcome.socket.emplace(std::move(self->socket_));
          outcome.tls = std::move(self->tls_);
          self->promise_.set_value(std::move(outcome));
        });
  }

  void Fail(const std::string& why, bool report, FailureReason reason = FailureReason::kOther) {
    // A promise takes one value and throws on a second, so the first outcome wins. `report` is
    // true for failed handshakes and malformed answers, and false for connect errors, timeouts and
    // connections that broke off.
    if (finished_) return;
    finished_ = true;
    timer_.cancel();
    asio::error_code ignored;
    socket_.close(ignored);
    HelloOutcome outcome;
    outcome.error = why;
    outcome.reason = reason;
    outcome.report = report;
    promise_.set_value(std::move(outcome));
  }

  // Has to stay declared before socket_, whose initializer reads this member to choose its loop;
  // the constructor's `tls` has been moved from by then.
  const std::shared_ptr<TlsContext> tlsContext_;
  std::shared_ptr<TlsSession> tls_;
  Socket socket_;
  asio::steady_timer timer_;
  const std::vector<GenericEndpoint> targets_;
  const std::vector<std::uint8_t> hello_;
  const std::chrono::milliseconds deadline_;
  std::size_t next_ = 0;
  std::string lastError_;
  FailureReason lastReason_ = FailureReason::kOther;
  std::array<std::uint8_t, wire::kHelloPrefixSize> prefix_{};
  std::vector<std::uint8_t> body_;
  std::promise<HelloOutcome> promise_;
  bool finished_ = false;
  // The server answered the TLS handshake with a plain hello.
  bool plainAnswer_ = false;
};

}  // namespace

std::future<HelloOutcome> StartOutgoingHello(std::vector<GenericEndpoint> targets,
                                             std::vector<std::uint8_t> hello,
                                             std::chrono::milliseconds deadline,
                                             std::shared_ptr<TlsContext> tls) {
  // The attempt keeps itself alive through its callbacks, so a caller that drops the future does
  // not cancel it: it runs on to its answer, a failure or the deadline.
  return std::make_shared<OutgoingHello>(std::move(targets), std::move(hello), deadline,
                                         std::move(tls))
      ->Start();
}

}  // namespace tarn::kelpa::wirro::socket::detail
