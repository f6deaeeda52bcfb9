// SPDX-License-Identifier: Apache-2.0
// Connecting and registering: the connect-time query as a client sends it,
// the version agreement and its report, what a client does when no answer
// comes, and the trace records of the entry points.
//
// A fake remote transport stands for a server of another process: its
// connections are recording handlers with the server's answer queued.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "brix/IDistributedRip.h"
#include "idle_interfaces.h"
#include "remote_support.h"
#include "wirro/Transport.h"

namespace brix = tarn::iface::brix;
using namespace remote_test;

namespace {

// Opens recording connections whose first reply is `answer` (or missing).
class FakeTransport : public wirro::Transport {
 public:
  std::shared_ptr<wirro::ConnectionHandler> Connect(
      const std::string& serviceName, const std::string& connectionString,
      const std::vector<std::string>& modules) override {
    requestedService = serviceName;
    requestedConnection = connectionString;
    requestedModules = modules;
    auto handler = ClientEnd(0);
    if (answer) {
      handler->QueueReply(*answer);
    } else {
      handler->QueueMissingReply();
    }
    connections.push_back(handler);
    return handler;
  }
  void Listen(const wirro::ServerRegistration&) override {}
  void StopListening(const std::string&) override {}

  std::optional<Bytes> answer;
  std::vector<std::shared_ptr<Handler>> connections;
  std::string requestedService;
  std::string requestedConnection;
  std::vector<std::string> requestedModules;
};

// Installs a fake transport for one test.
class Connecting : public ::testing::Test {
 protected:
  void SetUp() override { wirro::SetRemoteTransport(transport); }
  void TearDown() override {
    wirro::SetRemoteTransport(nullptr);
    vesk::EnableLevel(2, false);
  }
  void Answer(std::int32_t rootId, const std::string& version) {
    transport->answer = Concat({Int(rootId), Text(version)});
  }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
};

Site VersionReport(const std::string& serverVersion) {
  return {"src\\brixConnector", 91, "tarn::iface::brix::IDistributedRipConnector::Connect",
          "Server version differs from client version (" + serverVersion + " != 1.2.0)"};
}

TEST_F(Connecting, SendsNineZeroBytesAndReturnsTheRootProxy) {
  Capture capture;
  Answer(3, "1.2.0");
  auto root = brix::IDistributedRip::Connect();
  EXPECT_EQ(transport->requestedService, "BRIX");
  EXPECT_EQ(transport->requestedConnection, "");
  EXPECT_EQ(transport->requestedModules, (std::vector<std::string>{"brix", "plenum", "facet"}));
  ASSERT_EQ(transport->connections.size(), 1u);
  const auto& connection = transport->connections[0];
  ASSERT_EQ(connection->Requests().size(), 1u);
  EXPECT_EQ(connection->Requests()[0], Bytes(9, 0));
  EXPECT_EQ(connection->AllocationSizes(), std::vector<std::size_t>{9});
  EXPECT_EQ(connection->FreedCount(), 1u);

  auto proxy = std::dynamic_pointer_cast<brix::DistributedRipProxy>(root);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetObjectId(), 3);
  EXPECT_EQ(proxy->GetConnectionHandler(), connection);
  EXPECT_TRUE(capture.Fatals().empty());
}

TEST_F(Connecting, AnyOtherServerVersionIsReportedAndTheRootStillReturned) {
  for (const std::string version : {"1.3.0", "1.2", "1.2.0 ", "", "1.2.00", "%s%n"}) {
    SCOPED_TRACE(version);
    Capture capture;
    Answer(0, version);
    auto root = brix::IDistributedRip::Connect();
    EXPECT_NE(std::dynamic_pointer_cast<brix::DistributedRipProxy>(root), nullptr);
    ExpectOnlyReport(capture, VersionReport(version));
  }
}

TEST_F(Connecting, EveryConnectAsksItsOwnConnection) {
  Capture capture;
  Answer(0, "1.2.0");
  auto first = brix::IDistributedRip::Connect();
  Answer(0, "1.3.0");
  auto second = brix::IDistributedRip::Connect();
  ASSERT_EQ(transport->connections.size(), 2u);
  EXPECT_EQ(transport->connections[1]->Requests().at(0), Bytes(9, 0));
  EXPECT_NE(first, second);
  ExpectOnlyReport(capture, VersionReport("1.3.0"));
}

TEST_F(Connecting, NoAnswerIsReportedAndGivesNoRoot) {
  Capture capture;
  transport->answer.reset();
  EXPECT_EQ(brix::IDistributedRip::Connect(), nullptr);
  ExpectOnlyReport(
      capture, {"src\\brixConnector", 77, "tarn::iface::brix::IDistributedRipConnector::Connect",
                "The connection to the service BRIX was lost before its server sent the root "
                "object"});
}

TEST_F(Connecting, ATruncatedAnswerFailsAsAStreamFault) {
  transport->answer = Concat({Int(0), Int(5), Hex("31 2E")});
  EXPECT_THROW(brix::IDistributedRip::Connect(), wirro::StreamError);
  EXPECT_EQ(transport->connections.at(0)->FreedCount(), 2u);  // the answer and RELEASE's reply
}

TEST_F(Connecting, FailureToConnectPassesUnchanged) {
  wirro::SetRemoteTransport(nullptr);
  EXPECT_THROW(brix::IDistributedRip::Connect(), std::runtime_error);
}

// Exposes the protected entry points, as a server implementation does.
struct Server : brix::IDistributedRip {
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
    return nullptr;
  }
};

TEST_F(Connecting, EntryPointsWriteTheirTraceRecordsOnlyAtLevelTwo) {
  Answer(0, "1.2.0");
  {
    Capture capture;
    vesk::EnableLevel(2, false);
    brix::IDistributedRip::Connect();
    Server::UnregisterServer();
    EXPECT_TRUE(capture.Traces().empty());
  }
  Capture capture;
  vesk::EnableLevel(2, true);
  brix::IDistributedRip::Connect();
  Server::UnregisterServer();
  const auto traces = capture.Traces();
  ASSERT_EQ(traces.size(), 2u);
  ExpectReport(traces[0],
               {"src\\brixConnector", 39, "tarn::iface::brix::IDistributedRip::Connect", ""});
  ExpectReport(traces[1], {"src\\brixConnector", 33,
                           "tarn::iface::brix::IDistributedRip::UnregisterServer", ""});
  EXPECT_TRUE(capture.Fatals().empty());
}

TEST(Registering, AnEmptyImplementationIsRefused) {
  EXPECT_THROW(Server::RegisterServer(nullptr), std::invalid_argument);
}

// A server of this process is found without any setting, answers the query
// with its root stub's id and this version, announces the protocol checksum,
// and is gone after unregistering.
TEST(Registering, AServerOfThisProcessAnswersAndAgrees) {
  wirro::SetRemoteTransport(nullptr);  // this process only
  Capture capture;
  auto server = std::make_shared<Server>();
  Server::RegisterServer(server);
  auto root = brix::IDistributedRip::Connect();
  auto proxy = std::dynamic_pointer_cast<brix::DistributedRipProxy>(root);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetObjectId(), 0);
  // The protocol checksum, made from the method tables, as released.
  EXPECT_EQ(proxy->GetConnectionHandler()->PeerChecksum(), "BF17B61D818E2E7304A03366BA02670D");
  EXPECT_TRUE(capture.Fatals().empty());
  Server::UnregisterServer();
  EXPECT_THROW(brix::IDistributedRip::Connect(), std::runtime_error);
}

// Re-registering while clients connect: each new connection's root serves
// one of the implementations, read whole. The implementation was written
// without a lock while a connection's set-up read it (a data race that
// ThreadSanitizer shows).
TEST(Registering, ReRegisteringWhileClientsConnect) {
  wirro::SetRemoteTransport(nullptr);  // this process only
  struct Counting : Server {
    std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
        std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
      ++calls;
      return std::make_shared<brix::testing::IdleManager>();
    }
    std::atomic<int> calls{0};
  };
  const auto first = std::make_shared<Counting>();
  const auto second = std::make_shared<Counting>();
  Server::RegisterServer(first);
  constexpr int kRounds = 300;
  std::thread registrar([&] {
    for (int i = 0; i < kRounds; ++i) Server::RegisterServer(i % 2 == 0 ? second : first);
  });
  int managers = 0;
  for (int i = 0; i < kRounds; ++i) {
    auto root = brix::IDistributedRip::Connect();
    ASSERT_NE(root, nullptr);
    if (root->registerBitmapSurfaceProvider(std::make_shared<brix::testing::IdleProvider>())) {
      ++managers;
    }
  }
  registrar.join();
  EXPECT_EQ(managers, kRounds);
  EXPECT_EQ(first->calls + second->calls, kRounds);
  Server::UnregisterServer();
}

}  // namespace
