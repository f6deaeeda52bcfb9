// SPDX-License-Identifier: Apache-2.0
// A real server over the socket transport, fed untrusted connections: the
// process registers the service on a Unix socket of its own, and each input
// is everything one client sends on one connection, from its hello on. The
// bytes reach the hello handling, the frame decoder, the routing of frames
// and, through the connection's stub table, the binding's stubs.
//
// After the input the client stops sending and only reads. The server must
// then end the connection within a deadline, whatever it was sent: a
// connection it keeps open is a hang.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "Checks.h"
#include "idle_interfaces.h"
#include "vesk/vesk.h"
#include "wirro/socket/Socket.h"

namespace {

using namespace tarn::iface::brix;
using tarn::iface::brix::fuzzing::Fail;
using tarn::iface::brix::testing::ReadingManager;

// Below the per-input timeout run.sh gives libFuzzer, so that a hang is named.
constexpr auto kDeadline = std::chrono::seconds(5);

// The served root: it calls back every provider it is given once, as a
// server does, and keeps none of them, so inputs do not pile up state.
class Root : public IDistributedRip {
 public:
  static void Register(std::shared_ptr<IDistributedRip> root) { RegisterServer(std::move(root)); }

  std::shared_ptr<IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<IBitmapSurfaceProvider> provider) override {
    if (provider) provider->handleNumber(1);
    return manager_;
  }

 private:
  std::shared_ptr<IBitmapSurfaceManager> manager_ = std::make_shared<ReadingManager>();
};

std::string& SocketPath() {
  static std::string path;
  return path;
}

void RemoveSocketFile() { ::unlink(SocketPath().c_str()); }

// Connects to the server; a server that cannot be reached is a failure of
// the target itself.
int ConnectToServer() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, SocketPath().c_str(), sizeof address.sun_path - 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    Fail("cannot connect to the server", "connection");
  }
  return fd;
}

// Sends what the server takes; the server may close the connection early
// (a refused hello, a malformed frame), which ends the sending.
void SendAll(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return;
    data += sent;
    size -= static_cast<std::size_t>(sent);
  }
}

// Reads and drops what the server sends until it closes the connection.
void ReadUntilClosed(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kDeadline;
  std::uint8_t buffer[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) Fail("the server kept a connection its client stopped", "connection");
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) continue;
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tarn::kelpa::vesk::SetSink([](const tarn::kelpa::vesk::Record&) {});
  ::signal(SIGPIPE, SIG_IGN);
  SocketPath() = "/tmp/brix-fuzz-" + std::to_string(::getpid()) + ".sock";
  ::setenv(tarn::kelpa::wirro::socket::kEndpointVariable, ("unix:" + SocketPath()).c_str(), 1);
  std::atexit(RemoveSocketFile);
  Root::Register(std::make_shared<Root>());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ConnectToServer();
  SendAll(fd, data, size);
  ::shutdown(fd, SHUT_WR);
  ReadUntilClosed(fd);
  ::close(fd);
  return 0;
}
