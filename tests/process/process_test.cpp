// The service across real processes: a server program and client programs
// (process_server, process_client) started by these tests, on loopback
// only, each test with a socket of its own. Every wait is bounded, and every
// process a test starts is killed when the test ends.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ProcessTest.h"
#include "RawPeer.h"
#include "wirro/socket/Wire.h"

namespace process_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

const std::vector<std::string> kModules = {"brix", "plenum", "facet"};

using test_support::RawPeer;

std::optional<wire::ServerHello> AnswerIn(const Bytes& bytes) {
  std::string error;
  if (bytes.size() < wire::kHelloPrefixSize) return std::nullopt;
  auto length = wire::ParseHelloLength({bytes.data(), wire::kHelloPrefixSize}, error);
  if (!length || bytes.size() < wire::kHelloPrefixSize + *length) return std::nullopt;
  return wire::ParseServerHello({bytes.data() + wire::kHelloPrefixSize, *length}, error);
}

TEST_F(ProcessTest, TenClientsAtOnceEachGetTheirOwnValues) {
  // The default configuration: no endpoint set, a private directory made
  // for the socket.
  env_[kEndpoint] = "";
  env_["XDG_RUNTIME_DIR"] = dir_;
  Process& server = Server(10);
  EXPECT_EQ(env_[kEndpoint], "unix:" + dir_ + "/wirro/BRIX.sock");
  env_[kEndpoint] = "";
  std::vector<Process*> clients;
  for (int id = 1; id <= 10; ++id) clients.push_back(&Client(id, "job"));
  for (int id = 1; id <= 10; ++id) {
    Process& client = *clients[id - 1];
    EXPECT_EQ(client.Wait(), 0) << "client " << id << ": " << client.Output() << client.Errors();
    EXPECT_TRUE(client.Says("ok\n")) << client.Output();
  }
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
  for (int id = 1; id <= 10; ++id) {
    EXPECT_TRUE(server.Says("released client " + std::to_string(id) + "\n")) << server.Output();
  }
  // Unregistering took the socket away.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/wirro/BRIX.sock"));
}

TEST_F(ProcessTest, NestedCallbacksTenLevelsDeepOverTcp) {
  env_[kEndpoint] = "tcp:127.0.0.1:0";
  Process& server = Server(1);
  ASSERT_EQ(env_[kEndpoint].rfind("tcp:127.0.0.1:", 0), 0u) << env_[kEndpoint];
  Process& client = Client(1, "nest");
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_TRUE(client.Says("ok\n")) << client.Output();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(ProcessTest, AClientKilledMidCallIsReleasedAndTheServerGoesOn) {
  Process& server = Server(2, 1000);
  Process& doomed = Client(1, "block");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << doomed.Output();
  doomed.Kill();
  // Its stubs go (and with them its manager), and the next client is
  // served as if nothing happened.
  EXPECT_TRUE(server.Line("released client 1")) << server.Output() << server.Errors();
  Process& next = Client(2, "job");
  EXPECT_EQ(next.Wait(), 0) << next.Output() << next.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(ProcessTest, AServerKilledMidCallAnswersTheWaitingClientPromptly) {
  Process& server = Server(1, 60000);
  Process& client = Client(1, "block");
  ASSERT_TRUE(server.Line("blocking for client 1")) << server.Output() << client.Output();
  const auto killed = Clock::now();
  server.Kill();
  // The call returns with the missing reply: well within the server's minute.
  ASSERT_EQ(client.Wait(5s), 0) << client.Output() << client.Errors();
  EXPECT_LT(Clock::now() - killed, 5s);
  const auto returned = client.Line("returned after ");
  ASSERT_TRUE(returned) << client.Output();
  // The binding reports nothing for a lost call without a result; the
  // client just goes on.
  EXPECT_TRUE(client.Says("calling\n"));
}

TEST_F(ProcessTest, GarbageAndWrongServicesAreRefusedAndTheServerIsUnharmed) {
  Process& server = Server(1);
  struct Case {
    const char* what;
    Bytes bytes;
    bool accepted;
    const char* reason;
  };
  Bytes oversized = wire::EncodeClientHello({"BRIX", kModules});
  {
    wire::FrameHeader header;
    header.callId = 1;
    header.payloadSize = 0xFFFFFFFFu;  // beyond the 64 MiB limit
    std::uint8_t bytes[wire::kFrameHeaderSize];
    wire::EncodeFrameHeader(header, bytes);
    oversized.insert(oversized.end(), bytes, bytes + sizeof bytes);
  }
  const std::vector<Case> cases = {
      {"garbage hello", Bytes{16,  0,   0,   0,   'G', 'E', 'T', ' ', '/',  ' ',
                              'H', 'T', 'T', 'P', '/', '1', '.', '1', '\r', '\n'},
       false, "malformed hello"},
      {"wrong service name", wire::EncodeClientHello({"OTHER", kModules}), false,
       "wrong service name"},
      {"unknown module", wire::EncodeClientHello({"BRIX", {"brix", "nosuch"}}), false,
       "unknown module"},
      {"oversized frame", oversized, true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(socketPath_);
    peer.Write(c.bytes);
    const Bytes received = peer.ReadUntilClosed();
    ASSERT_TRUE(peer.Closed()) << "the server kept the connection open";
    auto answer = AnswerIn(received);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->accepted, c.accepted);
    if (c.reason) {
      EXPECT_NE(answer->reason.find(c.reason), std::string::npos) << answer->reason;
    }
  }
  // The server said why, under its own tag.
  const std::string reports = server.Errors();
  EXPECT_NE(reports.find("WIRRO"), std::string::npos) << reports;
  EXPECT_NE(reports.find("wrong service name \"OTHER\""), std::string::npos) << reports;
  EXPECT_NE(reports.find("exceeds the limit"), std::string::npos) << reports;
  // And serves a proper client as ever.
  Process& client = Client(7, "job");
  EXPECT_EQ(client.Wait(), 0) << client.Output() << client.Errors();
  EXPECT_EQ(server.Wait(), 0) << server.Output() << server.Errors();
}

TEST_F(ProcessTest, AClientWithNoServerFailsSayingWhy) {
  Process& client = Client(1, "job");
  EXPECT_EQ(client.Wait(), 2);
  EXPECT_TRUE(client.Says("nobody listens")) << client.Output();
}

}  // namespace
}  // namespace process_test
