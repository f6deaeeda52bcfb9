// SPDX-License-Identifier: Apache-2.0
// The door of a server in another process (tls_door_server), met by
// clients of this one: the reason each refusal is given, over tls: as over
// tcp:, and in every run under load. The certificates are made by each
// test (TestCertificates.h).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Process.h"
#include "TestCertificates.h"
#include "brix/IDistributedRip.h"
#include "wirro/Errors.h"

namespace process_test {
namespace {

namespace brix = tarn::iface::brix;
using tarn::kelpa::wirro::ConnectError;
using tarn::kelpa::wirro::FailureReason;
using test_support::TestAuthority;

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// A client that connects over TCP and says nothing: it holds a place among
// the server's hellos until the server's connect timeout.
class SilentClient {
 public:
  explicit SilentClient(const std::string& endpoint) {
    const std::size_t colon = endpoint.rfind(':');
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::stoi(endpoint.substr(colon + 1))));
    ::inet_pton(AF_INET, "127.0.0.1", &address.sin_addr);
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("cannot connect to " + endpoint);
    }
  }
  ~SilentClient() { ::close(fd_); }
  SilentClient(const SilentClient&) = delete;
  SilentClient& operator=(const SilentClient&) = delete;

 private:
  int fd_ = -1;
};

class TlsDoorTest : public ::testing::Test {
 protected:
  TlsDoorTest() {
    char pattern[] = "/tmp/wirro-door-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    authority_ = std::make_unique<TestAuthority>(dir_, "door");
    server_ = authority_->Issue("server", {"127.0.0.1"});
    client_ = authority_->Issue("client", {"worker.example"});
    ::setenv("WIRRO_TLS_CA", authority_->CertificateFile().c_str(), 1);
    WithCertificate(true);
  }
  ~TlsDoorTest() override {
    processes_.clear();
    for (const char* name : {"WIRRO_TLS_CA", "WIRRO_TLS_CERT", "WIRRO_TLS_KEY"}) ::unsetenv(name);
    std::filesystem::remove_all(dir_);
  }

  void WithCertificate(bool with) {
    if (with) {
      ::setenv("WIRRO_TLS_CERT", client_.certificateFile.c_str(), 1);
      ::setenv("WIRRO_TLS_KEY", client_.keyFile.c_str(), 1);
    } else {
      ::unsetenv("WIRRO_TLS_CERT");
      ::unsetenv("WIRRO_TLS_KEY");
    }
  }

  // A server at `endpoint` ("tls::0", "tcp::0") held to those limits;
  // returns where it listens.
  std::string Serve(const std::string& endpoint, std::size_t maxConnections,
                    std::size_t maxHellos) {
    const std::string base = dir_ + "/server" + std::to_string(processes_.size());
    processes_.push_back(std::make_unique<Process>(
        TLS_DOOR_SERVER,
        std::vector<std::string>{std::to_string(maxConnections), std::to_string(maxHellos)},
        std::map<std::string, std::string>{{"WIRRO_ENDPOINT", endpoint},
                                           {"WIRRO_TLS_CERT", server_.certificateFile},
                                           {"WIRRO_TLS_KEY", server_.keyFile}},
        base));
    const auto ready = processes_.back()->Line("ready ");
    if (!ready) {
      ADD_FAILURE() << processes_.back()->Output() << processes_.back()->Errors();
      return {};
    }
    return ready->substr(6);
  }

  std::string dir_;
  std::unique_ptr<TestAuthority> authority_;
  TestAuthority::Issued server_, client_;
  std::vector<std::unique_ptr<Process>> processes_;
};

// With TLS 1.3 the client is done with its handshake before the server has
// checked its certificate: the refusal comes after the client's hello has
// gone out, or while it goes. Each run must still read the server's alert.
TEST_F(TlsDoorTest, AClientWithoutACertificateIsToldSoInEveryRun) {
  const std::string where = Serve("tls::0", 8192, 1024);
  ASSERT_FALSE(where.empty());
  WithCertificate(false);
  constexpr int kThreads = 10;
  constexpr int kRuns = 50;
  std::atomic<int> handshakeFailed{0};
  std::mutex mutex;
  std::vector<std::string> others;
  std::vector<std::thread> clients;
  for (int t = 0; t < kThreads; ++t) {
    clients.emplace_back([&] {
      for (int i = 0; i < kRuns; ++i) {
        try {
          brix::IDistributedRip::Connect(where);
          const std::lock_guard<std::mutex> lock(mutex);
          others.push_back("connected");
        } catch (const ConnectError& error) {
          if (error.Reason() == FailureReason::kHandshakeFailed &&
              Has(error.what(), "requires a client certificate")) {
            ++handshakeFailed;
          } else {
            const std::lock_guard<std::mutex> lock(mutex);
            others.push_back(std::string(ToString(error.Reason())) + ": " + error.what());
          }
        }
      }
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(handshakeFailed, kThreads * kRuns);
  for (std::size_t i = 0; i < others.size() && i < 5; ++i) ADD_FAILURE() << others[i];
}

// A server without a place for a client refuses it at once, saying which
// limit it reached, and the client reads a reason of its own, worth a
// retry: over tls: as over tcp:. A place given back takes the next client.
TEST_F(TlsDoorTest, RefusalsAtTheLimitsHaveTheirOwnReasonOverTlsAsOverTcp) {
  struct Case {
    const char* endpoint;
    bool connections;  // else the hellos
  };
  for (const Case c :
       {Case{"tcp::0", false}, Case{"tls::0", false}, Case{"tcp::0", true}, Case{"tls::0", true}}) {
    const char* limit = c.connections ? "too many connections (this server takes 1)"
                                      : "too many clients connecting at once (this server takes 1)";
    SCOPED_TRACE(std::string(c.endpoint) + ": " + limit);
    const std::string where = Serve(c.endpoint, c.connections ? 1 : 8192, c.connections ? 1024 : 1);
    ASSERT_FALSE(where.empty());
    std::unique_ptr<SilentClient> silent;
    std::shared_ptr<brix::IDistributedRip> held;
    if (c.connections) {
      held = brix::IDistributedRip::Connect(where);
      ASSERT_TRUE(held);
    } else {
      silent = std::make_unique<SilentClient>(where);
    }
    for (int i = 0; i < 3; ++i) {
      try {
        brix::IDistributedRip::Connect(where);
        ADD_FAILURE() << "connected beyond the limit";
      } catch (const ConnectError& error) {
        EXPECT_EQ(error.Reason(), FailureReason::kRefusedByLimit) << error.what();
        EXPECT_TRUE(tarn::kelpa::wirro::WorthRetry(error.Reason()));
        EXPECT_EQ(error.ServerReason(), limit) << error.what();
      }
    }
    silent.reset();
    held.reset();
    // The server end goes a little after the client's.
    std::shared_ptr<brix::IDistributedRip> next;
    for (int attempt = 0; attempt < 200 && !next; ++attempt) {
      try {
        next = brix::IDistributedRip::Connect(where);
      } catch (const ConnectError& error) {
        if (error.Reason() != FailureReason::kRefusedByLimit) throw;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
      }
    }
    EXPECT_TRUE(next) << "the place was not given back";
  }
}

}  // namespace
}  // namespace process_test
