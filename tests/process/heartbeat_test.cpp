// SPDX-License-Identifier: Apache-2.0
// The heartbeat between processes: backpressure on a busy link does not
// pass for silence, and a peer that stops is still ended for its silence.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ProcessTest.h"
#include "TestCertificates.h"

namespace process_test {
namespace {

using test_support::TestAuthority;

class HeartbeatTest : public ProcessTest {
 protected:
  void SetUp() override {
    ProcessTest::SetUp();
    ca_ = std::make_unique<TestAuthority>(dir_, "line");
    const TestAuthority::Issued issued = ca_->Issue("controller", {"127.0.0.1"});
    env_["WIRRO_TLS_CA"] = ca_->CertificateFile();
    env_["WIRRO_TLS_CERT"] = issued.certificateFile;
    env_["WIRRO_TLS_KEY"] = issued.keyFile;
  }
  // A server for one client at `endpoint`; the client's endpoint is where
  // it listens.
  Process& ServeAt(const std::string& endpoint, int blockMs, std::string& bound) {
    Process& server = Start(PROCESS_SERVER, {"1", std::to_string(blockMs), endpoint});
    const auto ready = server.Line("ready ");
    EXPECT_TRUE(ready) << server.Output() << server.Errors();
    if (ready) bound = ready->substr(6);
    return server;
  }

  std::unique_ptr<TestAuthority> ca_;
};

// The server holds a 15 s call of a client and reads no further requests of
// it (two of 8 MiB, beyond its share of 1 MiB): the client's writer waits in
// the middle of a frame, its pings behind it, while the server's own
// heartbeat looks at the silence, at its defaults. Neither side ends the
// link, and every call is served once the long one returns. Over a Unix
// socket the same, with the heartbeat on there too.
TEST_F(HeartbeatTest, BackpressureBeyondTheTimeoutEndsNoLinkOverTcpTlsOrUnix) {
  env_["PROCESS_REQUEST_SHARE"] = std::to_string(1 << 20);
  env_["PROCESS_HEARTBEAT_ON_UNIX"] = "1";
  const std::string unix = "unix:" + dir_ + "/beating.sock";
  struct Side {
    Process* server;
    Process* client;
  };
  std::vector<Side> sides;
  for (const std::string& endpoint :
       {std::string("tcp:127.0.0.1:0"), std::string("tls:127.0.0.1:0"), unix}) {
    std::string bound;
    Process& server = ServeAt(endpoint, 15000, bound);
    ASSERT_FALSE(bound.empty()) << endpoint;
    sides.push_back({&server, &Start(PROCESS_CLIENT, {"1", "backpressure", bound})});
  }
  for (const Side& side : sides) {
    SCOPED_TRACE(side.server->Output());
    Process& client = *side.client;
    EXPECT_EQ(client.Wait(std::chrono::seconds(60)), 0) << client.Output() << client.Errors();
    // Open until the client itself ends.
    EXPECT_EQ(client.Output().rfind("calling\nok\n", 0), 0u) << client.Output() << client.Errors();
    const std::string took = "took " + std::to_string(8 << 20) + " bytes of client 1\n";
    const std::string served = side.server->Output();
    EXPECT_NE(served.find(took), served.rfind(took)) << "both large calls";
    EXPECT_EQ(side.server->Wait(std::chrono::seconds(20)), 0) << side.server->Errors();
    EXPECT_FALSE(side.server->Says("fell silent")) << side.server->Output();
  }
}

// A client stopped while its call is served: nothing it sent waits unread,
// and the server ends it for its silence within the timeout and a tenth,
// not at the interval after it.
TEST_F(HeartbeatTest, AStoppedPeerIsEndedForItsSilenceWithinTheTimeout) {
  env_["PROCESS_HEARTBEAT"] = "1000/4000";
  for (const char* endpoint : {"tcp:127.0.0.1:0", "tls:127.0.0.1:0"}) {
    SCOPED_TRACE(endpoint);
    std::string bound;
    Process& server = ServeAt(endpoint, 30000, bound);
    ASSERT_FALSE(bound.empty());
    Process& client = Start(PROCESS_CLIENT, {"1", "block", bound});
    ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << client.Output();
    client.Signal(SIGSTOP);
    const auto stopped = std::chrono::steady_clock::now();
    // Generous, for the bound below to say what went wrong.
    const auto ended = server.Line("connection of client 1 closed: ", std::chrono::seconds(10));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - stopped);
    ASSERT_TRUE(ended) << server.Output();
    EXPECT_EQ(*ended, "connection of client 1 closed: the peer fell silent");
    EXPECT_TRUE(server.Line("cancelled call of client 1")) << server.Output();
    EXPECT_LE(took.count(), 4400);
    client.Signal(SIGCONT);
  }
}

}  // namespace
}  // namespace process_test
