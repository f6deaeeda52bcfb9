// SPDX-License-Identifier: Apache-2.0
// The server of the door tests: it serves the service at WIRRO_ENDPOINT
// (with the TLS files of the environment) for as long as it lives, held to
// the limits given, and writes "ready ENDPOINT" once it listens.
//
//   tls_door_server MAX_CONNECTIONS MAX_HELLOS
#include <unistd.h>

#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "idle_interfaces.h"
#include "wirro/socket/Socket.h"

int main(int argc, char** argv) {
  namespace socket = tarn::kelpa::wirro::socket;
  using tarn::iface::brix::testing::IdleRip;
  if (argc != 3) return 2;
  socket::Settings settings = socket::GetSettings();
  settings.maxConnections = static_cast<std::size_t>(std::atol(argv[1]));
  settings.maxHellos = static_cast<std::size_t>(std::atol(argv[2]));
  socket::SetSettings(settings);
  auto rip = std::make_shared<IdleRip>();
  try {
    IdleRip::RegisterServer(rip);
  } catch (const std::exception& error) {
    std::cout << "cannot serve: " << error.what() << std::endl;
    return 4;
  }
  std::cout << "ready " << socket::ListeningEndpoint("BRIX") << std::endl;
  for (;;) ::pause();
}
