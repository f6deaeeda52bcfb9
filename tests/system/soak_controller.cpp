// SPDX-License-Identifier: Apache-2.0
// The soak run's controller as a process of its own (SoakController.h): one
// registration listening on every endpoint given, say a Unix socket for the
// workers of this machine and tls: for the others.
//
//   soak_controller SEED HB_INTERVAL_MS HB_TIMEOUT_MS CALL_TIMEOUT_MS ENDPOINT...
//
// It prints "ready endpoints=E1,E2,... t=T" (a TCP or TLS endpoint with the
// port it bound) once it listens, a tally every second, and ends after a
// last tally on SIGTERM.
#include <signal.h>

#include <atomic>
#include <thread>

#include "SoakCommon.h"
#include "SoakController.h"

namespace {
std::atomic<bool> terminated{false};
void OnTerm(int) { terminated.store(true); }
}  // namespace

int main(int argc, char** argv) {
  using namespace soak;
  if (argc < 6) {
    Say("usage: soak_controller SEED HB_INTERVAL_MS HB_TIMEOUT_MS CALL_TIMEOUT_MS ENDPOINT...");
    return 2;
  }
  EndWithTheDriver();
  ::signal(SIGTERM, OnTerm);
  ::signal(SIGPIPE, SIG_IGN);
  ApplyTiming({MsArg(argv[2]), MsArg(argv[3]), MsArg(argv[4]), MsArg(argv[3])});
  ControllerOptions options;
  options.seed = std::strtoull(argv[1], nullptr, 10);
  options.callLimit = MsArg(argv[4]);
  options.endpoints.assign(argv + 5, argv + argc);
  try {
    ServeController(options);
  } catch (const std::exception& error) {
    Say(std::string("cannot_serve ") + Word(error.what()));
    return 4;
  }
  std::string endpoints;
  for (const std::string& endpoint : wirro::socket::ListeningEndpoints(brix::kServiceName)) {
    endpoints += (endpoints.empty() ? "" : ",") + endpoint;
  }
  Say("ready endpoints=" + endpoints + " t=" + std::to_string(NowNs()));
  while (!terminated.load()) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    SayControllerTally();
  }
  StopController();
  SayControllerTally();
  Say("exit t=" + std::to_string(NowNs()));
  return 0;
}
