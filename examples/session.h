// SPDX-License-Identifier: Apache-2.0
// A short session of the service within one process, for the examples of
// logging and metrics: a server registered in the process only, a client
// that connects to it, makes calls and, on purpose, one that fails, so that
// the library reports an error.
#pragma once

#include <brix/brix.h>

#include <memory>

namespace example {

// Serves the root object in this process (once; later calls reuse it),
// connects, and makes `numbers` calls of handleNumber, one handleOtherNumber
// that the server fails, and a handleSignal that the server answers with a
// call back. Returns the connection's root proxy, which keeps the
// connection open while it lives; empty if the session could not be set up.
std::shared_ptr<tarn::iface::brix::IDistributedRip> RunSession(int numbers);

}  // namespace example
