// SPDX-License-Identifier: Apache-2.0
// The endpoints of one registration within this process: what a new
// registration does to the endpoints added beside its own, what a
// withdrawal stops, and the refusals of AddEndpoint.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "SocketTransportScope.h"
#include "wirro/Connector.h"
#include "wirro/Errors.h"
#include "wirro/socket/Socket.h"

namespace wirro_test {
namespace {

namespace wirro = tarn::kelpa::wirro;
namespace socket = tarn::kelpa::wirro::socket;

constexpr const char* kService = "ENDPOINTS";

class Server : public wirro::Connector {
 public:
  using Connector::SetEndpoint;
  void Register() {
    RegisterServerImpl(kService, "Root", this,
                       [](std::int32_t, std::shared_ptr<wirro::ConnectionHandler>)
                           -> std::shared_ptr<wirro::IStub> { return nullptr; },
                       {"m"});
  }
  void Withdraw() { UnregisterServerImpl(); }
};

class SocketEndpoints : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/wirro-endpoints-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    server_->Withdraw();
    std::filesystem::remove_all(dir_);
  }
  std::string Unix(const std::string& name) const { return "unix:" + dir_ + "/" + name; }
  static wirro::FailureReason AddFails(const std::string& endpoint) {
    try {
      socket::AddEndpoint(kService, endpoint);
    } catch (const wirro::ListenError& error) {
      return error.Reason();
    }
    ADD_FAILURE() << endpoint << " was added";
    return wirro::FailureReason::kOther;
  }

  wirro::testing::SocketTransportScope scope_;
  std::string dir_;
  std::shared_ptr<Server> server_ = std::make_shared<Server>();
};

TEST_F(SocketEndpoints, ANewRegistrationKeepsTheEndpointsAddedAndAWithdrawalStopsThemAll) {
  server_->SetEndpoint(Unix("a.sock"));
  server_->Register();
  const std::string tcp = socket::AddEndpoint(kService, "tcp::0");
  socket::AddEndpoint(kService, Unix("b.sock"));
  EXPECT_EQ(socket::ListeningEndpoints(kService),
            (std::vector<std::string>{Unix("a.sock"), tcp, Unix("b.sock")}));

  // Registered again where it listens: nothing moves.
  server_->Register();
  EXPECT_EQ(socket::ListeningEndpoint(kService), Unix("a.sock"));
  EXPECT_EQ(socket::ListeningEndpoints(kService).size(), 3u);

  // Registered again at an endpoint added: that one becomes its own, and
  // its own endpoint before goes.
  server_->SetEndpoint(Unix("b.sock"));
  server_->Register();
  EXPECT_EQ(socket::ListeningEndpoints(kService), (std::vector<std::string>{Unix("b.sock"), tcp}));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/a.sock"));

  // Removed by the port it bound; the registration's own can go too.
  EXPECT_TRUE(socket::RemoveEndpoint(kService, tcp));
  EXPECT_FALSE(socket::RemoveEndpoint(kService, tcp));
  EXPECT_TRUE(socket::RemoveEndpoint(kService, Unix("b.sock")));
  EXPECT_TRUE(socket::ListeningEndpoints(kService).empty());
  EXPECT_EQ(socket::ListeningEndpoint(kService), "");

  socket::AddEndpoint(kService, Unix("c.sock"));
  server_->Withdraw();
  EXPECT_TRUE(socket::ListeningEndpoints(kService).empty());
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/c.sock"));
}

TEST_F(SocketEndpoints, WhatAddEndpointRefuses) {
  EXPECT_EQ(AddFails(Unix("early.sock")), wirro::FailureReason::kOther);  // not registered yet
  server_->SetEndpoint(Unix("a.sock"));
  server_->Register();
  EXPECT_EQ(AddFails(Unix("a.sock")), wirro::FailureReason::kAlreadyServed);
  EXPECT_EQ(AddFails("none"), wirro::FailureReason::kBadEndpoint);
  EXPECT_EQ(AddFails("carrier pigeon"), wirro::FailureReason::kBadEndpoint);
  EXPECT_EQ(AddFails("unix:" + dir_ + "/no/such/folder/x.sock"),
            wirro::FailureReason::kUnusableSocketPath);
  // Another transport would not stop the listener at the withdrawal.
  wirro::SetRemoteTransport(nullptr);
  EXPECT_EQ(AddFails(Unix("b.sock")), wirro::FailureReason::kOther);
  EXPECT_EQ(socket::ListeningEndpoints(kService), std::vector<std::string>{Unix("a.sock")});
  wirro::SetRemoteTransport(socket::MakeTransport());  // for the withdrawal
}

}  // namespace
}  // namespace wirro_test
