// SPDX-License-Identifier: Apache-2.0
// The whole service in one process: a server registers, a client connects,
// hands over its provider and gets a manager; calls go both ways with rich
// values, references keep one id per connection, and letting go of a proxy
// on one side lets go of the stub on the other.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "brix/IDistributedRip.h"
#include "remote_support.h"
#include "wirro/Transport.h"

namespace brix = tarn::iface::brix;
namespace fixtures = tarn::iface::brix::testing;
using namespace remote_test;

namespace {

// The server's root: one manager for everyone; keeps the providers it gets.
// With `callBack` set it calls each provider before answering.
class ServerRip : public brix::IDistributedRip {
 public:
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;

  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    if (callBack) {
      provider->handleNumbersAndText(1, 2, "registering");
      provider->handleSignal();
    }
    providers.push_back(std::move(provider));
    return manager;
  }

  bool callBack = false;
  std::shared_ptr<RecordingManager> manager = std::make_shared<RecordingManager>();
  std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> providers;
};

class EndToEnd : public ::testing::Test {
 protected:
  // In-process only: without a remote transport the server is offered to
  // no other process, and no other process's server is reached.
  void SetUp() override {
    wirro::SetRemoteTransport(nullptr);
    ServerRip::RegisterServer(server);
  }
  void TearDown() override {
    ServerRip::UnregisterServer();
    server->providers.clear();
  }

  static std::shared_ptr<wirro::ConnectionHandler> ConnectionOf(
      const std::shared_ptr<brix::IBitmapSurfaceProvider>& provider) {
    return std::dynamic_pointer_cast<brix::BitmapSurfaceProviderProxy>(provider)
        ->GetConnectionHandler();
  }
  static std::shared_ptr<wirro::ConnectionHandler> ConnectionOf(
      const std::shared_ptr<brix::IDistributedRip>& root) {
    return std::dynamic_pointer_cast<brix::DistributedRipProxy>(root)->GetConnectionHandler();
  }

  Capture capture;
  std::shared_ptr<ServerRip> server = std::make_shared<ServerRip>();
};

TEST_F(EndToEnd, CallsTravelBothWaysWithTheirValues) {
  auto root = brix::IDistributedRip::Connect();
  ASSERT_NE(root, nullptr);
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = root->registerBitmapSurfaceProvider(provider);
  ASSERT_NE(manager, nullptr);

  manager->handleSignal();
  manager->handleTextEntry("entry", 1, -2, 3, true);
  manager->handleNumber(42);
  manager->handleNumberAndText(7, "seven");
  manager->handleOtherNumber(-9);
  EXPECT_EQ(server->manager->calls,
            (std::vector<std::string>{"handleSignal()", "handleTextEntry(entry,1,-2,3,1)",
                                      "handleNumber(42)", "handleNumberAndText(7,seven)",
                                      "handleOtherNumber(-9)"}));

  ASSERT_EQ(server->providers.size(), 1u);
  auto& remote = *server->providers[0];
  remote.handleGlobalParams(fixtures::FullGlobalParams());
  remote.handleJobParams(11, fixtures::FullJobParams());
  remote.handleFrame(12, fixtures::FullFrameParams(), fixtures::RichPlacedObjectList(4));
  remote.handleFrame(13, brix::FrameParams(), {});
  remote.handleSignal();
  remote.handleNumbersAndText(-1, 2, "text");
  remote.handleNumber(2147483647);

  EXPECT_EQ(provider->calls,
            (std::vector<std::string>{
                "handleGlobalParams()", "handleJobParams(11)", "handleFrame(12)", "handleFrame(13)",
                "handleSignal()", "handleNumbersAndText(-1,2,text)", "handleNumber(2147483647)"}));
  EXPECT_EQ(provider->globalParams, std::vector{fixtures::FullGlobalParams()});
  EXPECT_EQ(provider->jobParams, std::vector{fixtures::FullJobParams()});
  EXPECT_EQ(provider->frameParams, (std::vector{fixtures::FullFrameParams(), brix::FrameParams()}));
  EXPECT_EQ(provider->placedObjects,
            (std::vector<brix::PlacedObjectList>{fixtures::RichPlacedObjectList(4), {}}));
  EXPECT_TRUE(capture.Fatals().empty());
}

TEST_F(EndToEnd, AnObjectKeepsOneIdPerConnection) {
  auto provider = std::make_shared<RecordingProvider>();
  auto root = brix::IDistributedRip::Connect();
  ASSERT_NE(root, nullptr);
  auto manager = root->registerBitmapSurfaceProvider(provider);
  auto again = root->registerBitmapSurfaceProvider(provider);
  // One proxy on each side: the server sees one provider, the client one
  // manager.
  EXPECT_EQ(again, manager);
  ASSERT_EQ(server->providers.size(), 2u);
  EXPECT_EQ(server->providers[0], server->providers[1]);

  // A second connection has its own proxies of the same objects.
  auto otherRoot = brix::IDistributedRip::Connect();
  ASSERT_NE(otherRoot, nullptr);
  auto otherManager = otherRoot->registerBitmapSurfaceProvider(provider);
  ASSERT_EQ(server->providers.size(), 3u);
  EXPECT_NE(server->providers[2], server->providers[0]);
  EXPECT_NE(otherManager, manager);
  EXPECT_NE(ConnectionOf(server->providers[2]), ConnectionOf(server->providers[0]));

  server->providers[2]->handleNumber(1);
  server->providers[0]->handleNumber(2);
  EXPECT_EQ(provider->calls, (std::vector<std::string>{"handleNumber(1)", "handleNumber(2)"}));
  EXPECT_TRUE(capture.Fatals().empty());
}

// The manager was handed out twice; the client's one proxy returns both
// references when its last holder lets go.
TEST_F(EndToEnd, DroppingTheClientsManagerProxyDropsTheServersStub) {
  auto root = brix::IDistributedRip::Connect();
  ASSERT_NE(root, nullptr);
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = root->registerBitmapSurfaceProvider(provider);
  auto again = root->registerBitmapSurfaceProvider(provider);
  ASSERT_NE(manager, nullptr);
  auto serverEnd = ConnectionOf(server->providers.at(0));
  EXPECT_EQ(serverEnd->StubCount(), 2u);  // the root and the manager
  const long managerHolders = server->manager.use_count();

  manager.reset();
  EXPECT_EQ(serverEnd->StubCount(), 2u);
  again.reset();
  EXPECT_EQ(serverEnd->StubCount(), 1u);
  EXPECT_EQ(server->manager.use_count(), managerHolders - 1);

  // Handed out again, the manager gets a fresh stub and still works.
  auto fresh = root->registerBitmapSurfaceProvider(provider);
  ASSERT_NE(fresh, nullptr);
  fresh->handleNumber(3);
  EXPECT_EQ(server->manager->calls, std::vector<std::string>{"handleNumber(3)"});
  EXPECT_TRUE(capture.Fatals().empty());
}

TEST_F(EndToEnd, DroppingTheServersProviderProxyDropsTheClientsStub) {
  auto root = brix::IDistributedRip::Connect();
  ASSERT_NE(root, nullptr);
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = root->registerBitmapSurfaceProvider(provider);
  root->registerBitmapSurfaceProvider(provider);
  auto clientEnd = ConnectionOf(root);
  EXPECT_EQ(clientEnd->StubCount(), 1u);
  EXPECT_EQ(provider.use_count(), 2);  // the test's and the client's stub's

  server->providers.clear();
  EXPECT_EQ(clientEnd->StubCount(), 0u);
  EXPECT_EQ(provider.use_count(), 1);
  EXPECT_TRUE(capture.Fatals().empty());
}

TEST_F(EndToEnd, AServerMayCallTheProviderWhileItRegisters) {
  server->callBack = true;
  auto root = brix::IDistributedRip::Connect();
  ASSERT_NE(root, nullptr);
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = root->registerBitmapSurfaceProvider(provider);
  EXPECT_NE(manager, nullptr);
  EXPECT_EQ(provider->calls,
            (std::vector<std::string>{"handleNumbersAndText(1,2,registering)", "handleSignal()"}));
  EXPECT_TRUE(capture.Fatals().empty());
}

// When neither side holds anything of the other, the connection ends and
// the server's stubs let go of their objects.
TEST_F(EndToEnd, LettingGoOnBothSidesFreesEverything) {
  auto root = brix::IDistributedRip::Connect();
  ASSERT_NE(root, nullptr);
  auto provider = std::make_shared<RecordingProvider>();
  auto manager = root->registerBitmapSurfaceProvider(provider);
  auto serverEnd = ConnectionOf(server->providers.at(0));
  server->providers.clear();
  manager.reset();
  root.reset();
  EXPECT_EQ(serverEnd->StubCount(), 0u);
  EXPECT_EQ(server->manager.use_count(), 1);
  EXPECT_EQ(server.use_count(), 2);  // the test's and the connector's
  EXPECT_EQ(provider.use_count(), 1);
  EXPECT_TRUE(capture.Fatals().empty());
}

}  // namespace
