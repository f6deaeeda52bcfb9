// SPDX-License-Identifier: Apache-2.0
// The errors of connecting to a service and of offering one, with a reason a
// program can switch on. They derive from std::runtime_error, whose what()
// says in words what happened; the reason says what kind of failure it is,
// and WorthRetry whether the same attempt may succeed later.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>

#include "wirro/Export.h"
#include "wirro/Outcome.h"

namespace tarn::kelpa::wirro {

enum class FailureReason {
  // No server at the endpoint: no socket file (or no socket directory yet,
  // as on the first run of a machine), the connection refused, or the
  // endpoint "none" with no server in this process. Worth a retry.
  kNobodyListens,
  // A server answered and refused the client; ServerReason() says why: a
  // service or module it does not offer, a peer it does not accept. Not
  // worth a retry (a refusal for want of a place is kRefusedByLimit).
  kRefused,
  // The endpoint text (a connection string, a server's endpoint or
  // WIRRO_ENDPOINT) is none of its forms, names no address, or cannot name
  // a socket file.
  kBadEndpoint,
  // The socket directory or path exists but cannot be used: not private to
  // the user, not a socket, not writable, or it cannot be made.
  kUnusableSocketPath,
  // The service or endpoint is served already: by another connector of this
  // process, or by a live server at the same socket or port.
  kAlreadyServed,
  // The server did not answer within the connect deadline. Worth a retry.
  kDeadlineExceeded,
  // The old name of kDeadlineExceeded, kept for programs that switch on it.
  kTimedOut = kDeadlineExceeded,
  // Anything else: the process is ending, the connection failed during the
  // hello, the server's answer was malformed, the system refused a resource.
  kOther,
  // tls: the TLS handshake failed: the peer's certificate was not trusted,
  // had expired or named another host, the server wanted a certificate of
  // this client and refused it or got none, or the peer does not speak TLS
  // (a tcp: endpoint met a tls: one). what() says which check failed.
  kHandshakeFailed,
  // tls: this end's own TLS settings cannot be used: a certificate, key or
  // CA file missing or unreadable, a key file open to other users, a key
  // that does not match its certificate.
  kBadTlsSettings,
  // The server had no place for the client: it holds as many connections,
  // or as many clients in their hello, as its settings allow
  // (Settings::maxConnections, maxHellos); ServerReason() says which.
  // Refused at once, over tls: as over tcp: and unix:. Worth a retry, after
  // a pause.
  kRefusedByLimit,
};

// The reason in words: "nobody listens", "refused by the server", "bad
// endpoint", "unusable socket directory or path", "already served", "timed
// out", "other", "TLS handshake failed", "unusable TLS settings", "refused
// by a limit".
WIRRO_EXPORT const char* ToString(FailureReason reason) noexcept;
// The reason in the vocabulary of outcomes (wirro/Outcome.h).
WIRRO_EXPORT Outcome OutcomeOf(FailureReason reason) noexcept;
// True for the reasons whose cause may pass, so that the same connect may
// succeed later: kNobodyListens (a server not started yet, or restarting),
// kDeadlineExceeded and kRefusedByLimit (a server busy now). The others need
// a change first: of the settings, the endpoint, the certificates or the
// server (kOther among them: the process ending, a malformed answer).
inline bool WorthRetry(FailureReason reason) noexcept { return WorthRetry(OutcomeOf(reason)); }

// A failure of connecting or of offering a service.
class WIRRO_EXPORT EndpointError : public std::runtime_error {
 public:
  EndpointError(FailureReason reason, const std::string& what,
                const std::string& serverReason = {});
  ~EndpointError() override;

  FailureReason Reason() const noexcept { return reason_; }
  // What the server gave as its reason (kRefused and kRefusedByLimit only;
  // empty otherwise, and when it gave none).
  const std::string& ServerReason() const noexcept { return *serverReason_; }

 private:
  FailureReason reason_;
  // Shared, so that copying the error cannot throw.
  std::shared_ptr<const std::string> serverReason_;
};

// Connecting to a service failed.
class WIRRO_EXPORT ConnectError : public EndpointError {
 public:
  using EndpointError::EndpointError;
  ~ConnectError() override;
};

// Offering a service (registering a server) failed.
class WIRRO_EXPORT ListenError : public EndpointError {
 public:
  using EndpointError::EndpointError;
  ~ListenError() override;
};

}  // namespace tarn::kelpa::wirro
