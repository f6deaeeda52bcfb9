// SPDX-License-Identifier: Apache-2.0
// A plain blocking Unix socket to a server of the socket transport, for the
// tests that speak to it as no proper client would: raw bytes out, and what
// comes back until the server closes, or its answer to a hello.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "socket/Wire.h"

namespace test_support {

class RawPeer {
  using Bytes = std::vector<std::uint8_t>;
  using Clock = std::chrono::steady_clock;

 public:
  explicit RawPeer(const std::string& path) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("raw connect to " + path + " failed");
    }
  }
  ~RawPeer() { ::close(fd_); }
  void Write(const Bytes& bytes) {
    ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(bytes.size()));
  }
  // False once the server no longer takes bytes (it ended the connection).
  bool TryWrite(const Bytes& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Everything that arrives until the peer closes (or `within` passes).
  Bytes ReadUntilClosed(std::chrono::milliseconds within = std::chrono::seconds(10)) {
    Bytes all;
    const auto deadline = Clock::now() + within;
    while (Clock::now() < deadline) {
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      std::uint8_t buffer[4096];
      const ssize_t count = ::recv(fd_, buffer, sizeof buffer, 0);
      if (count <= 0) {
        closed_ = true;
        break;
      }
      all.insert(all.end(), buffer, buffer + count);
    }
    return all;
  }
  bool Closed() const { return closed_; }
  // Reads the server's answer to a hello.
  std::optional<tarn::kelpa::wirro::socket::wire::ServerHello> Answer() {
    Bytes bytes;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < deadline) {
      std::string error;
      if (bytes.size() >= 4) {
        auto length = tarn::kelpa::wirro::socket::wire::ParseHelloLength(bytes, error);
        if (!length) return std::nullopt;
        if (bytes.size() >= 4 + *length) {
          return tarn::kelpa::wirro::socket::wire::ParseServerHello({bytes.data() + 4, *length},
                                                                    error);
        }
      }
      pollfd ready{fd_, POLLIN, 0};
      if (::poll(&ready, 1, 50) <= 0) continue;
      std::uint8_t byte;
      if (::recv(fd_, &byte, 1, 0) != 1) return std::nullopt;
      bytes.push_back(byte);
    }
    return std::nullopt;
  }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace test_support
