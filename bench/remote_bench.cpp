// Round trips and throughput of remote calls.
//
// - rtt/inproc/...: the provider's handleSignal and handleFrame (the frame of
//   FrameContent.h) called by the server over the in-process connection;
// - rtt/socket/...: the same calls over the Unix socket transport, to a
//   client in another process, and the manager's handleSignal the other way,
//   from this process as a client to a server in another process;
// - rtt/tcp/..., rtt/tls/...: the provider's calls over TCP and over TLS on
//   loopback, to clients in other processes (certificates made at start);
// - floor/raw_socket/...: a plain Unix-socket ping-pong between two
//   processes carrying the bytes the transport carries for those calls
//   (its frame header and the call message out, a frame header back), with
//   blocking reads and writes and no other work;
// - throughput/socket/handleSignal: calls per second of the manager's
//   handleSignal over one Unix-socket connection from 1, 2, 4, ... threads
//   up to the core count, and 4 times the core count; and, for what the
//   machine itself allows, the same with every thread on a connection of
//   its own.
//
// The peers are this program started again with --serve, --provide or
// --echo. Each reads its standard input until it ends, so a peer never
// outlives the benchmark, however it ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "FrameContent.h"
#include "TestCertificates.h"
#include "brix/IDistributedRip.h"
#include "idle_interfaces.h"
#include "socket/Wire.h"
#include "wirro/socket/Socket.h"

extern char** environ;

namespace {

namespace brix = tarn::iface::brix;
namespace wire = tarn::kelpa::wirro::socket::wire;

// ---- the objects on both ends ----------------------------------------------------

// Both ends receive every call and do nothing with it: what is measured is
// the carrying, the encoding and the decoding.
using brix::testing::IdleManager;
using brix::testing::IdleProvider;

// The root object of a server: an idle manager for every client, and the
// client's provider kept, in the order the clients registered.
class BenchRip : public brix::IDistributedRip {
 public:
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;

  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      providers_.push_back(std::move(provider));
    }
    registered_.notify_all();
    return std::make_shared<IdleManager>();
  }

  // The provider the `index`th client registered; waits for it a while.
  std::shared_ptr<brix::IBitmapSurfaceProvider> Provider(std::size_t index) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!registered_.wait_for(lock, std::chrono::seconds(20),
                              [&] { return providers_.size() > index; })) {
      throw std::runtime_error("no client registered its provider");
    }
    return providers_[index];
  }

  void DropProviders() {
    std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> providers;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      providers.swap(providers_);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable registered_;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> providers_;
};

// ---- I/O helpers -------------------------------------------------------------------

void WriteAll(int fd, const void* data, std::size_t count) {
  const auto* at = static_cast<const std::uint8_t*>(data);
  while (count > 0) {
    const ssize_t written = ::write(fd, at, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) throw std::runtime_error(std::string("write: ") + std::strerror(errno));
    at += written;
    count -= static_cast<std::size_t>(written);
  }
}

// False at the end of the input before the first byte.
bool ReadAll(int fd, void* data, std::size_t count) {
  auto* at = static_cast<std::uint8_t*>(data);
  const std::size_t wanted = count;
  while (count > 0) {
    const ssize_t got = ::read(fd, at, count);
    if (got < 0 && errno == EINTR) continue;
    if (got == 0 && count == wanted) return false;
    if (got <= 0) throw std::runtime_error("read: the peer went away");
    at += got;
    count -= static_cast<std::size_t>(got);
  }
  return true;
}

// Blocks until the standard input ends: how a peer learns that the
// benchmark is done (or gone).
void WaitForEndOfInput() {
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) != 0) {
  }
}

void SayReady() { WriteAll(STDOUT_FILENO, "ready\n", 6); }

// ---- the peers ---------------------------------------------------------------------

int Serve() {
  auto rip = std::make_shared<BenchRip>();
  BenchRip::RegisterServer(rip);
  if (tarn::kelpa::wirro::socket::ListeningEndpoint("BRIX").empty()) {
    std::cerr << "remote_bench --serve: the server does not listen\n";
    return 1;
  }
  SayReady();
  WaitForEndOfInput();
  BenchRip::UnregisterServer();
  rip->DropProviders();
  return 0;
}

int Provide() {
  auto root = brix::IDistributedRip::Connect();
  if (!root) return 1;
  auto manager = root->registerBitmapSurfaceProvider(std::make_shared<IdleProvider>());
  if (!manager) return 1;
  SayReady();
  WaitForEndOfInput();
  return 0;
}

// The floor: reads a frame (header, then the payload its first four bytes
// announce) and answers with a header alone, until the socket closes.
int Echo(int fd) {
  std::uint8_t header[wire::kFrameHeaderSize];
  std::vector<std::uint8_t> payload;
  while (ReadAll(fd, header, sizeof header)) {
    std::uint32_t size;
    std::memcpy(&size, header, sizeof size);
    payload.resize(size);
    if (!ReadAll(fd, payload.data(), size)) return 1;
    std::uint32_t none = 0;
    std::memcpy(header, &none, sizeof none);
    WriteAll(fd, header, sizeof header);
  }
  return 0;
}

// ---- starting the peers ------------------------------------------------------------

// A peer process: this program with `role`, its standard input and output
// on pipes of ours, and `extraFd` (when not -1) as its descriptor 3.
class Peer {
 public:
  Peer(const std::string& role, int extraFd = -1) {
    // Close-on-exec, so that no other peer holds them: each peer sees its
    // own input end when this process closes it.
    int input[2];
    int output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    if (extraFd >= 0) posix_spawn_file_actions_adddup2(&actions, extraFd, 3);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::vector<char*> argv{self.data(), const_cast<char*>(role.c_str()), nullptr};
    const int failed = posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    toPeer_ = input[1];
    fromPeer_ = output[0];
    if (failed != 0) throw std::runtime_error("cannot start the peer " + role);
    WaitReady(role);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Ends the peer's input and waits for it to leave.
  ~Peer() {
    ::close(toPeer_);
    ::close(fromPeer_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

 private:
  void WaitReady(const std::string& role) {
    std::string line;
    pollfd ready{fromPeer_, POLLIN, 0};
    while (line.find('\n') == std::string::npos) {
      if (::poll(&ready, 1, 20000) <= 0)
        throw std::runtime_error("the peer " + role + " is silent");
      char buffer[64];
      const ssize_t got = ::read(fromPeer_, buffer, sizeof buffer);
      if (got <= 0) throw std::runtime_error("the peer " + role + " failed to start");
      line.append(buffer, static_cast<std::size_t>(got));
    }
  }

  pid_t pid_ = -1;
  int toPeer_ = -1;
  int fromPeer_ = -1;
};

// ---- everything the benchmarks use, set up once ------------------------------------

int Cores() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

struct Setup {
  Setup() {
    // The raw floor first, before any thread of the transport runs.
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
      throw std::runtime_error("socketpair");
    }
    echo = std::make_unique<Peer>("--echo", pair[1]);
    ::close(pair[1]);
    rawSocket = pair[0];

    char pattern[] = "/tmp/brix-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp");
    directory = pattern;

    // This process as a client of a server in another process. With no
    // server of its own registered yet, Connect goes to the socket.
    ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable,
             ("unix:" + directory + "/server.sock").c_str(), 1);
    server = std::make_unique<Peer>("--serve");
    remoteRoot = brix::IDistributedRip::Connect();
    if (!remoteRoot) throw std::runtime_error("no connection to the server process");
    remoteManager = remoteRoot->registerBitmapSurfaceProvider(std::make_shared<IdleProvider>());
    for (int i = 0; i < Cores(); ++i) {
      ownRoots.push_back(brix::IDistributedRip::Connect());
      if (!ownRoots.back()) throw std::runtime_error("no further connection to the server process");
      ownManagers.push_back(
          ownRoots.back()->registerBitmapSurfaceProvider(std::make_shared<IdleProvider>()));
    }

    // This process as the server, for a client in this process and one in
    // another.
    ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable,
             ("unix:" + directory + "/client.sock").c_str(), 1);
    rip = std::make_shared<BenchRip>();
    BenchRip::RegisterServer(rip);
    localRoot = brix::IDistributedRip::Connect();
    if (!localRoot) throw std::runtime_error("no in-process connection");
    localManager = localRoot->registerBitmapSurfaceProvider(localProvider);
    inProcessProvider = rip->Provider(0);
    client = std::make_unique<Peer>("--provide");
    socketProvider = rip->Provider(1);

    // Then TCP and TLS: the server moves its listener to each in turn (the
    // connections made go on), and a client process connects there.
    authority = std::make_unique<test_support::TestAuthority>(directory, "bench");
    const auto issued = authority->Issue("bench-peer", {"127.0.0.1"});
    ::setenv("WIRRO_TLS_CA", authority->CertificateFile().c_str(), 1);
    ::setenv("WIRRO_TLS_CERT", issued.certificateFile.c_str(), 1);
    ::setenv("WIRRO_TLS_KEY", issued.keyFile.c_str(), 1);
    for (const char* where : {"tcp::0", "tls::0"}) {
      ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable, where, 1);
      BenchRip::RegisterServer(rip);
      ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable,
               tarn::kelpa::wirro::socket::ListeningEndpoint("BRIX").c_str(), 1);
      networkClients.push_back(std::make_unique<Peer>("--provide"));
      networkProviders.push_back(rip->Provider(1 + networkClients.size()));
    }
  }

  ~Setup() {
    inProcessProvider.reset();
    socketProvider.reset();
    networkProviders.clear();
    rip->DropProviders();
    localManager.reset();
    localRoot.reset();
    ownManagers.clear();
    ownRoots.clear();
    remoteManager.reset();
    remoteRoot.reset();
    client.reset();
    networkClients.clear();
    BenchRip::UnregisterServer();
    server.reset();
    ::close(rawSocket);
    echo.reset();
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  }

  brix_bench::FrameContent frame;

  std::unique_ptr<Peer> echo;
  int rawSocket = -1;
  std::string directory;

  std::unique_ptr<Peer> server;
  std::shared_ptr<brix::IDistributedRip> remoteRoot;
  std::shared_ptr<brix::IBitmapSurfaceManager> remoteManager;
  // One connection each, for the throughput of threads that share none.
  std::vector<std::shared_ptr<brix::IDistributedRip>> ownRoots;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceManager>> ownManagers;

  std::shared_ptr<BenchRip> rip;
  std::shared_ptr<IdleProvider> localProvider = std::make_shared<IdleProvider>();
  std::shared_ptr<brix::IDistributedRip> localRoot;
  std::shared_ptr<brix::IBitmapSurfaceManager> localManager;
  std::shared_ptr<brix::IBitmapSurfaceProvider> inProcessProvider;
  std::unique_ptr<Peer> client;
  std::shared_ptr<brix::IBitmapSurfaceProvider> socketProvider;
  std::unique_ptr<test_support::TestAuthority> authority;
  // Over tcp: and over tls:, in that order.
  std::vector<std::unique_ptr<Peer>> networkClients;
  std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> networkProviders;
};

Setup* theSetup = nullptr;

// ---- the benchmarks ----------------------------------------------------------------

void Signal(benchmark::State& state, brix::IBitmapSurfaceProvider& provider) {
  for (auto _ : state) provider.handleSignal();
}

void Frame(benchmark::State& state, brix::IBitmapSurfaceProvider& provider) {
  const auto& frame = theSetup->frame;
  for (auto _ : state) provider.handleFrame(1, frame.params, frame.objects);
  state.SetBytesProcessed(state.iterations() * frame.SizeOf());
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

// The request frame of a call of `payload` bytes, as the transport sends it.
std::vector<std::uint8_t> RequestFrame(std::size_t payload) {
  wire::FrameHeader header;
  header.payloadSize = static_cast<std::uint32_t>(payload);
  header.kind = wire::FrameKind::kRequest;
  header.callId = 1;
  std::uint8_t encoded[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, encoded);
  std::vector<std::uint8_t> frame(encoded, encoded + sizeof encoded);
  frame.resize(frame.size() + payload, 0x5A);
  return frame;
}

void RawPingPong(benchmark::State& state, std::size_t payload) {
  const std::vector<std::uint8_t> request = RequestFrame(payload);
  std::uint8_t reply[wire::kFrameHeaderSize];
  for (auto _ : state) {
    WriteAll(theSetup->rawSocket, request.data(), request.size());
    if (!ReadAll(theSetup->rawSocket, reply, sizeof reply)) {
      state.SkipWithError("the echo peer went away");
      break;
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(payload));
}

// The call messages: the 9-byte header, and for handleFrame the frame id
// and the two records.
constexpr std::size_t kHeaderSize = 9;

void Register() {
  auto rtt = [](const char* name, auto run) {
    benchmark::RegisterBenchmark(name, run)->UseRealTime()->Unit(benchmark::kMicrosecond);
  };
  rtt("rtt/inproc/handleSignal",
      [](benchmark::State& s) { Signal(s, *theSetup->inProcessProvider); });
  rtt("rtt/inproc/handleFrame",
      [](benchmark::State& s) { Frame(s, *theSetup->inProcessProvider); });
  rtt("rtt/socket/handleSignal", [](benchmark::State& s) { Signal(s, *theSetup->socketProvider); });
  rtt("rtt/socket/handleFrame", [](benchmark::State& s) { Frame(s, *theSetup->socketProvider); });
  rtt("rtt/socket/manager_handleSignal", ManagerSignal);
  rtt("rtt/tcp/handleSignal",
      [](benchmark::State& s) { Signal(s, *theSetup->networkProviders[0]); });
  rtt("rtt/tcp/handleFrame", [](benchmark::State& s) { Frame(s, *theSetup->networkProviders[0]); });
  rtt("rtt/tls/handleSignal",
      [](benchmark::State& s) { Signal(s, *theSetup->networkProviders[1]); });
  rtt("rtt/tls/handleFrame", [](benchmark::State& s) { Frame(s, *theSetup->networkProviders[1]); });
  rtt("floor/raw_socket/handleSignal", [](benchmark::State& s) { RawPingPong(s, kHeaderSize); });
  rtt("floor/raw_socket/handleFrame", [](benchmark::State& s) {
    RawPingPong(s, kHeaderSize + 4 + static_cast<std::size_t>(theSetup->frame.SizeOf()));
  });

  const int cores = Cores();
  auto* throughput = benchmark::RegisterBenchmark("throughput/socket/handleSignal", ManagerSignal);
  for (int threads = 1; threads < cores; threads *= 2) throughput->Threads(threads);
  throughput->Threads(cores)->Threads(4 * cores)->UseRealTime()->Unit(benchmark::kMicrosecond);
  auto* apart =
      benchmark::RegisterBenchmark("throughput/own_connections/handleSignal", OwnConnectionSignal);
  for (int threads = 1; threads < cores; threads *= 2) apart->Threads(threads);
  apart->Threads(cores)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--serve") == 0) return Serve();
  if (argc == 2 && std::strcmp(argv[1], "--provide") == 0) return Provide();
  if (argc == 2 && std::strcmp(argv[1], "--echo") == 0) {
    ::close(STDIN_FILENO);
    SayReady();
    ::close(STDOUT_FILENO);
    return Echo(3);
  }

  std::unique_ptr<Setup> setup;
  try {
    setup = std::make_unique<Setup>();
  } catch (const std::exception& error) {
    std::cerr << "remote_bench: " << error.what() << '\n';
    return 1;
  }
  theSetup = setup.get();
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  theSetup = nullptr;
  setup.reset();
  return 0;
}
