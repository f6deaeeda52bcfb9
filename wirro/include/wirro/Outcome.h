// SPDX-License-Identifier: Apache-2.0
// How a call, a connection or an attempt to connect ended: one vocabulary
// for the wire trace, the statistics, the reports, the close reasons and
// the errors of connecting. Each value says whether trying again may help.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "wirro/Export.h"

namespace tarn::kelpa::wirro {

enum class Outcome : std::uint8_t {
  // The call was answered (a one-way call: sent); the connection is open.
  kOk,
  // The deadline passed before the answer came (or before the call could
  // start). Worth a retry.
  kDeadlineExceeded,
  // Nobody serves it: no server at the endpoint, or none in this process.
  // Worth a retry.
  kUnavailable,
  // The connection ended under the call: the peer closed it, exited or was
  // killed, or reading or writing failed. Worth a retry on a new connection.
  kConnectionLost,
  // Nothing was heard from the peer within the heartbeat's deadline
  // (socket::Settings::heartbeatTimeout). Worth a retry on a new
  // connection.
  kPeerSilent,
  // This process closed the connection, or is ending.
  kConnectionClosed,
  // Refused by a limit of the moment: the server's limit of connections or
  // of hellos in progress. Worth a retry, later.
  kRefusedByLimit,
  // The server refused the client for what it is (ServerReason says why).
  kRefused,
  // Not sent: the request is larger than a frame may be.
  kTooLarge,
  // The server took the call but could not answer: its implementation
  // failed, or the stub gave no reply (the server reports why).
  kServerFailed,
  // The peer broke the protocol; a report says how.
  kProtocolFault,
  // The endpoint, socket path or TLS settings of this end cannot be used.
  kBadSettings,
  // The service or endpoint is served already.
  kAlreadyServed,
  // The TLS handshake failed.
  kHandshakeFailed,
  // Anything else (what() or the report says what).
  kOther,
};
inline constexpr std::size_t kOutcomeCount = static_cast<std::size_t>(Outcome::kOther) + 1;

// The outcome in a few words, such as "deadline exceeded".
// Threads: any thread, several at once.
WIRRO_EXPORT const char* ToString(Outcome outcome) noexcept;

// Whether the same call (or connect) may succeed if tried again: true for
// kDeadlineExceeded, kUnavailable, kConnectionLost, kPeerSilent and
// kRefusedByLimit.
constexpr bool WorthRetry(Outcome outcome) noexcept {
  switch (outcome) {
    case Outcome::kDeadlineExceeded:
    case Outcome::kUnavailable:
    case Outcome::kConnectionLost:
    case Outcome::kPeerSilent:
    case Outcome::kRefusedByLimit:
      return true;
    default:
      return false;
  }
}

// How one call ended: its outcome, the connection it was made on (as
// reports name it) and the method's name, as the binding's call names give
// it ("interface.method"; empty where none is known).
// Threads: a value; several threads may read one object at once, one alone may change it.
struct CallStatus {
  Outcome outcome = Outcome::kOk;
  std::string connection;
  std::string method;

  bool ok() const noexcept { return outcome == Outcome::kOk; }
};

}  // namespace tarn::kelpa::wirro
