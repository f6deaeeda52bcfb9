// SPDX-License-Identifier: Apache-2.0
// The TLS session of one connection alone: two sessions whose bytes this
// test carries between two socket pairs itself, so that it decides what
// has arrived at a reader when (several records, a record in part, the
// peer's end).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <numeric>
#include <thread>
#include <vector>

#include "TestCertificates.h"
#include "socket/Tls.h"

namespace tarn::kelpa::wirro::socket::detail {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Need = TlsSession::Need;

// The most plaintext in one record.
constexpr std::size_t kRecord = 16 * 1024;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{7});
  return bytes;
}

// Everything the socket holds now.
Bytes Drain(int fd) {
  Bytes all;
  std::uint8_t buffer[64 * 1024];
  for (;;) {
    const ssize_t count = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (count <= 0) return all;
    all.insert(all.end(), buffer, buffer + count);
  }
}

void Put(int fd, const std::uint8_t* data, std::size_t size) {
  ASSERT_EQ(::send(fd, data, size, MSG_NOSIGNAL), static_cast<ssize_t>(size));
}

// A server session on one socket pair and a client session on another;
// the outer ends of the pairs are this test's.
class TlsSessionTest : public ::testing::Test {
 protected:
  TlsSessionTest() {
    char pattern[] = "/tmp/wirro-tls-session-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    authority_ = std::make_unique<test_support::TestAuthority>(dir_, "ca");
    const auto serverCert = authority_->Issue("server", {"127.0.0.1"});
    const auto clientCert = authority_->Issue("client", {"worker.example"});
    server_ = Session(TlsContext::ForServer(Settings(serverCert)), serverFds_);
    client_ = Session(TlsContext::ForClient(Settings(clientCert), "127.0.0.1"), clientFds_);
    // The hellos, carried both ways until both sessions are done.
    bool serverDone = false, clientDone = false;
    for (int i = 0; i < 100 && !(serverDone && clientDone); ++i) {
      serverDone = serverDone || Step(server_->Handshake());
      clientDone = clientDone || Step(client_->Handshake());
      Carry(clientFds_[1], serverFds_[1]);
      Carry(serverFds_[1], clientFds_[1]);
    }
    EXPECT_TRUE(serverDone && clientDone) << server_->Failure() << client_->Failure();
  }
  ~TlsSessionTest() override {
    server_.reset();
    client_.reset();
    for (int fd : {serverFds_[0], serverFds_[1], clientFds_[0], clientFds_[1]}) ::close(fd);
    std::filesystem::remove_all(dir_);
  }

  TlsSettings Settings(const test_support::TestAuthority::Issued& own) const {
    TlsSettings tls;
    tls.caFile = authority_->CertificateFile();
    tls.certificateChainFile = own.certificateFile;
    tls.privateKeyFile = own.keyFile;
    tls.requireClientCertificate = true;
    tls.minimumVersion = TlsSettings::Version::kTls13;
    return tls;
  }

  static std::unique_ptr<TlsSession> Session(std::shared_ptr<TlsContext> context, int (&fds)[2]) {
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return std::make_unique<TlsSession>(std::move(context), fds[0]);
  }

  static bool Step(const TlsSession::Step& step) {
    EXPECT_TRUE(step.need != Need::kFailed && step.need != Need::kEnd);
    return step.need == Need::kNothing;
  }

  static void Carry(int from, int to) {
    const Bytes bytes = Drain(from);
    if (!bytes.empty()) Put(to, bytes.data(), bytes.size());
  }

  // What the client wrote of `data`, as records the test holds: written
  // whole in one step.
  Bytes ClientRecords(const Bytes& data) {
    const TlsSession::Step step = client_->Write(data.data(), data.size());
    EXPECT_EQ(step.need, Need::kNothing);
    EXPECT_EQ(step.count, data.size());
    return Drain(clientFds_[1]);
  }

  // Reads at the server into a buffer of `size` until `wanted` bytes came.
  Bytes ServerRead(std::size_t wanted, std::size_t size) {
    Bytes got;
    Bytes buffer(size);
    while (got.size() < wanted) {
      const TlsSession::Step step = server_->Read(buffer.data(), buffer.size());
      if (step.need != Need::kNothing) {
        ADD_FAILURE() << "stopped after " << got.size() << " bytes";
        break;
      }
      got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(step.count));
    }
    return got;
  }

  std::string dir_;
  std::unique_ptr<test_support::TestAuthority> authority_;
  int serverFds_[2] = {-1, -1};
  int clientFds_[2] = {-1, -1};
  std::unique_ptr<TlsSession> server_;
  std::unique_ptr<TlsSession> client_;
};

TEST_F(TlsSessionTest, EveryRecordThatHasArrivedIsReadAtOnce) {
  const Bytes data = Pattern(6 * kRecord + 100);
  const Bytes records = ClientRecords(data);
  EXPECT_GT(records.size(), data.size());
  Put(serverFds_[1], records.data(), records.size());
  Bytes buffer(1 << 20);
  const TlsSession::Step step = server_->Read(buffer.data(), buffer.size());
  EXPECT_EQ(step.need, Need::kNothing);
  ASSERT_EQ(step.count, data.size());
  EXPECT_TRUE(std::equal(data.begin(), data.end(), buffer.begin()));
  EXPECT_FALSE(server_->HasBuffered());
  EXPECT_EQ(server_->Read(buffer.data(), buffer.size()).need, Need::kBytes);
}

TEST_F(TlsSessionTest, RecordsReadAheadOfASmallReadAreBufferedAndARecordInPartIsNot) {
  const Bytes data = Pattern(3 * kRecord);
  const Bytes records = ClientRecords(data);
  // The first two records and part of the third, then the rest.
  const std::size_t cut = records.size() - kRecord / 2;
  Put(serverFds_[1], records.data(), cut);
  Bytes got;
  std::uint8_t small[1000];
  for (;;) {
    const TlsSession::Step step = server_->Read(small, sizeof small);
    if (step.need == Need::kBytes) break;
    ASSERT_EQ(step.need, Need::kNothing);
    got.insert(got.end(), small, small + step.count);
    // A reader that waited on the socket now would wait with these bytes
    // unread: the session says so while whole records wait in it.
    if (got.size() < 2 * kRecord) {
      EXPECT_TRUE(server_->HasBuffered()) << got.size();
    }
  }
  EXPECT_EQ(got.size(), 2 * kRecord);
  // What is left is a record in part: the socket announces its rest.
  EXPECT_FALSE(server_->HasBuffered());
  Put(serverFds_[1], records.data() + cut, records.size() - cut);
  const Bytes rest = ServerRead(kRecord, kRecord);
  got.insert(got.end(), rest.begin(), rest.end());
  EXPECT_EQ(got, data);
}

TEST_F(TlsSessionTest, ThePeersEndComesAfterTheBytesBeforeIt) {
  const Bytes data = Pattern(2 * kRecord + 5);
  const Bytes records = ClientRecords(data);
  Put(serverFds_[1], records.data(), records.size());
  ::shutdown(serverFds_[1], SHUT_WR);
  Bytes buffer(1 << 20);
  const TlsSession::Step first = server_->Read(buffer.data(), buffer.size());
  EXPECT_EQ(first.need, Need::kNothing);
  EXPECT_EQ(first.count, data.size());
  // The end was seen; it is the next read's answer, and a reader asks.
  EXPECT_TRUE(server_->HasBuffered());
  EXPECT_EQ(server_->Read(buffer.data(), buffer.size()).need, Need::kEnd);
}

TEST_F(TlsSessionTest, ALargeWriteGoesOutInOneStepUntilTheSocketIsFullAndThenWhole) {
  const Bytes data = Pattern(4 << 20);
  const TlsSession::Step step = client_->Write(data.data(), data.size());
  EXPECT_EQ(step.need, Need::kNothing);
  // More than a record, less than all: what the socket took.
  EXPECT_GT(step.count, kRecord);
  ASSERT_LT(step.count, data.size());
  EXPECT_EQ(client_->Write(data.data() + step.count, data.size() - step.count).need, Need::kRoom);
  // The rest as the socket takes it, while the bytes are carried over
  // (blocking, as a network would) and read: every byte, in order, once
  // the last records kept by the session are flushed.
  std::thread carrier([&] {
    std::uint8_t buffer[64 * 1024];
    for (;;) {
      const ssize_t count = ::recv(clientFds_[1], buffer, sizeof buffer, 0);
      if (count <= 0) return;
      Put(serverFds_[1], buffer, static_cast<std::size_t>(count));
    }
  });
  Bytes got;
  Bytes buffer(1 << 20);
  std::size_t written = step.count;
  bool flushed = false;
  for (int spins = 0; got.size() < data.size() && spins < 10'000'000; ++spins) {
    if (written < data.size()) {
      const TlsSession::Step more = client_->Write(data.data() + written, data.size() - written);
      ASSERT_TRUE(more.need == Need::kNothing || more.need == Need::kRoom);
      written += more.count;
    } else if (!flushed) {
      const TlsSession::Step flush = client_->Flush();
      ASSERT_TRUE(flush.need == Need::kNothing || flush.need == Need::kRoom);
      flushed = flush.need == Need::kNothing;
    }
    const TlsSession::Step read = server_->Read(buffer.data(), buffer.size());
    ASSERT_TRUE(read.need == Need::kNothing || read.need == Need::kBytes);
    got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<long>(read.count));
  }
  ::shutdown(clientFds_[1], SHUT_RD);
  carrier.join();
  EXPECT_EQ(client_->Flush().need, Need::kNothing);
  EXPECT_EQ(got, data);
}

}  // namespace
}  // namespace tarn::kelpa::wirro::socket::detail
