// SPDX-License-Identifier: Apache-2.0
// Round trips and throughput of remote calls.
//
// - rtt/inproc/...: the provider's handleSignal and handleFrame (the frame of
//   FrameContent.h) called by the server over the in-process connection;
// - rtt/socket/...: the same calls over the Unix socket transport, to a
//   client in another process, and the manager's handleSignal the other way,
//   from this process as a client to a server in another process;
// - rtt/tcp/..., rtt/tls/...: the provider's calls over TCP and over TLS on
//   loopback, to clients in other processes (certificates made at start);
// - floor/raw_socket/... and floor/raw_socket_busy_poll/...: a plain
//   Unix-socket ping-pong between two processes carrying exactly the frames
//   the transport carries for those calls (the request frame, the call
//   message as a proxy writes it, out; the reply frame of an operation that
//   returns nothing, a header alone, back) and doing no other work. In the
//   first both ends sleep in blocking reads; in the second both ends spin on
//   reads that do not wait, so that no round trip pays for a wake-up;
// - throughput/socket/handleSignal: calls per second of the manager's
//   handleSignal over one Unix-socket connection from 1, 2, 4, ... threads
//   up to the core count, 16, and 4 times the core count; and, for what the
//   machine itself allows, the same with every thread on a connection of
//   its own (at least 16 of them, whatever the core count);
// - throughput/socket/handleFrame and throughput/own_connections/handleFrame:
//   frame calls per second from 1, 4 and 16 threads of the server to a
//   client process, over the one connection of that client's provider, and
//   with every thread calling a provider on a connection of its own (16
//   connections of one client process).
//
// Every round trip between processes also reports the CPU time a call takes
// in both processes together (cpu_us/call), and in each (.._here, .._peer).
//
// The peers are this program started again with --serve, --provide, --echo
// --provide-many, --echo or --echo-busy-poll (BenchProcess.h).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "BenchProcess.h"
#include "CpuMeter.h"
#include "FrameContent.h"
#include "RunBenchmarks.h"
#include "TestCertificates.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "idle_interfaces.h"
#include "socket/Wire.h"
#include "wirro/socket/Socket.h"
#include "wirro/testing.h"

namespace {

namespace brix = tarn::iface::brix;
namespace wire = tarn::kelpa::wirro::socket::wire;

// ---- the objects on both ends ----------------------------------------------------

// Both ends receive every call and do nothing with it: what is measured is
// the carrying, the encoding and the decoding.
using brix::testing::IdleProvider;
using brix::testing::IdleRip;

// ---- the peers ---------------------------------------------------------------------

int Serve() {
  auto rip = std::make_shared<IdleRip>();
  IdleRip::RegisterServer(rip);
  if (tarn::kelpa::wirro::socket::ListeningEndpoint("BRIX").empty()) {
    std::cerr << "remote_bench --serve: the server does not listen\n";
    return 1;
  }
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  IdleRip::UnregisterServer();
  rip->DropProviders();
  return 0;
}

// The connections of the frame calls' own-connection throughput, made by
// one client process.
constexpr int kFrameConnections = 16;

// A client with `connections` connections to the server, a provider
// registered on each.
int Provide(int connections) {
  std::vector<std::shared_ptr<brix::IDistributedRip>> roots;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceManager>> managers;
  for (int i = 0; i < connections; ++i) {
    roots.push_back(brix::IDistributedRip::Connect());
    if (!roots.back()) return 1;
    managers.push_back(
        roots.back()->registerBitmapSurfaceProvider(std::make_shared<IdleProvider>()));
    if (!managers.back()) return 1;
  }
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  return 0;
}

// ---- the floors --------------------------------------------------------------------

// How the two ends of a floor wait for bytes: in read(2), asleep until they
// come, or in a loop of reads that do not wait, on a core of their own.
enum class Waiting { kBlocking, kBusyPoll };

// The busy-polling echo rests in poll(2) once nothing has come for this
// long, so that it does not take a core away from the other benchmarks;
// within a benchmark the next request always comes sooner.
constexpr auto kEchoPatience = std::chrono::milliseconds(50);

// Reads `count` bytes without ever sleeping in the read itself. False at the
// end of the input before the first byte. With `patience` (not zero), waits
// in poll(2) after that long with nothing to read.
bool SpinRead(int fd, void* data, std::size_t count, std::chrono::nanoseconds patience) {
  auto* at = static_cast<std::uint8_t*>(data);
  const std::size_t wanted = count;
  std::chrono::steady_clock::time_point idleSince;
  unsigned misses = 0;
  while (count > 0) {
    const ssize_t got = ::recv(fd, at, count, MSG_DONTWAIT);
    if (got > 0) {
      at += got;
      count -= static_cast<std::size_t>(got);
      misses = 0;
      continue;
    }
    if (got == 0 && count == wanted) return false;
    if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
      throw std::runtime_error("read: the peer went away");
    }
    if (patience.count() == 0) continue;
    // The clock is read seldom, so that the loop stays a loop of reads.
    if (++misses == 1) idleSince = std::chrono::steady_clock::now();
    if (misses % 1024 != 0 || std::chrono::steady_clock::now() - idleSince < patience) continue;
    pollfd readable{fd, POLLIN, 0};
    ::poll(&readable, 1, -1);
    misses = 0;
  }
  return true;
}

void SpinWrite(int fd, const void* data, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const ssize_t sent = ::send(fd, at, count, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (sent > 0) {
      at += sent;
      count -= static_cast<std::size_t>(sent);
    } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
      throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    }
  }
}

// The reply frame the transport sends for a call whose operation returns
// nothing: a reply header with the request's call id and an empty payload.
void ReplyHeader(std::uint64_t callId, std::uint8_t (&out)[wire::kFrameHeaderSize]) {
  wire::FrameHeader header;
  header.kind = wire::FrameKind::kReply;
  header.callId = callId;
  wire::EncodeFrameHeader(header, out);
}

// The floor's far end: reads a request frame (its header, then the payload
// the header announces, in as few reads as the socket allows) and answers
// with the reply frame, until the socket closes.
void Echo(int fd, Waiting waiting) {
  const bool spin = waiting == Waiting::kBusyPoll;
  auto read = [&](void* data, std::size_t count) {
    return spin ? SpinRead(fd, data, count, kEchoPatience) : brix_bench::ReadAll(fd, data, count);
  };
  std::uint8_t header[wire::kFrameHeaderSize];
  std::vector<std::uint8_t> payload;
  std::string error;
  while (read(header, sizeof header)) {
    const auto request = wire::ParseFrameHeader(header, wire::kDefaultMaxPayload, error);
    if (!request) throw std::runtime_error("echo: " + error);
    payload.resize(request->payloadSize);
    if (!read(payload.data(), payload.size())) throw std::runtime_error("echo: a cut frame");
    ReplyHeader(request->callId, header);
    if (spin) {
      SpinWrite(fd, header, sizeof header);
    } else {
      brix_bench::WriteAll(fd, header, sizeof header);
    }
  }
}

// The echo on descriptor 3, answering questions about its CPU meanwhile.
int EchoPeer(Waiting waiting) {
  int status = 0;
  std::thread echo([&] {
    try {
      Echo(3, waiting);
    } catch (const std::exception& error) {
      std::cerr << "remote_bench: " << error.what() << '\n';
      status = 1;
    }
  });
  brix_bench::SayReady();
  brix_bench::AnswerUntilEndOfInput();
  ::shutdown(3, SHUT_RDWR);
  echo.join();
  return status;
}

// ---- everything the benchmarks use, set up once ------------------------------------

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// A socket pair, one end for this process and the other for an echo peer.
struct Floor {
  explicit Floor(Waiting waiting) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error("socketpair");
    }
    echo = std::make_unique<brix_bench::Peer>(
        waiting == Waiting::kBlocking ? "--echo" : "--echo-busy-poll", pair[1]);
    ::close(pair[1]);
    socket = pair[0];
  }
  Floor(const Floor&) = delete;
  Floor& operator=(const Floor&) = delete;
  // Closing our end first ends the echo.
  ~Floor() {
    ::close(socket);
    echo.reset();
  }

  std::unique_ptr<brix_bench::Peer> echo;
  int socket = -1;
};

// The request message a proxy writes for a call, taken from a recorder.
std::vector<std::uint8_t> CallMessage(
    const std::function<void(brix::IBitmapSurfaceProvider&)>& call) {
  auto recorder = std::make_shared<tarn::kelpa::wirro::testing::RecordingConnectionHandler>(true);
  {
    auto proxy = std::make_shared<brix::BitmapSurfaceProviderProxy>(1, recorder);
    call(*proxy);
  }
  return recorder->Requests().front();
}

// Enough own connections for every thread count of the throughput
// benchmarks, 16 whatever the core count.
int OwnConnections() { return std::max(Cores(), 16); }

struct Setup {
  Setup() {
    // The raw floors first, before any thread of the transport runs.
    blockingFloor = std::make_unique<Floor>(Waiting::kBlocking);
    busyPollFloor = std::make_unique<Floor>(Waiting::kBusyPoll);
    signalMessage = CallMessage([](brix::IBitmapSurfaceProvider& p) { p.handleSignal(); });
    frameMessage = CallMessage(
        [this](brix::IBitmapSurfaceProvider& p) { p.handleFrame(1, frame.params, frame.objects); });

    char pattern[] = "/tmp/brix-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    directory = pattern;

    // This process as a client of a server in another process. With no
    // server of its own registered yet, Connect goes to the socket.
    ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable,
             ("unix:" + directory + "/server.sock").c_str(), 1);
    server = std::make_unique<brix_bench::Peer>("--serve");
    remoteRoot = brix::IDistributedRip::Connect();
    if (!remoteRoot) throw std::runtime_error("no connection to the server process");
    remoteManager = remoteRoot->registerBitmapSurfaceProvider(std::make_shared<IdleProvider>());
    for (int i = 0; i < OwnConnections(); ++i) {
      ownRoots.push_back(brix::IDistributedRip::Connect());
      if (!ownRoots.back()) throw std::runtime_error("no further connection to the server process");
      ownManagers.push_back(
          ownRoots.back()->registerBitmapSurfaceProvider(std::make_shared<IdleProvider>()));
    }

    // This process as the server, for a client in this process and one in
    // another.
    ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable,
             ("unix:" + directory + "/client.sock").c_str(), 1);
    rip = std::make_shared<IdleRip>();
    IdleRip::RegisterServer(rip);
    localRoot = brix::IDistributedRip::Connect();
    if (!localRoot) throw std::runtime_error("no in-process connection");
    localManager = localRoot->registerBitmapSurfaceProvider(localProvider);
    inProcessProvider = rip->Provider(0);
    client = std::make_unique<brix_bench::Peer>("--provide");
    socketProvider = rip->Provider(1);
    frameClient = std::make_unique<brix_bench::Peer>("--provide-many");
    for (int i = 0; i < kFrameConnections; ++i) {
      frameProviders.push_back(rip->Provider(2 + static_cast<std::size_t>(i)));
    }

    // Then TCP and TLS: the server moves its listener to each in turn (the
    // connections made go on), and a client process connects there.
    authority = std::make_unique<test_support::TestAuthority>(directory, "bench");
    const auto issued = authority->Issue("bench-peer", {"127.0.0.1"});
    ::setenv("WIRRO_TLS_CA", authority->CertificateFile().c_str(), 1);
    ::setenv("WIRRO_TLS_CERT", issued.certificateFile.c_str(), 1);
    ::setenv("WIRRO_TLS_KEY", issued.keyFile.c_str(), 1);
    for (const char* where : {"tcp::0", "tls::0"}) {
      ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable, where, 1);
      IdleRip::RegisterServer(rip);
      ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable,
               tarn::kelpa::wirro::socket::ListeningEndpoint("BRIX").c_str(), 1);
      networkClients.push_back(std::make_unique<brix_bench::Peer>("--provide"));
      networkProviders.push_back(rip->Provider(1 + frameProviders.size() + networkClients.size()));
    }
  }

  ~Setup() {
    inProcessProvider.reset();
    socketProvider.reset();
    frameProviders.clear();
    networkProviders.clear();
    rip->DropProviders();
    localManager.reset();
    localRoot.reset();
    ownManagers.clear();
    ownRoots.clear();
    remoteManager.reset();
    remoteRoot.reset();
    client.reset();
    frameClient.reset();
    networkClients.clear();
    IdleRip::UnregisterServer();
    server.reset();
    busyPollFloor.reset();
    blockingFloor.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  brix_bench::FrameContent frame;

  std::unique_ptr<Floor> blockingFloor;
  std::unique_ptr<Floor> busyPollFloor;
  // What the transport carries for the two calls, after its frame header.
  std::vector<std::uint8_t> signalMessage;
  std::vector<std::uint8_t> frameMessage;
  std::string directory;

  std::unique_ptr<brix_bench::Peer> server;
  std::shared_ptr<brix::IDistributedRip> remoteRoot;
  std::shared_ptr<brix::IBitmapSurfaceManager> remoteManager;
  // One connection each, for the throughput of threads that share none.
  std::vector<std::shared_ptr<brix::IDistributedRip>> ownRoots;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceManager>> ownManagers;

  std::shared_ptr<IdleRip> rip;
  std::shared_ptr<IdleProvider> localProvider = std::make_shared<IdleProvider>();
  std::shared_ptr<brix::IDistributedRip> localRoot;
  std::shared_ptr<brix::IBitmapSurfaceManager> localManager;
  std::shared_ptr<brix::IBitmapSurfaceProvider> inProcessProvider;
  std::unique_ptr<brix_bench::Peer> client;
  std::shared_ptr<brix::IBitmapSurfaceProvider> socketProvider;
  // One client process with a provider on each of its kFrameConnections
  // connections.
  std::unique_ptr<brix_bench::Peer> frameClient;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> frameProviders;
  std::unique_ptr<test_support::TestAuthority> authority;
  // Over tcp: and over tls:, in that order.
  std::vector<std::unique_ptr<brix_bench::Peer>> networkClients;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> networkProviders;
};

Setup* theSetup = nullptr;

// ---- the benchmarks ----------------------------------------------------------------

void Signal(benchmark::State& state, brix::IBitmapSurfaceProvider& provider,
            brix_bench::Peer* peer) {
  brix_bench::CpuMeter cpu(peer);
  for (auto _ : state) provider.handleSignal();
  cpu.Report(state);
}

void Frame(benchmark::State& state, brix::IBitmapSurfaceProvider& provider,
           brix_bench::Peer* peer) {
  const auto& frame = theSetup->frame;
  brix_bench::CpuMeter cpu(peer);
  for (auto _ : state) provider.handleFrame(1, frame.params, frame.objects);
  cpu.Report(state);
  state.SetBytesProcessed(state.iterations() * frame.SizeOf());
}

// Frame calls per second: summed over the threads, divided by the real time.
void FrameThroughput(benchmark::State& state, brix::IBitmapSurfaceProvider& provider) {
  const auto& frame = theSetup->frame;
  for (auto _ : state) provider.handleFrame(1, frame.params, frame.objects);
  state.SetItemsProcessed(state.iterations());
}

void OwnConnectionSignal(benchmark::State& state) {
  auto& manager = *theSetup->ownManagers.at(static_cast<std::size_t>(state.thread_index()));
  for (auto _ : state) manager.handleSignal();
  state.SetItemsProcessed(state.iterations());
}

void ManagerSignal(benchmark::State& state) {
  auto& manager = *theSetup->remoteManager;
  for (auto _ : state) manager.handleSignal();
  // Summed over the threads and divided by the real time: calls per second.
  state.SetItemsProcessed(state.iterations());
}

void TimedManagerSignal(benchmark::State& state) {
  auto& manager = *theSetup->remoteManager;
  brix_bench::CpuMeter cpu(theSetup->server.get());
  for (auto _ : state) manager.handleSignal();
  cpu.Report(state);
}

// A call as the transport carries it, with nothing else: the request frame
// (header and message) out, the reply frame (a header alone) back, each
// written whole, the call id counting up as the transport's does, and the
// reply checked against the request. The two ends wait as `floor`'s do.
void RawPingPong(benchmark::State& state, Floor& floor, Waiting waiting,
                 const std::vector<std::uint8_t>& message) {
  const bool spin = waiting == Waiting::kBusyPoll;
  std::vector<std::uint8_t> request(wire::kFrameHeaderSize + message.size());
  std::copy(message.begin(), message.end(), request.begin() + wire::kFrameHeaderSize);
  wire::FrameHeader header;
  header.payloadSize = static_cast<std::uint32_t>(message.size());
  header.kind = wire::FrameKind::kRequest;
  std::uint8_t encoded[wire::kFrameHeaderSize];
  std::uint8_t expected[wire::kFrameHeaderSize];
  std::uint8_t reply[wire::kFrameHeaderSize];
  std::uint64_t callId = 0;
  brix_bench::CpuMeter cpu(floor.echo.get());
  for (auto _ : state) {
    header.callId = ++callId;
    wire::EncodeFrameHeader(header, encoded);
    std::memcpy(request.data(), encoded, sizeof encoded);
    bool answered;
    if (spin) {
      SpinWrite(floor.socket, request.data(), request.size());
      answered = SpinRead(floor.socket, reply, sizeof reply, std::chrono::nanoseconds::zero());
    } else {
      brix_bench::WriteAll(floor.socket, request.data(), request.size());
      answered = brix_bench::ReadAll(floor.socket, reply, sizeof reply);
    }
    ReplyHeader(callId, expected);
    if (!answered || std::memcmp(reply, expected, sizeof reply) != 0) {
      state.SkipWithError("the echo peer went away or answered another call");
      break;
    }
  }
  cpu.Report(state);
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(message.size()));
}

void Register() {
  auto rtt = [](const char* name, auto run) {
    benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMicrosecond);
  };
  rtt("rtt/inproc/handleSignal",
      [](benchmark::State& s) { Signal(s, *theSetup->inProcessProvider, nullptr); });
  rtt("rtt/inproc/handleFrame",
      [](benchmark::State& s) { Frame(s, *theSetup->inProcessProvider, nullptr); });
  rtt("rtt/socket/handleSignal",
      [](benchmark::State& s) { Signal(s, *theSetup->socketProvider, theSetup->client.get()); });
  rtt("rtt/socket/handleFrame",
      [](benchmark::State& s) { Frame(s, *theSetup->socketProvider, theSetup->client.get()); });
  rtt("rtt/socket/manager_handleSignal", TimedManagerSignal);
  rtt("rtt/tcp/handleSignal", [](benchmark::State& s) {
    Signal(s, *theSetup->networkProviders[0], theSetup->networkClients[0].get());
  });
  rtt("rtt/tcp/handleFrame", [](benchmark::State& s) {
    Frame(s, *theSetup->networkProviders[0], theSetup->networkClients[0].get());
  });
  rtt("rtt/tls/handleSignal", [](benchmark::State& s) {
    Signal(s, *theSetup->networkProviders[1], theSetup->networkClients[1].get());
  });
  rtt("rtt/tls/handleFrame", [](benchmark::State& s) {
    Frame(s, *theSetup->networkProviders[1], theSetup->networkClients[1].get());
  });
  rtt("floor/raw_socket/handleSignal", [](benchmark::State& s) {
    RawPingPong(s, *theSetup->blockingFloor, Waiting::kBlocking, theSetup->signalMessage);
  });
  rtt("floor/raw_socket/handleFrame", [](benchmark::State& s) {
    RawPingPong(s, *theSetup->blockingFloor, Waiting::kBlocking, theSetup->frameMessage);
  });
  rtt("floor/raw_socket_busy_poll/handleSignal", [](benchmark::State& s) {
    RawPingPong(s, *theSetup->busyPollFloor, Waiting::kBusyPoll, theSetup->signalMessage);
  });
  rtt("floor/raw_socket_busy_poll/handleFrame", [](benchmark::State& s) {
    RawPingPong(s, *theSetup->busyPollFloor, Waiting::kBusyPoll, theSetup->frameMessage);
  });

  // 1, 2, 4, ... up to the core count, 16 (the shared against own
  // comparison) and, on the shared connection, 4 times the core count.
  const int cores = Cores();
  std::set<int> counts{cores, 16};
  for (int threads = 1; threads < cores; threads *= 2) counts.insert(threads);
  auto* throughput = benchmark::RegisterBenchmark("throughput/socket/handleSignal", ManagerSignal);
  auto* apart =
      benchmark::RegisterBenchmark("throughput/own_connections/handleSignal", OwnConnectionSignal);
  for (const int threads : counts) {
    throughput->Threads(threads);
    apart->Threads(threads);
  }
  throughput->Threads(4 * cores)->UseRealTime()->Unit(benchmark::kMicrosecond);
  apart->UseRealTime()->Unit(benchmark::kMicrosecond);

  auto* frames = benchmark::RegisterBenchmark(
      "throughput/socket/handleFrame",
      [](benchmark::State& s) { FrameThroughput(s, *theSetup->socketProvider); });
  auto* ownFrames = benchmark::RegisterBenchmark(
      "throughput/own_connections/handleFrame", [](benchmark::State& s) {
        FrameThroughput(s,
                        *theSetup->frameProviders.at(static_cast<std::size_t>(s.thread_index())));
      });
  for (const int threads : {1, 4, kFrameConnections}) {
    frames->Threads(threads);
    ownFrames->Threads(threads);
  }
  frames->UseRealTime()->Unit(benchmark::kMicrosecond);
  ownFrames->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  if (argc == 2 && std::strcmp(argv[1], "--provide") == 0) return Provide(1);
  if (argc == 2 && std::strcmp(argv[1], "--provide-many") == 0) return Provide(kFrameConnections);
  if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) return EchoPeer(Waiting::kBlocking);
  if (argc == 2 && std::strcmp(argv[1], "--echo-busy-poll") == 0) {
    return EchoPeer(Waiting::kBusyPoll);
  }

  return brix_bench::RunBenchmarks("remote_bench", theSetup, Register, argc, argv);
}
