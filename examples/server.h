// SPDX-License-Identifier: Apache-2.0
// The demo's server side: a root object that gives every client its own
// manager, and a manager that answers a client's "start" by sending it the
// RIP's set-up and the frames it asked for.
#pragma once

#include <ostream>

namespace demo {

// Registers the demo's root object as the server of the service; `log` gets
// a line for every call the server receives. Clients of this process (and,
// with a remote transport installed, of others) can connect from now on.
void StartServer(std::ostream& log);

// Stops accepting clients.
void StopServer();

}  // namespace demo
