// SPDX-License-Identifier: Apache-2.0
// Connecting a client: the endpoint resolved, the hello's outcome (Hello.h)
// turned into the client end or the error that says why there is none. The
// hello runs on the hello loop's thread (Runtime::HelloIo; a door loop,
// Runtime::DoorIo, for tls:), bounded by its own timer however busy the
// connections already made keep the event loop; the caller waits for its
// outcome.
#include "Connect.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <stdexcept>

#include "Hello.h"
#include "Tls.h"
#include "observe/Report.h"
#include "wirro/Deadline.h"
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

constexpr const char* kSourceFile = "wirro/src/socket/Connect.cpp";
constexpr const char* kFunction = "tarn::kelpa::wirro::socket::ConnectTo";

// The addresses to try, in order: one for a Unix path, all that the resolver finds for a host. The
// lookup blocks the calling thread and is over before the attempt's timer starts.
std::vector<GenericEndpoint> Targets(const Endpoint& endpoint) {
  if (endpoint.kind == Endpoint::Kind::kUnix) {
    return {GenericEndpoint(asio::local::stream_protocol::endpoint(endpoint.path))};
  }
  const std::string host = endpoint.host.empty() ? "127.0.0.1" : endpoint.host;
  asio::ip::tcp::resolver resolver(Runtime::Get().Io());
  asio::error_code error;
  // Waits for the system's resolver, which has bounds of its own (its
  // timeout and attempts): a name has no deadline to be cut short by here.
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
      wirro::detail::ReportFromPeer(wirro::detail::SeverityOf(OutcomeOf(reason)), kSourceFile,
                                    __LINE__, kFunction, wirro::detail::kTransportFault,
                                    failure + why);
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
  // The attempt (connect, TLS handshake, hello and answer) has the
  // connect deadline, or the caller's deadline (CallDeadline) where that
  // is nearer.
  std::chrono::milliseconds deadline = settings.connectTimeout;
  if (const std::optional<CallDeadline::InForce> call = CallDeadline::Current()) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(call->at - CallDeadline::Clock::now());
    if (left <= std::chrono::milliseconds(0)) {
      throw fail(FailureReason::kDeadlineExceeded, "the caller's deadline of " +
                                                       std::to_string(call->length.count()) +
                                                       " ms passed before connecting");
    }
    deadline = std::min(deadline, left);
  }
  std::future<HelloOutcome> pending =
      StartOutgoingHello(std::move(targets), std::move(hello), deadline, std::move(tls));
  // The timer of the attempt ends it first; this bound only guards against
  // an event loop that no longer runs.
  if (pending.wait_for(deadline + std::chrono::seconds(5)) != std::future_status::ready) {
    throw fail(FailureReason::kOther, "the transport's event loop does not run");
  }
  HelloOutcome outcome = pending.get();
  if (!outcome.error.empty()) throw fail(outcome.reason, outcome.error, outcome.report);
  AnswerRead read = ReadServerAnswer(outcome.answer, modules);
  if (read.failure) {
    throw fail(read.failure->reason, read.failure->why, true, read.failure->serverReason);
  }

  SocketConnection::Options options;
  options.isServer = false;
  options.moduleIds = std::move(read.moduleIds);
  options.modules = std::move(read.modules);
  options.peerChecksum = outcome.answer.checksum;
  options.deadlines = outcome.answer.deadlines;
  options.limits = outcome.answer.limits;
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
