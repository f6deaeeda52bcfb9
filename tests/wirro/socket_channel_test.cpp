// SPDX-License-Identifier: Apache-2.0
// The byte channel of a plain socket alone, over a socket pair.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <numeric>
#include <thread>
#include <vector>

#include "socket/SocketChannel.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One end as a channel, the other as a raw descriptor.
struct Pair {
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    Socket socket(io, asio::generic::stream_protocol(AF_UNIX, 0), fds[0]);
    channel = std::make_unique<SocketChannel>(socket);
    peer = fds[1];
    EXPECT_FALSE(channel->Open(false));
  }
  ~Pair() {
    if (peer >= 0) ::close(peer);
  }
  void ClosePeer() {
    ::close(peer);
    peer = -1;
  }
  asio::io_context io;
  std::unique_ptr<SocketChannel> channel;
  int peer = -1;
};

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{0});
  return bytes;
}

TEST(SocketChannel, AReadSaysWhetherNothingCameYetOrThePeerIsGone) {
  Pair pair;
  std::uint8_t buffer[16];
  asio::error_code error;
  EXPECT_EQ(pair.channel->ReadSome(buffer, sizeof buffer, false, error), 0u);
  EXPECT_TRUE(error == asio::error::would_block || error == asio::error::try_again)
      << error.message();
  ASSERT_EQ(::write(pair.peer, "abc", 3), 3);
  error = {};
  EXPECT_EQ(pair.channel->ReadSome(buffer, sizeof buffer, true, error), 3u);
  EXPECT_FALSE(error);
  pair.ClosePeer();
  EXPECT_EQ(pair.channel->ReadSome(buffer, sizeof buffer, true, error), 0u);
  EXPECT_EQ(error, asio::error::eof);
}

TEST(SocketChannel, AWriteOfManyPartsLargerThanTheSocketTakesGoesOutWholeAndInOrder) {
  // Where the parts end: unequal parts, so that writes end inside a part
  // and between parts, and the short first write of a large one ends
  // inside the first part, on the end of a part, or after an empty one.
  const std::vector<std::vector<std::size_t>> layouts = {
      {0, 1, 70000, 1 << 20, 3 << 20},
      {0, 24, 24, 16384, 200000},
      {0, 200000},
      {0, 24, 131072},
      {0, 24, 1000},
  };
  for (const std::vector<std::size_t>& cuts : layouts) {
    Pair pair;
    const Bytes data = Pattern(cuts.back());
    Bytes received;
    std::thread reader([&] {
      std::uint8_t buffer[64 * 1024];
      while (received.size() < data.size()) {
        const ssize_t count = ::read(pair.peer, buffer, sizeof buffer);
        if (count <= 0) break;
        received.insert(received.end(), buffer, buffer + count);
      }
    });
    std::vector<iovec> parts;
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      parts.push_back({const_cast<std::uint8_t*>(data.data()) + cuts[i], cuts[i + 1] - cuts[i]});
    }
    EXPECT_TRUE(pair.channel->WriteAll(parts.data(), parts.size()));
    // The reader sees the end after the bytes, should some be missing.
    pair.channel->ShutDown();
    reader.join();
    EXPECT_EQ(received, data) << data.size() << " bytes in " << parts.size() << " parts";
  }
}

TEST(SocketChannel, ATryWriteNeverWaitsAndAFailedOneSaysSo) {
  Pair pair;
  const Bytes chunk = Pattern(64 * 1024);
  asio::error_code error;
  // Fill the socket: a try then takes nothing, and is no failure.
  long taken = 1;
  for (int i = 0; i < 10000 && taken > 0; ++i) {
    taken = pair.channel->TryWrite(chunk.data(), chunk.size(), error);
  }
  EXPECT_EQ(taken, 0);
  EXPECT_FALSE(error);
  pair.ClosePeer();
  EXPECT_EQ(pair.channel->TryWrite(chunk.data(), chunk.size(), error), -1);
  EXPECT_TRUE(error);
  iovec part{const_cast<std::uint8_t*>(chunk.data()), chunk.size()};
  EXPECT_FALSE(pair.channel->WriteAll(&part, 1));
}

TEST(SocketChannel, ShuttingDownEndsARead) {
  Pair pair;
  asio::error_code error;
  std::thread reader([&] {
    std::uint8_t buffer[16];
    pair.channel->ReadSome(buffer, sizeof buffer, true, error);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  pair.channel->ShutDown();
  reader.join();
  EXPECT_EQ(error, asio::error::eof);
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
