// SPDX-License-Identifier: Apache-2.0
// The end of a socket connection, between a server and clients of this
// test program: either end going, the end of the process, the client
// holding nothing of the connection, and what both ends are told.
#include "socket_transport_fixture.h"

namespace wirro_test::transport {
namespace {

// The end of the process closes the connections still open, from a static
// destructor of the main thread, after that thread's thread-locals are gone:
// closing one wakes its idle pool threads, which must not touch what the
// thread had. Sanitizers see a fault here in the child; so may the heap.
TEST_F(SocketTransportTest, AProcessEndingWithConnectionsOpenEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // Calls at once leave several pool threads idle on each server end.
        std::vector<std::shared_ptr<FakeProxy>> roots;
        for (int c = 0; c < 2; ++c) {
          roots.push_back(RootProxy(Connect()));
          if (AddAtOnce(*roots.back(), 8, 20) != 0) std::_Exit(3);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // The first server end closed on this thread, which then has wakes
        // noted while it held the connection's lock.
        server->serverEnds.front().lock()->Close();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(SocketTransportTest, AServerEndThatGoesAnswersWaitingCallersPromptly) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  std::shared_ptr<ByteStream> reply = std::make_shared<ByteStream>();
  std::thread caller([&] { reply = root->Call(kBlock); });
  ASSERT_TRUE(Eventually([&] { return world->gate.waiting == 1; }));
  const auto closed = Clock::now();
  server->LastServerEnd()->Close();
  caller.join();
  EXPECT_EQ(reply, nullptr);
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(1));
  EXPECT_TRUE(Eventually([&] { return handler->IsClosed(); }));
  // Its proxies stay safe: calls get the missing reply, and they can go.
  EXPECT_EQ(root->Call(kAdd, {1, 1}), nullptr);
  root.reset();
  world->gate.Open();
}

TEST_F(SocketTransportTest, AClientThatGoesReleasesItsStubsAndAnswersTheServer) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  auto made = root->Call(kMake);
  ASSERT_NE(made, nullptr);
  auto serverEnd = server->LastServerEnd();
  EXPECT_EQ(serverEnd->StubCount(), 2u);  // the root and the made object
  EXPECT_EQ(world->made, 1);

  // The server waits on a call into the client when the client goes.
  int clientObject = 0;
  // Shared with the stub: the thread serving it outlives this test.
  auto clientGate = std::make_shared<Gate>();
  auto stub = handler->GetOrCreateStub(&clientObject, kInterface, [&](std::int32_t id) {
    return std::make_shared<FakeStub>(
        id, &clientObject, [clientGate](FakeStub&, std::int32_t, ByteStream&, const auto& via) {
          clientGate->Wait();
          return IntReply(via, 0);
        });
  });
  const std::int32_t clientId = stub->GetObjectId();
  stub.reset();
  auto proxy = AsFake(serverEnd->GetOrCreateProxy(
      clientId, [&] { return std::make_shared<FakeProxy>(clientId, serverEnd); }));
  std::shared_ptr<ByteStream> reply = std::make_shared<ByteStream>();
  std::thread serverCaller([&] { reply = proxy->Call(kBlock); });
  ASSERT_TRUE(Eventually([&] { return clientGate->waiting == 1; }));
  const auto closed = Clock::now();
  handler->Close();
  serverCaller.join();
  EXPECT_EQ(reply, nullptr);
  EXPECT_LT(Clock::now() - closed, std::chrono::seconds(1));
  clientGate->Open();
  // The server dropped the connection's stubs, releasing their objects.
  EXPECT_TRUE(Eventually([&] { return serverEnd->IsClosed() && world->destroyed == 1; }));
  EXPECT_EQ(serverEnd->StubCount(), 0u);
  proxy.reset();
}

TEST_F(SocketTransportTest, TheConnectionEndsWhenTheClientHoldsNothingOfIt) {
  std::weak_ptr<ConnectionHandler> watchClient, watchServerEnd;
  {
    auto handler = Connect();
    watchClient = handler;
    auto root = RootProxy(handler);
    watchServerEnd = server->LastServerEnd();
    auto made = root->Call(kMake);
    ASSERT_NE(made, nullptr);
    const std::int32_t id = TakeInt(*made);
    auto object = AsFake(
        handler->GetOrCreateProxy(id, [&] { return std::make_shared<FakeProxy>(id, handler); }));
    root.reset();
    EXPECT_FALSE(handler->IsClosed());
    object.reset();  // the last thing the client held
    EXPECT_TRUE(handler->IsClosed());
  }
  EXPECT_TRUE(Eventually([&] { return watchServerEnd.expired() && watchClient.expired(); }));
  EXPECT_EQ(world->destroyed, 1);
}

// Both ends learn of the end: the listeners are told once, with why, and
// a call served for the client that went sees its cancellation at once.
TEST_F(SocketTransportTest, BothEndsAreToldOfTheEndAndTheServedCallIsCancelled) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  auto serverEnd = server->LastServerEnd();
  ASSERT_NE(serverEnd, nullptr);
  std::atomic<int> clientTold{0};
  std::atomic<int> serverTold{0};
  std::atomic<wirro::CloseInfo::Reason> serverReason{wirro::CloseInfo::Reason::kOpen};
  handler->AddCloseListener([&](const wirro::CloseInfo& info) {
    EXPECT_EQ(info.reason, wirro::CloseInfo::Reason::kClosedHere);
    ++clientTold;
  });
  serverEnd->AddCloseListener([&](const wirro::CloseInfo& info) {
    serverReason = info.reason;
    ++serverTold;
  });
  std::thread caller([&] { EXPECT_EQ(root->Call(kUntilCancelled), nullptr); });
  ASSERT_TRUE(Eventually([&] { return world->log.Take().size() >= 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // well inside the served call
  handler->Close();
  caller.join();
  EXPECT_EQ(clientTold, 1);
  EXPECT_FALSE(handler->IsOpen());
  EXPECT_TRUE(Eventually([&] { return serverTold == 1; }));
  EXPECT_EQ(serverReason.load(), wirro::CloseInfo::Reason::kPeerClosed);
  EXPECT_FALSE(serverEnd->IsOpen());
  std::vector<std::int32_t> seen;
  EXPECT_TRUE(Eventually([&] {
    for (std::int32_t value : world->cancelled.Take()) seen.push_back(value);
    return !seen.empty();
  }));
  EXPECT_EQ(seen, std::vector<std::int32_t>{0});
  EXPECT_EQ(serverTold, 1);
}

}  // namespace
}  // namespace wirro_test::transport
