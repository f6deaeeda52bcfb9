// SPDX-License-Identifier: Apache-2.0
// The hello, both sides: the client names the service and its modules, the
// server answers with its ids of those modules and its protocol checksum,
// or refuses saying why. Nothing else goes over a connection before it.
//
// The rules each side applies to what it heard are plain functions, which
// the tests drive directly; the exchanges run them on the hello loop's
// thread (Runtime::HelloIo; for tls:, on the connection's door loop,
// Runtime::DoorIo), each bounded by its own timer. The byte
// formats are in Wire.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Admission.h"
#include "Asio.h"
#include "Wire.h"
#include "wirro/Connector.h"
#include "wirro/Errors.h"

namespace tarn::kelpa::wirro::socket::detail {

class Listener;
class TlsContext;
class TlsSession;

// A TCP socket at the door, from its connect or its accept on: nothing it
// writes waits for the acknowledgement of what went before (a handshake's
// flights and the hello after it are written in pieces, and the peer holds
// its acknowledgement back for tens of milliseconds), and a lost segment is
// sent again within a second.
void PrepareTcp(Socket& socket);

// ---- The server's side ----

// What the server makes of a client's hello for `registration`: the
// server's id of each module the client named, in the client's order, or
// the reason it is refused. `offered`: the listener still offers the
// service.
struct HelloVerdict {
  std::string refusal;  // empty: accepted
  std::vector<std::uint8_t> moduleIds;
};
HelloVerdict JudgeClientHello(const wire::ClientHello& hello,
                              const ServerRegistration& registration, bool offered);

// The server's answers, encoded ready to send. An acceptance offers the
// deadline and limits extensions of the framing (Wire.h), which a client
// of an older build does not see. A checksum that cannot travel (registered wrongly,
// not the client's fault) is left out of the acceptance; a reason is cut to what the format
// carries, in printable characters, as the client quotes it in reports.
std::vector<std::uint8_t> AcceptingAnswer(std::vector<std::uint8_t> moduleIds,
                                          const std::string& checksum);
std::vector<std::uint8_t> RefusingAnswer(const std::string& reason);

// Runs the server's side of the hello on `socket`, a client of `listener`
// just accepted (and through its TLS handshake, for tls: endpoints): reads
// the hello, answers it, and sets up the server end of an accepted client.
// The client's places are held until its hello ends, the connection's for
// as long as the server end lives.
void StartIncomingHello(Socket socket, std::shared_ptr<Listener> listener,
                        std::shared_ptr<TlsSession> tls, Admission::Places places);

// Refuses a client of `listener` before its hello is read: the server has
// no place for it. Its hello is read and dropped meanwhile, for a moment.
void RefuseAtOnce(Socket socket, std::shared_ptr<Listener> listener, const std::string& reason);

// ---- The client's side ----

// Why the client cannot go on with the server's answer. The server's doing:
// reported, not only raised.
struct HelloFailure {
  FailureReason reason = FailureReason::kOther;
  std::string why;
  std::string serverReason;  // a refusal's reason, as the server gave it
};
// What the client takes from the server's answer to its hello of
// `modules`: the id of each of its modules, and the modules by id (empty
// names at ids it did not ask for).
struct AnswerRead {
  std::optional<HelloFailure> failure;
  std::map<std::string, std::uint8_t> moduleIds;
  std::vector<std::string> modules;
};
AnswerRead ReadServerAnswer(const wire::ServerHello& answer,
                            const std::vector<std::string>& modules);

// How the client's attempt ended: the connected socket (and its TLS
// session) with the server's answer, or the error.
struct HelloOutcome {
  std::optional<Socket> socket;
  std::shared_ptr<TlsSession> tls;
  wire::ServerHello answer;
  std::string error;
  FailureReason reason = FailureReason::kOther;
  // The error is the server's doing (a malformed answer, a failed
  // handshake): it is reported, not only raised.
  bool report = false;
};

// Tries `targets` in turn until one accepts the connection, then sends
// `hello` (encoded) over it and reads the answer, all within `deadline`.
// With `tls`, the handshake comes first.
std::future<HelloOutcome> StartOutgoingHello(std::vector<GenericEndpoint> targets,
                                             std::vector<std::uint8_t> hello,
                                             std::chrono::milliseconds deadline,
                                             std::shared_ptr<TlsContext> tls);

}  // namespace tarn::kelpa::wirro::socket::detail
