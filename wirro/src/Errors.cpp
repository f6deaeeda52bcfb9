// SPDX-License-Identifier: Apache-2.0
// The errors of connecting and listening, and the words of outcomes; their destructors are here so
// that their type information has one home, in this library.
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro {

// Turns failure reasons and call outcomes into fixed words, maps each reason to an outcome, and
// builds the exceptions that carry a reason. The switches have no default label, so a compiler can
// warn when a new enumerator is left out; kOther and values outside the enumeration reach the
// return after the switch. The words are string literals, which callers may keep but must not
// free.
const char* ToString(FailureReason reason) noexcept {
  switch (reason) {
    case FailureReason::kNobodyListens:
      return "nobody listens";
    case FailureReason::kRefused:
      return "refused by the server";
    case FailureReason::kBadEndpoint:
      return "bad endpoint";
    case FailureReason::kUnusableSocketPath:
      return "unusable socket directory or path";
    case FailureReason::kAlreadyServed:
      return "already served";
    case FailureReason::kDeadlineExceeded:
      return "timed out";
    case FailureReason::kHandshakeFailed:
      return "TLS handshake failed";
    case FailureReason::kBadTlsSettings:
      return "unusable TLS settings";
    case FailureReason::kRefusedByLimit:
      return "refused by a limit";
    case FailureReason::kOther:
      break;
  }
  return "other";
}

// Coarser than the reasons: a bad endpoint, an unusable socket path and bad TLS settings all
// become kBadSettings, so the exact cause cannot be recovered from the outcome. A new reason needs
// a case here as well as in ToString, or it is reported as kOther.
Outcome OutcomeOf(FailureReason reason) noexcept {
  switch (reason) {
    case FailureReason::kNobodyListens:
      return Outcome::kUnavailable;
    case FailureReason::kRefused:
      return Outcome::kRefused;
    case FailureReason::kBadEndpoint:
    case FailureReason::kUnusableSocketPath:
    case FailureReason::kBadTlsSettings:
      return Outcome::kBadSettings;
    case FailureReason::kAlreadyServed:
      return Outcome::kAlreadyServed;
    case FailureReason::kDeadlineExceeded:
      return Outcome::kDeadlineExceeded;
    case FailureReason::kHandshakeFailed:
      return Outcome::kHandshakeFailed;
    case FailureReason::kRefusedByLimit:
      return Outcome::kRefusedByLimit;
    case FailureReason::kOther:
      break;
  }
  return Outcome::kOther;
}

// The words can differ from those of the matching reason: a passed deadline is "timed out" as a
// reason and "deadline exceeded" as an outcome. Code that compares such texts must know which
// overload made them.
const char* ToString(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kDeadlineExceeded:
      return "deadline exceeded";
    case Outcome::kUnavailable:
      return "nobody serves it";
    case Outcome::kConnectionLost:
      return "connection lost";
    case Outcome::kPeerSilent:
      return "the peer fell silent";
    case Outcome::kConnectionClosed:
      return "connection closed by this process";
    case Outcome::kRefusedByLimit:
      return "refused by a limit";
    case Outcome::kRefused:
      return "refused by the server";
    case Outcome::kTooLarge:
      return "too large for a frame";
    case Outcome::kServerFailed:
      return "the server failed to answer";
    case Outcome::kProtocolFault:
      return "protocol fault";
    case Outcome::kBadSettings:
      return "unusable settings";
    case Outcome::kAlreadyServed:
      return "already served";
    case Outcome::kHandshakeFailed:
      return "TLS handshake failed";
    case Outcome::kOther:
      break;
  }
  return "other";
}

// The server's reason sits behind a shared pointer, so copying the exception shares the string
// instead of allocating a new one, which could itself throw while the error is being handled.
EndpointError::EndpointError(FailureReason reason, const std::string& what,
                             const std::string& serverReason)
    : std::runtime_error(what),
      reason_(reason),
      serverReason_(std::make_shared<const std::string>(serverReason)) {}

EndpointError::~EndpointError() = default;
ConnectError::~ConnectError() = default;
ListenError::~ListenError() = default;

}  // namespace tarn::kelpa::wirro
