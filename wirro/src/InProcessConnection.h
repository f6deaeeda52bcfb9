// SPDX-License-Identifier: Apache-2.0
// A connection between a client and a server of the same process: each
// request is served on the calling thread by the other end's Dispatch.
#pragma once

#include <memory>

#include "wirro/ConnectionHandler.h"
#include "wirro/Connector.h"

namespace tarn::kelpa::wirro::detail {

// Makes both ends of a connection to `registration`, sets up the server end
// (root stub, listener) and returns the client end.
//
// Ownership: the client end owns the server end, which sees the client end
// only weakly, so nothing but the client's own holders (its proxies, its
// stubs, the caller) keeps the connection alive. The connection closes, on
// both ends, when the client end's tables empty or the client end goes;
// closing the server end lets go of every server stub of the connection.
std::shared_ptr<ConnectionHandler> ConnectInProcess(const ServerRegistration& registration);

}  // namespace tarn::kelpa::wirro::detail
