// SPDX-License-Identifier: Apache-2.0
// The TLS byte channel alone, over a pair of connected local sockets whose
// sessions shook hands in the test: what is written arrives whole and in
// order, what the session decrypted is read before the descriptor is
// waited on, and the end of the peer or a tampered record end the channel
// as they must.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "TestCertificates.h"
#include "socket/SocketChannel.h"
#include "socket/Tls.h"
#include "socket/TlsChannel.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using test_support::TestAuthority;

Bytes Counting(std::size_t size, std::uint8_t from = 0) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), from);
  return bytes;
}

// Two ends of a connection, each a TLS channel, with certificates of their
// own.
class TlsPair {
 public:
  TlsPair() {
    char pattern[] = "/tmp/wirro-tls-channel-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    TestAuthority authority(dir_, "ca");
    const TestAuthority::Issued server = authority.Issue("server", {"localhost"});
    const TestAuthority::Issued client = authority.Issue("client", {"worker.example"});
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) != 0) {
      throw std::runtime_error("socketpair failed");
    }
    auto serverSession =
        std::make_shared<TlsSession>(TlsContext::ForServer(Settings(authority, server)), fds[0]);
    auto clientSession = std::make_shared<TlsSession>(
        TlsContext::ForClient(Settings(authority, client), "localhost"), fds[1]);
    // Both ends step in turn until neither needs anything more.
    bool serverDone = false;
    bool clientDone = false;
    for (int step = 0; step < 100 && !(serverDone && clientDone); ++step) {
      serverDone = serverDone || Shook(serverSession->Handshake());
      clientDone = clientDone || Shook(clientSession->Handshake());
    }
    if (!serverDone || !clientDone) throw std::runtime_error("the handshake did not end");
    Socket serverSocket(io_, asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[0]);
    Socket clientSocket(io_, asio::generic::stream_protocol(AF_UNIX, SOCK_STREAM), fds[1]);
    server_ = std::make_unique<TlsChannel>(serverSocket, serverSession);
    client_ = std::make_unique<TlsChannel>(clientSocket, clientSession);
    if (server_->Open(false) || client_->Open(false)) throw std::runtime_error("open failed");
  }
  ~TlsPair() { std::filesystem::remove_all(dir_); }
  TlsPair(const TlsPair&) = delete;
  TlsPair& operator=(const TlsPair&) = delete;

  static TlsSettings Settings(const TestAuthority& authority, const TestAuthority::Issued& own) {
    TlsSettings tls;
    tls.caFile = authority.CertificateFile();
    tls.certificateChainFile = own.certificateFile;
    tls.privateKeyFile = own.keyFile;
    return tls;
  }
  static bool Shook(const TlsSession::Step& step) {
    if (step.need == TlsSession::Need::kFailed || step.need == TlsSession::Need::kEnd) {
      throw std::runtime_error("the handshake failed");
    }
    return step.need == TlsSession::Need::kNothing;
  }

  // Reads `size` bytes, waiting for them.
  static Bytes ReadAll(TlsChannel& channel, std::size_t size) {
    Bytes read(size);
    for (std::size_t got = 0; got < size;) {
      asio::error_code error;
      got += channel.ReadSome(read.data() + got, size - got, true, error);
      if (error) throw std::runtime_error("read failed: " + error.message());
    }
    return read;
  }

  std::unique_ptr<TlsChannel> server_;
  std::unique_ptr<TlsChannel> client_;

 private:
  std::string dir_;
  asio::io_context io_;
};

class TlsChannelTest : public ::testing::Test, public TlsPair {};

TEST_F(TlsChannelTest, PartsOfAnySizeArriveWholeAndInOrder) {
  // Small parts are gathered into a record; one of a record or more goes
  // by itself; the parts are advanced as they go.
  const std::vector<Bytes> parts = {Counting(24), Counting(100, 7), Counting(40 * 1024, 3),
                                    Counting(5, 1), Counting(16 * 1024 - 1, 9)};
  Bytes sent;
  std::vector<iovec> vectors;
  for (const Bytes& part : parts) {
    sent.insert(sent.end(), part.begin(), part.end());
    vectors.push_back({const_cast<std::uint8_t*>(part.data()), part.size()});
  }
  // The reader runs beside the writer: the socket's buffer holds less than
  // is written.
  Bytes received;
  std::thread reader([&] { received = ReadAll(*server_, sent.size()); });
  EXPECT_TRUE(client_->WriteAll(vectors.data(), vectors.size()));
  reader.join();
  EXPECT_EQ(received, sent);
  for (const iovec& part : vectors) EXPECT_EQ(part.iov_len, 0u);
}

TEST_F(TlsChannelTest, WhatTheSessionDecryptedIsReadBeforeTheDescriptorIsWaitedOn) {
  asio::error_code error;
  std::uint8_t byte = 0;
  EXPECT_EQ(server_->ReadSome(&byte, 1, false, error), 0u);
  EXPECT_EQ(error, asio::error::would_block);
  EXPECT_FALSE(server_->HasBuffered());

  const Bytes sent = Counting(300);
  asio::error_code writeError;
  EXPECT_EQ(client_->TryWrite(sent.data(), sent.size(), writeError),
            static_cast<long>(sent.size()));
  EXPECT_FALSE(writeError);
  // One record: a read of part of it leaves the rest in the session, where
  // no readiness of the descriptor announces it.
  Bytes received = ReadAll(*server_, 100);
  EXPECT_TRUE(server_->HasBuffered());
  Bytes rest(200);
  error = {};
  EXPECT_EQ(server_->ReadSome(rest.data(), rest.size(), false, error), 200u);
  EXPECT_FALSE(error);
  received.insert(received.end(), rest.begin(), rest.end());
  EXPECT_EQ(received, sent);
  EXPECT_FALSE(server_->HasBuffered());
}

TEST_F(TlsChannelTest, ThePeersEndIsAnEndAndATamperedRecordAFailure) {
  struct Case {
    const char* name;
    bool tamper;  // raw bytes on the socket, not a record of the session
    asio::error_code expected;
  };
  const Case cases[] = {
      {"the peer shuts the socket down", false, asio::error::eof},
      {"bytes that are no record", true, asio::error::connection_aborted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TlsPair fresh;  // a connection of its own each
    if (c.tamper) {
      const Bytes junk(64, 0x17);
      ASSERT_EQ(::write(fresh.client_->Descriptor(), junk.data(), junk.size()),
                static_cast<ssize_t>(junk.size()));
    } else {
      fresh.client_->ShutDown();
    }
    std::uint8_t byte = 0;
    asio::error_code error;
    EXPECT_EQ(fresh.server_->ReadSome(&byte, 1, true, error), 0u);
    EXPECT_EQ(error, c.expected);
  }
}

TEST_F(TlsChannelTest, ALastWriteDoesNotWaitForRoom) {
  ASSERT_TRUE(client_->MakeNonBlocking());
  // Nobody reads: the socket fills, and the write fails instead of waiting.
  const Bytes big = Counting(64 * 1024);
  bool failed = false;
  for (int i = 0; i < 1000 && !failed; ++i) {
    iovec part{const_cast<std::uint8_t*>(big.data()), big.size()};
    failed = !client_->WriteAll(&part, 1);
  }
  EXPECT_TRUE(failed);
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
