// SPDX-License-Identifier: Apache-2.0
// Serves the statistics on a port a monitoring system scrapes: OpenMetrics
// text at /metrics, JSON at /metrics.json, over plain HTTP/1.0. It first
// runs a short session of the service within the process, so that there is
// something to see, and keeps its connection open.
//   metrics_server [--port N] [--address A] [--requests N]
// Port 0 picks a free one; the first line of output names the address. With
// --requests it ends after answering that many requests.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vesk/vesk.h>
#include <wirro/Metrics.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "session.h"

namespace wirro = tarn::kelpa::wirro;

namespace {

// What a scrape gets: the session's connection, and the process's sum
// (every connection so far, ended ones too; its endpoint and peer labels
// are empty).
std::vector<wirro::ConnectionStatistics> Scrape(
    const std::shared_ptr<tarn::iface::brix::IDistributedRip>& rip) {
  std::vector<wirro::ConnectionStatistics> all;
  if (const auto connection = tarn::iface::brix::ConnectionOf(rip)) {
    all.push_back(connection->Statistics());
  }
  all.push_back(wirro::ProcessStatistics());
  return all;
}

void Answer(int client, const std::string& status, const std::string& type,
            const std::string& body) {
  const std::string response = "HTTP/1.0 " + status + "\r\nContent-Type: " + type +
                               "\r\nContent-Length: " + std::to_string(body.size()) +
                               "\r\nConnection: close\r\n\r\n" + body;
  std::size_t sent = 0;
  while (sent < response.size()) {
    const ssize_t n = send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int port = 9464;
  std::string address = "127.0.0.1";  // loopback: say --address 0.0.0.0 to be scraped from afar
  long requests = -1;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--port") {
      port = std::atoi(argv[i + 1]);
    } else if (option == "--address") {
      address = argv[i + 1];
    } else if (option == "--requests") {
      requests = std::atol(argv[i + 1]);
    } else {
      std::cerr << "usage: metrics_server [--port N] [--address A] [--requests N]\n";
      return 2;
    }
  }

  // The session's failed call is reported on purpose; keep the output to
  // what this example is about.
  tarn::kelpa::vesk::SetSink([](const tarn::kelpa::vesk::Record&) {});
  const auto rip = example::RunSession(3);
  tarn::kelpa::vesk::SetSink({});
  if (!rip) return 1;

  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int on = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<std::uint16_t>(port));
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 ||
      bind(listener, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 ||
      listen(listener, 16) != 0) {
    std::cerr << "metrics_server: cannot listen on " << address << ":" << port << ": "
              << std::strerror(errno) << "\n";
    return 1;
  }
  socklen_t length = sizeof where;
  getsockname(listener, reinterpret_cast<sockaddr*>(&where), &length);
  std::cout << "metrics on http://" << address << ":" << ntohs(where.sin_port) << "/metrics"
            << std::endl;

  for (long served = 0; requests < 0 || served < requests; ++served) {
    const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // The request line is all it reads: "GET /metrics HTTP/1.1".
    char request[1024];
    const ssize_t n = recv(client, request, sizeof request - 1, 0);
    const std::string line(request, n > 0 ? static_cast<std::size_t>(n) : 0);
    if (line.rfind("GET /metrics.json ", 0) == 0) {
      Answer(client, "200 OK", "application/json", wirro::ToJson(Scrape(rip)));
    } else if (line.rfind("GET /metrics ", 0) == 0) {
      Answer(client, "200 OK", wirro::kOpenMetricsContentType, wirro::ToOpenMetrics(Scrape(rip)));
    } else {
      Answer(client, "404 Not Found", "text/plain", "try /metrics or /metrics.json\n");
    }
    close(client);
  }
  close(listener);
  return 0;
}
