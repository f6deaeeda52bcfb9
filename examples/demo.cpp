// SPDX-License-Identifier: Apache-2.0
// Runs the demo's server and client in one process, over the in-process
// connection that the library finds without any setting.
#include <iostream>

#include "client.h"
#include "server.h"
#include "wirro/Transport.h"

int main() {
  // Both sides live here: offer the service to no other process.
  tarn::kelpa::wirro::SetRemoteTransport(nullptr);
  demo::StartServer(std::cout);
  const int result = demo::RunClient(std::cout);
  demo::StopServer();
  std::cout << (result == 0 ? "demo: ok\n" : "demo: FAILED\n");
  return result;
}
