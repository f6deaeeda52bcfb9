// A client of the socket transport against a server that never answers a
// call, which offers the deadline extension or, as a server from before
// it, does not: what the client then sends, byte for byte.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "SocketTransportScope.h"
#include "fakes.h"
#include "socket/Wire.h"
#include "wirro/Deadline.h"
#include "wirro/socket/Socket.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class TestConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
};

// A TCP server that accepts the hello, offering the extension or not, and
// then only keeps what arrives.
class RecordingServer {
 public:
  explicit RecordingServer(bool offers) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, offers] {
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      std::uint8_t buffer[4096];
      bool answered = false;
      while (!stop_) {
        pollfd ready{peer, POLLIN, 0};
        if (::poll(&ready, 1, 20) <= 0) continue;
        const ssize_t count = ::recv(peer, buffer, sizeof buffer, 0);
        if (count <= 0) break;
        if (!answered) {
          // The hello comes alone: the client waits for the answer.
          answered = true;
          wire::ServerHello answer;
          answer.accepted = true;
          answer.deadlines = offers;
          answer.moduleIds = {0, 1, 2};
          const Bytes bytes = wire::EncodeServerHello(answer);
          ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        frames_.insert(frames_.end(), buffer, buffer + count);
      }
      ::close(peer);
    });
  }
  ~RecordingServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Endpoint() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  Bytes Frames() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex mutex_;
  Bytes frames_;
};

std::vector<wire::FrameHeader> HeadersIn(const Bytes& bytes) {
  std::vector<wire::FrameHeader> headers;
  for (std::size_t at = 0; at + wire::kFrameHeaderSize <= bytes.size();) {
    std::string error;
    auto header =
        wire::ParseFrameHeader({bytes.data() + at, wire::kFrameHeaderSize}, 1 << 20, error, true);
    if (!header) {
      ADD_FAILURE() << error;
      break;
    }
    // The heartbeat may ping a TCP peer meanwhile.
    if (header->kind != wire::FrameKind::kPing) headers.push_back(*header);
    at += wire::kFrameHeaderSize + header->payloadSize;
  }
  return headers;
}

TEST(DeadlinePeer, AClientSendsTheExtensionOnlyToAServerThatOffersIt) {
  wirro::testing::ResetReportLimits();
  wirro::testing::SocketTransportScope scope;
  for (const bool offers : {false, true}) {
    SCOPED_TRACE(offers ? "offered" : "not offered");
    RecordingServer server(offers);
    auto client = std::make_shared<TestConnector>();
    auto handler = client->ConnectImpl("BRIX", server.Endpoint(), kModules);
    ASSERT_NE(handler, nullptr);
    {
      const wirro::CallDeadline limit(300ms);
      EXPECT_EQ(handler->Send(Request(0, 1, {1, 2}), true), nullptr);
    }
    // What follows the call, given a moment to arrive.
    std::this_thread::sleep_for(200ms);
    const std::vector<wire::FrameHeader> headers = HeadersIn(server.Frames());
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0].kind, wire::FrameKind::kRequest);
    if (!offers) {
      // As before the extension: two zero bytes, and nothing after the call.
      EXPECT_EQ(headers[0].deadline, 0);
      EXPECT_EQ(headers.size(), 1u);
      continue;
    }
    const std::int64_t left = wire::DeadlineMs(headers[0].deadline);
    EXPECT_GT(left, 200);
    EXPECT_LE(left, 300);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].kind, wire::FrameKind::kCancel);
    EXPECT_EQ(headers[1].callId, headers[0].callId);
  }
}

}  // namespace
}  // namespace wirro_test
