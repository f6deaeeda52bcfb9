// SPDX-License-Identifier: Apache-2.0
// A TCP server that accepts the hello of one client (offering the deadline
// and limits extensions of the framing or not) and then never answers by
// itself: it keeps the frames that arrive, for the tests of what a client
// does when nothing comes back, and sends what a test gives it (Send).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "socket/Wire.h"

namespace test_support {

class SilentServer {
 public:
  explicit SilentServer(bool offers = false, bool offersLimits = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 1);
    socklen_t size = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this, offers, offersLimits] {
      const int peer = ::accept(fd_, nullptr, nullptr);
      if (peer < 0) return;
      peer_ = peer;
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
          tarn::kelpa::wirro::socket::wire::ServerHello answer;
          answer.accepted = true;
          answer.deadlines = offers;
          answer.limits = offersLimits;
          answer.moduleIds = {0, 1, 2};
          const std::vector<std::uint8_t> bytes =
              tarn::kelpa::wirro::socket::wire::EncodeServerHello(answer);
          ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL);
          continue;
        }
        const std::lock_guard<std::mutex> lock(mutex_);
        frames_.insert(frames_.end(), buffer, buffer + count);
      }
      peer_ = -1;
      ::close(peer);
    });
  }
  ~SilentServer() {
    stop_ = true;
    ::shutdown(fd_, SHUT_RDWR);
    thread_.join();
    ::close(fd_);
  }
  std::string Endpoint() const { return "tcp:127.0.0.1:" + std::to_string(port_); }
  std::vector<std::uint8_t> Frames() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  // Writes `bytes` to the client, once it is connected.
  bool Send(const std::vector<std::uint8_t>& bytes) {
    const int peer = peer_;
    return peer >= 0 && ::send(peer, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                            static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> peer_{-1};
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::uint8_t> frames_;
};

}  // namespace test_support
