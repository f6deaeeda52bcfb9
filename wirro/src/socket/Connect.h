// SPDX-License-Identifier: Apache-2.0
// The client's side of a connection: reaching the endpoint and the hello.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SocketConnection.h"

namespace tarn::kelpa::wirro::socket::detail {

// Connects to `service` at `endpoint` and returns the started client end,
// with the module ids and the checksum the server answered. Throws
// ConnectError (wirro/Errors.h) saying why when nobody listens, the server
// refuses (also reported) or does not answer in time.
std::shared_ptr<SocketConnection> ConnectTo(const Endpoint& endpoint, const std::string& service,
                                            const std::vector<std::string>& modules,
                                            const Settings& settings);

// The default socket path of `service` in the user's private directory, as
// DefaultSocketPath gives it but unchecked: where a client looks when the
// directory does not exist yet.
std::string PrivateSocketPath(const std::string& service);

}  // namespace tarn::kelpa::wirro::socket::detail
