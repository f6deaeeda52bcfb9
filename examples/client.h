// SPDX-License-Identifier: Apache-2.0
// The demo's client side: connects to the service, hands the server its
// provider and drives the server through the manager it gets back.
#pragma once

#include <ostream>

namespace demo {

// Connects, asks the server for `frames` frames and checks what arrives at
// the provider. `log` gets a line for every call the provider receives.
// Returns 0 when everything asked for arrived, 1 otherwise.
int RunClient(std::ostream& log, int frames = 2);

}  // namespace demo
