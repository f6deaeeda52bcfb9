// SPDX-License-Identifier: Apache-2.0
// What connections cost while nothing happens on them: a client process
// opens many connections to a server process (each registers a provider and
// makes one call, so that every thread a connection brings has run), leaves
// them idle, and both processes' CPU time over a few seconds is measured,
// from getrusage in each, as a percentage of one core.
//
// Usage: idle_bench [CONNECTIONS] [SECONDS]      (default 100 and 5)
// Prints one line per transport, tab-separated:
//   row  TRANSPORT  CONNECTIONS  SECONDS  CLIENT_PERCENT  SERVER_PERCENT
// for unix: (no heartbeat by default) and tcp: on loopback (heartbeats).
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "brix/IDistributedRip.h"
#include "idle_interfaces.h"
#include "wirro/socket/Socket.h"

namespace {

namespace brix = tarn::iface::brix;
namespace socket = tarn::kelpa::wirro::socket;

// Where the server writes the endpoint it listens on, for the client.
constexpr const char* kEndpointFileVariable = "BRIX_IDLE_BENCH_ENDPOINT_FILE";

using brix::testing::IdleRip;

int Serve() {
  auto rip = std::make_shared<IdleRip>();
  IdleRip::RegisterServer(rip);
  const std::string endpoint = socket::ListeningEndpoint("BRIX");
  if (endpoint.empty()) {
    std::cerr << "idle_bench --serve: the server does not listen\n";
    return 1;
  }
  std::ofstream(std::getenv(kEndpointFileVariable)) << endpoint << '\n';
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  IdleRip::UnregisterServer();
  rip->DropProviders();
  return 0;
}

struct Connection {
  std::shared_ptr<brix::IDistributedRip> root;
  std::shared_ptr<brix::IBitmapSurfaceManager> manager;
};

// Connects `count` times to a server listening where `listen` says, leaves
// the connections idle for `seconds` and prints their cost.
void Measure(const std::string& label, const std::string& listen, const std::string& directory,
             int count, double seconds) {
  const std::string endpointFile = directory + "/endpoint";
  ::setenv(kEndpointFileVariable, endpointFile.c_str(), 1);
  ::setenv(socket::kEndpointVariable, listen.c_str(), 1);
  brix_bench::Peer server("--serve");
  std::string endpoint;
  std::ifstream(endpointFile) >> endpoint;
  ::setenv(socket::kEndpointVariable, endpoint.c_str(), 1);

  std::vector<Connection> connections;
  for (int i = 0; i < count; ++i) {
    Connection c;
    c.root = brix::IDistributedRip::Connect();
    if (!c.root) throw std::runtime_error("no connection to the server at " + endpoint);
    c.manager =
        c.root->registerBitmapSurfaceProvider(std::make_shared<brix::testing::IdleProvider>());
    if (!c.manager) throw std::runtime_error("the server gave no manager");
    c.manager->handleSignal();
    connections.push_back(std::move(c));
  }
  // Whatever spins for a while after a call has stopped by then.
  std::this_thread::sleep_for(std::chrono::seconds(1));

  const auto serverBefore = server.CpuMicroseconds();
  const auto clientBefore = brix_bench::CpuMicroseconds();
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  const auto clientUsed = brix_bench::CpuMicroseconds() - clientBefore;
  const auto elapsed =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const auto serverUsed = server.CpuMicroseconds() - serverBefore;

  std::printf("row\t%s\t%d\t%.1f\t%.3f\t%.3f\n", label.c_str(), count, elapsed / 1e6,
              100.0 * static_cast<double>(clientUsed) / elapsed,
              100.0 * static_cast<double>(serverUsed) / elapsed);
  std::fflush(stdout);
  connections.clear();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  const int count = argc > 1 ? std::atoi(argv[1]) : 100;
  const double seconds = argc > 2 ? std::atof(argv[2]) : 5.0;
  if (count <= 0 || seconds <= 0) {
    std::cerr << "usage: idle_bench [CONNECTIONS] [SECONDS]\n";
    return 2;
  }

  char pattern[] = "/tmp/brix-idle-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    std::cerr << "idle_bench: mkdtemp\n";
    return 1;
  }
  const std::string directory = pattern;
  int status = 0;
  try {
    Measure("unix", "unix:" + directory + "/server.sock", directory, count, seconds);
    Measure("tcp", "tcp:127.0.0.1:0", directory, count, seconds);
  } catch (const std::exception& error) {
    std::cerr << "idle_bench: " << error.what() << '\n';
    status = 1;
  }
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
  return status;
}
