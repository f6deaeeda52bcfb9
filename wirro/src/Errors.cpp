// The errors of connecting and listening; their destructors are here so that
// their type information has one home, in this library.
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro {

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
    case FailureReason::kTimedOut:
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

bool WorthRetrying(FailureReason reason) noexcept {
  return reason == FailureReason::kNobodyListens || reason == FailureReason::kTimedOut ||
         reason == FailureReason::kRefusedByLimit;
}

EndpointError::EndpointError(FailureReason reason, const std::string& what,
                             const std::string& serverReason)
    : std::runtime_error(what),
      reason_(reason),
      serverReason_(std::make_shared<const std::string>(serverReason)) {}

EndpointError::~EndpointError() = default;
ConnectError::~ConnectError() = default;
ListenError::~ListenError() = default;

}  // namespace tarn::kelpa::wirro
