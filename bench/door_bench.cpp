// SPDX-License-Identifier: Apache-2.0
// What the door of a server costs a client: connect times over tcp: and
// tls: on loopback, the rate of TLS handshakes a server completes, and how
// long a newcomer waits while others flood the server with handshakes.
//
// - connect/tcp, connect/tls: a full Connect (connection, handshake, hello,
//   root proxy) from this process to a server in another, one after the
//   other; median and 90th percentile over DOOR_CONNECTS (default 200);
// - rate/tls: TLS handshakes a second the server completes (and the CPU
//   time each costs it, and the cores it keeps busy meanwhile) for
//   DOOR_RATE_THREADS (default 32) clients in each of DOOR_RATE_PROCESSES
//   (default 3) other processes that handshake over and over for
//   DOOR_SECONDS (default 5): a handshake, a
//   hello for a service the server does not offer, and its refusal, so that
//   each counted handshake is one the server finished, its check of the
//   client's certificate included;
// - flood/tls: while a process floods the server with DOOR_FLOOD_RATE
//   (default 500) handshakes a second of clients without a certificate
//   (each refused), this process connects every 100 ms for DOOR_SECONDS:
//   the median and 90th percentile of those connects.
//
// DOOR_SERVER_CPUS (say "0-3") pins the server process to those cores, so
// that "on 4 cores" means what it says on a larger machine. The raw clients
// offer the library's key exchange groups, or DOOR_GROUPS.
//
// The peers are this program again with --serve (the server, at
// WIRRO_ENDPOINT; it writes where it listens to DOOR_BOUND_FILE), --rate and
// --flood (clients of the target in DOOR_TARGET, "HOST:PORT").
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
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
#include "TestCertificates.h"
#include "brix/IDistributedRip.h"
#include "idle_interfaces.h"
#include "socket/Wire.h"
#include "wirro/socket/Socket.h"

namespace {

namespace brix = tarn::iface::brix;
namespace wire = tarn::kelpa::wirro::socket::wire;
using Clock = std::chrono::steady_clock;
using brix::testing::IdleRip;

int Setting(const char* name, int otherwise) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::atoi(value) : otherwise;
}

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

double Milliseconds(Clock::duration elapsed) {
  return std::chrono::duration<double, std::milli>(elapsed).count();
}

// "median M ms, p90 P ms (N)" of `samples`, in milliseconds.
std::string Spread(std::vector<double> samples) {
  if (samples.empty()) return "no samples";
  std::sort(samples.begin(), samples.end());
  char text[96];
  std::snprintf(text, sizeof text, "median %.2f ms, p90 %.2f ms (%zu)", samples[samples.size() / 2],
                samples[samples.size() * 9 / 10], samples.size());
  return text;
}

// ---- the server ----------------------------------------------------------------

void PinTo(const std::string& cpus) {
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  const auto dash = cpus.find('-');
  const int first = std::atoi(cpus.c_str());
  const int last = dash == std::string::npos ? first : std::atoi(cpus.c_str() + dash + 1);
  for (int cpu = first; cpu <= last; ++cpu) CPU_SET(cpu, &set);
  if (::sched_setaffinity(0, sizeof set, &set) != 0) std::perror("sched_setaffinity");
}

int Serve() {
  PinTo(Variable("DOOR_SERVER_CPUS"));
  auto rip = std::make_shared<IdleRip>();
  IdleRip::RegisterServer(rip);
  const std::string bound = tarn::kelpa::wirro::socket::ListeningEndpoint("BRIX");
  if (bound.empty()) return 1;
  std::ofstream(Variable("DOOR_BOUND_FILE")) << bound;
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  IdleRip::UnregisterServer();
  rip->DropProviders();
  return 0;
}

// ---- raw TLS clients -------------------------------------------------------------

struct RawClient {
  SSL_CTX* context = nullptr;
  sockaddr_in target{};
};

RawClient MakeRawClient(bool withCertificate) {
  RawClient client;
  client.context = SSL_CTX_new(TLS_client_method());
  // The library's own clients' groups unless told otherwise (P-384, say,
  // for what a client with the system's defaults here costs the server).
  const std::string groups = Variable("DOOR_GROUPS");
  SSL_CTX_set1_groups_list(client.context,
                           groups.empty() ? "X25519:P-256:P-384:P-521" : groups.c_str());
  SSL_CTX_load_verify_locations(client.context, Variable("WIRRO_TLS_CA").c_str(), nullptr);
  SSL_CTX_set_verify(client.context, SSL_VERIFY_PEER, nullptr);
  if (withCertificate) {
    SSL_CTX_use_certificate_chain_file(client.context, Variable("WIRRO_TLS_CERT").c_str());
    SSL_CTX_use_PrivateKey_file(client.context, Variable("WIRRO_TLS_KEY").c_str(),
                                SSL_FILETYPE_PEM);
  }
  const std::string target = Variable("DOOR_TARGET");
  const auto colon = target.rfind(':');
  client.target.sin_family = AF_INET;
  client.target.sin_port = htons(static_cast<std::uint16_t>(std::atoi(target.c_str() + colon + 1)));
  ::inet_pton(AF_INET, target.substr(0, colon).c_str(), &client.target.sin_addr);
  return client;
}

// One handshake; with `hello`, then that hello and the server's answer to
// it. True when all of it went through.
bool Handshake(const RawClient& client, const std::vector<std::uint8_t>* hello) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  bool done = false;
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&client.target), sizeof client.target) == 0) {
    SSL* ssl = SSL_new(client.context);
    SSL_set_fd(ssl, fd);
    done = SSL_connect(ssl) == 1;
    if (done && hello != nullptr) {
      std::uint8_t answer[4];
      done = SSL_write(ssl, hello->data(), static_cast<int>(hello->size())) > 0 &&
             SSL_read(ssl, answer, sizeof answer) > 0;
    }
    SSL_free(ssl);
  }
  ERR_clear_error();
  ::close(fd);
  return done;
}

// Handshakes as fast as `threads` clients can for `seconds`; prints the
// handshakes a second completed.
int Rate() {
  const RawClient client = MakeRawClient(true);
  const std::vector<std::uint8_t> hello = wire::EncodeClientHello({"NOT-OFFERED", {}});
  const int threads = Setting("DOOR_RATE_THREADS", 32);
  const auto until = Clock::now() + std::chrono::seconds(Setting("DOOR_SECONDS", 5));
  std::atomic<long> done{0}, failed{0};
  brix_bench::SayReady();
  const auto start = Clock::now();
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&] {
      while (Clock::now() < until) ++(Handshake(client, &hello) ? done : failed);
    });
  }
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "rate/tls: %.0f handshakes/s over %d clients (%ld failed)\n",
               static_cast<double>(done) / seconds, threads, failed.load());
  std::ofstream(Variable("DOOR_RATE_FILE")) << done.load();
  brix_bench::AnswerUntilEndOfInput();
  return 0;
}

// Handshakes without a certificate at DOOR_FLOOD_RATE a second, spread
// over enough clients that a slow handshake does not slow the flood, until
// its input ends.
int Flood() {
  const RawClient client = MakeRawClient(false);
  const int rate = Setting("DOOR_FLOOD_RATE", 500);
  constexpr int kThreads = 64;
  const auto interval = std::chrono::microseconds(1000000LL * kThreads / rate);
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::vector<std::thread> workers;
  const auto start = Clock::now();
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      auto next = start + interval * t / kThreads;
      while (!stop) {
        std::this_thread::sleep_until(next);
        next += interval;
        // Behind by more than a second: the flood goes on from now.
        if (Clock::now() - next > std::chrono::seconds(1)) next = Clock::now();
        Handshake(client, nullptr);
        ++sent;
      }
    });
  }
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  stop = true;
  for (auto& worker : workers) worker.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::fprintf(stderr, "flood: %.0f handshakes/s sent\n", static_cast<double>(sent) / seconds);
  return 0;
}

// ---- the measurements ----------------------------------------------------------

std::vector<double> Connects(const std::string& endpoint, int count,
                             std::chrono::milliseconds pause) {
  std::vector<double> samples;
  for (int i = 0; i < count; ++i) {
    const auto start = Clock::now();
    try {
      auto root = brix::IDistributedRip::Connect(endpoint);
      if (root) samples.push_back(Milliseconds(Clock::now() - start));
    } catch (const std::exception& error) {
      std::cerr << "connect: " << error.what() << '\n';
    }
    std::this_thread::sleep_for(pause);
  }
  return samples;
}

// A server process at `endpoint`; `bound` gets where it listens.
std::unique_ptr<brix_bench::Peer> StartServer(const std::string& directory,
                                              const std::string& endpoint, std::string& bound) {
  const std::string file = directory + "/bound";
  ::setenv("DOOR_BOUND_FILE", file.c_str(), 1);
  ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable, endpoint.c_str(), 1);
  auto server = std::make_unique<brix_bench::Peer>("--serve");
  std::ifstream(file) >> bound;
  return server;
}

int Measure() {
  char pattern[] = "/tmp/door-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
  const std::string directory = pattern;
  test_support::TestAuthority authority(directory, "door");
  const auto issued = authority.Issue("door-peer", {"127.0.0.1"});
  ::setenv("WIRRO_TLS_CA", authority.CertificateFile().c_str(), 1);
  ::setenv("WIRRO_TLS_CERT", issued.certificateFile.c_str(), 1);
  ::setenv("WIRRO_TLS_KEY", issued.keyFile.c_str(), 1);
  const int connects = Setting("DOOR_CONNECTS", 200);
  const int seconds = Setting("DOOR_SECONDS", 5);

  std::string tcp, tls;
  auto tcpServer = StartServer(directory, "tcp::0", tcp);
  auto tlsServer = StartServer(directory, "tls::0", tls);
  const auto pause = std::chrono::milliseconds(2);
  std::cout << "connect/tcp: " << Spread(Connects(tcp, connects, pause)) << '\n';
  std::cout << "connect/tls: " << Spread(Connects(tls, connects, pause)) << '\n';

  ::setenv("DOOR_TARGET", tls.substr(4).c_str(), 1);
  // Several client processes, so that the clients' own handshakes are not
  // what bounds the rate.
  const int processes = Setting("DOOR_RATE_PROCESSES", 3);
  const std::int64_t cpuBefore = tlsServer->CpuMicroseconds();
  const auto rateStart = Clock::now();
  {
    std::vector<std::unique_ptr<brix_bench::Peer>> rates;
    for (int i = 0; i < processes; ++i) {
      ::setenv("DOOR_RATE_FILE", (directory + "/rate" + std::to_string(i)).c_str(), 1);
      rates.push_back(std::make_unique<brix_bench::Peer>("--rate"));
    }
  }  // each prints its own line
  const double cpu = static_cast<double>(tlsServer->CpuMicroseconds() - cpuBefore);
  const double wall = std::chrono::duration<double, std::micro>(Clock::now() - rateStart).count();
  long handshakes = 0;
  for (int i = 0; i < processes; ++i) {
    long count = 0;
    std::ifstream(directory + "/rate" + std::to_string(i)) >> count;
    handshakes += count;
  }
  std::printf("rate/tls: %.0f handshakes/s from %d processes\n",
              static_cast<double>(handshakes) * 1e6 / wall, processes);
  // What the server spends on a handshake, and how many cores it kept busy:
  // its capacity, whether the clients could keep up or not.
  std::printf("rate/tls: the server's CPU per handshake %.0f us, cores busy %.2f\n",
              handshakes > 0 ? cpu / static_cast<double>(handshakes) : 0.0, cpu / wall);
  {
    brix_bench::Peer flood("--flood");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    std::cout << "flood/tls: newcomers wait "
              << Spread(Connects(tls, seconds * 10, std::chrono::milliseconds(100))) << '\n';
  }
  tlsServer.reset();
  tcpServer.reset();
  std::filesystem::remove_all(directory);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string role = argc == 2 ? argv[1] : "";
  try {
    if (role == "--serve") return Serve();
    if (role == "--rate") return Rate();
    if (role == "--flood") return Flood();
    return Measure();
  } catch (const std::exception& error) {
    std::cerr << "door_bench " << role << ": " << error.what() << '\n';
    return 1;
  }
}
