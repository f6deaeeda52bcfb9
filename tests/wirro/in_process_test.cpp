// SPDX-License-Identifier: Apache-2.0
// A server and its clients in one process: registering, connecting, calls in
// both directions at any depth and from several threads, and the end of a
// connection once the client holds nothing of it.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "fakes.h"
#include "wirro/Errors.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

// A connector whose protected operations a test may call.
class TestConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
  using Connector::Disconnected;
  using Connector::RegisterServerImpl;
  using Connector::SetProtocolChecksum;
  using Connector::UnregisterServerImpl;

  // Keeps only weak pointers, so the record never prolongs a connection and the tests can watch a
  // server end expire. The lock is needed because several threads may connect at once, as in
  // ManyThreadsCallAtOnce.
  void ClientConnected(const std::shared_ptr<ConnectionHandler>& handler) override {
    std::lock_guard<std::mutex> lock(mutex);
    connected.push_back(handler);
  }
  // Counts withdrawals, so that a second, idle unregistering can be told from a real one.
  void Disconnected() override { ++withdrawn; }

  std::shared_ptr<ConnectionHandler> Connect(const std::string& connectionString = "") {
    return ConnectImpl("BRIX", connectionString, kModules);
  }
  // Gives the newest connection only: a test that wants an earlier server end must fetch it before
  // connecting again. With no connection yet the pointer is empty and its lock() gives null.
  std::weak_ptr<ConnectionHandler> LastServerEnd() {
    std::lock_guard<std::mutex> lock(mutex);
    return connected.empty() ? std::weak_ptr<ConnectionHandler>{} : connected.back();
  }

  // Guards `connected` while connections open. Tests that read the vector directly do so when no
  // other thread is connecting.
  std::mutex mutex;
  std::vector<std::weak_ptr<ConnectionHandler>> connected;
  std::atomic<int> withdrawn{0};
};

// The behaviour of every object of these tests, on either side.
std::shared_ptr<ByteStream> Serve(FakeStub& self, std::int32_t method, ByteStream& request,
                                  const std::shared_ptr<ConnectionHandler>& handler,
                                  ThreadLog* log) {
  // The log is optional: objects whose serving thread doesn't matter pass null.
  if (log) log->Add();
  return ServeShared(self, method, request, handler);
}

// The server's implementation object: what its root stubs serve.
struct Service {
  ThreadLog log;
};

// Each test starts with its own service and connector, already registered as "BRIX" with the
// name's one registration, and reaches the server through `server->Connect()`.
class InProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { Register(server); }

  // Registers `connector` as the server of "BRIX" for `service`. Each root
  // stub owns the service and its connection's server end, as the
  // binding's stubs do.
  void Register(const std::shared_ptr<TestConnector>& connector) {
    // The factory below captures this copy, so the registration itself keeps the service alive.
    // That is the second owner in the tests that expect a use count of 2.
    std::shared_ptr<Service> served = service;
    // Set before registering, because the registration offered to a transport carries the
    // checksum.
    connector->SetProtocolChecksum(kChecksum);
    connector->RegisterServerImpl(
        "BRIX", "Fake", served.get(),
        [served, this](std::int32_t id, std::shared_ptr<ConnectionHandler> handler) {
          // The factory runs once per connection, not at registration, and the count shows it. It
          // captures `this` for that, so the fixture must outlive any connecting.
          ++rootsMade;
          EXPECT_EQ(id, 0);
          // The stub holds its handler while the handler keeps the stub as object 0, so the two
          // own each other until the connection's end breaks the cycle. The tests on expired
          // server ends and roots depend on that break.
          return std::make_shared<FakeStub>(
              id, served.get(),
              [served, handler](FakeStub& self, std::int32_t method, ByteStream& request,
                                const auto& via) {
                // A call must arrive with the very handler its root was made for, not that of
                // another connection to the same service.
                EXPECT_EQ(via, handler);
                return Serve(self, method, request, via, &served->log);
              });
        },
        kModules);
  }

  // The client's proxy of the server's root, obtained as a client does.
  static std::shared_ptr<FakeProxy> RootProxy(const std::shared_ptr<ConnectionHandler>& client) {
    // Object 0 is known to both sides without any exchange, so the first query can go there before
    // the client has a proxy.
    auto reply = client->Send(Request(0, kQuery), true);
    // Throws because a gtest ASSERT cannot be used in a function that returns a value.
    if (!reply) throw std::runtime_error("the root query got no reply");
    const std::int32_t id = TakeInt(*reply);
    // The factory is only a fallback: while a proxy for the id is alive, a repeated query yields
    // the same one, as ConnectionEndsWhenTheClientHoldsNothingOfIt checks.
    return AsFake(
        client->GetOrCreateProxy(id, [&] { return std::make_shared<FakeProxy>(id, client); }));
  }

  std::shared_ptr<Service> service = std::make_shared<Service>();
  std::shared_ptr<TestConnector> server = std::make_shared<TestConnector>();
  // Atomic because ManyThreadsCallAtOnce opens connections, and so makes roots, on several
  // threads.
  std::atomic<int> rootsMade{0};
};

TEST_F(InProcessTest, ConnectFindsTheRegisteredServerAndItsRootAsObjectZero) {
  auto client = server->Connect();
  ASSERT_NE(client, nullptr);
  EXPECT_FALSE(client->IsServer());
  EXPECT_EQ(client->PeerChecksum(), kChecksum);
  EXPECT_EQ(client->GetModuleId("brix"), 0);
  EXPECT_EQ(client->GetModuleId("plenum"), 1);
  EXPECT_EQ(client->GetModuleId("facet"), 2);
  // A name outside the agreed modules gets 0xFF, not the id of some real module.
  EXPECT_EQ(client->GetModuleId("other"), 0xFF);

  auto serverEnd = server->LastServerEnd().lock();
  ASSERT_NE(serverEnd, nullptr);
  EXPECT_TRUE(serverEnd->IsServer());
  EXPECT_EQ(serverEnd->GetModuleId("facet"), 2);
  ASSERT_NE(serverEnd->GetStub(0), nullptr);
  EXPECT_EQ(serverEnd->GetStub(0)->GetObject(), service.get());
  EXPECT_EQ(rootsMade, 1);

  auto root = RootProxy(client);
  EXPECT_EQ(root->Id(), 0);
  EXPECT_EQ(AsFake(serverEnd->GetStub(0))->count, 2);  // made with 1, one reference out
  auto sum = root->Call(kAdd, {40, 2});
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(TakeInt(*sum), 42);
}

TEST_F(InProcessTest, EveryConnectOpensItsOwnConnection) {
  auto first = server->Connect();
  // Locked now, since the second connect replaces it as the last server end.
  auto firstServerEnd = server->LastServerEnd().lock();
  auto second = server->Connect();
  auto secondServerEnd = server->LastServerEnd().lock();
  EXPECT_NE(first, second);
  EXPECT_NE(firstServerEnd, secondServerEnd);
  EXPECT_EQ(rootsMade, 2);
  EXPECT_EQ(server->connected.size(), 2u);
  // Each has its root under id 0, serving the one implementation.
  EXPECT_EQ(firstServerEnd->GetStub(0)->GetObject(), secondServerEnd->GetStub(0)->GetObject());
  EXPECT_NE(firstServerEnd->GetStub(0), secondServerEnd->GetStub(0));
}

// Passes the client's object to the server's root, which calls it back, so calls nest across both
// ends. Whatever the depth, both logs may name only the thread that made the outermost call, and
// no stub or proxy of the client's object may be left behind.
TEST_F(InProcessTest, NestedCallsBackAndForthRunOnTheCallingThread) {
  auto client = server->Connect();
  auto serverEnd = server->LastServerEnd().lock();
  auto root = RootProxy(client);
  ThreadLog clientLog;
  int clientObject = 0;
  auto makeClientStub = [&](std::int32_t id) {
    return std::make_shared<FakeStub>(
        id, &clientObject,
        [&](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
          return Serve(self, method, request, via, &clientLog);
        });
  };

  service->log.threads.clear();  // the root query above
  for (std::int32_t depth : {1, 2, 7, 64}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    // Made anew in every round: the checks at the end of the round before require that the client
    // has no stub left, so the id is read again as well.
    auto own = client->GetOrCreateStub(&clientObject, kInterface, makeClientStub);
    const std::int32_t ownId = own->GetObjectId();
    // Only the local pointer goes; the client's handler must still find the stub by its id when
    // the server calls back.
    own.reset();
    std::shared_ptr<ByteStream> reply;
    std::thread::id caller;
    WithinDeadline([&] {
      // Taken inside the callback, so that it names the thread making the call, whichever one
      // WithinDeadline uses.
      caller = std::this_thread::get_id();
      reply = root->Call(kBounce, {depth, ownId});
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(TakeInt(*reply), depth);

    // The server's proxies of the client's object are gone, and with their
    // releases the client's stub; the root's count matches what the client
    // proxy holds.
    EXPECT_EQ(serverEnd->ProxyCount(), 0u);
    EXPECT_EQ(client->StubCount(), 0u);
    EXPECT_EQ(serverEnd->StubCount(), 1u);
    // The extra one is the reference the stub was made with. After a single root query that is 2
    // on the server against 1 in the proxy.
    EXPECT_EQ(AsFake(serverEnd->GetStub(0))->count, root->Count() + 1);

    for (ThreadLog* log : {&clientLog, &service->log}) {
      // Without this an empty log would pass the loop below unnoticed. It also shows that even at
      // depth 1 both sides have served something.
      EXPECT_FALSE(log->threads.empty());
      for (std::thread::id thread : log->threads) EXPECT_EQ(thread, caller);
      // Leaves the next depth to be judged by its own calls, whose caller may be another thread.
      log->threads.clear();
    }
  }
  EXPECT_FALSE(client->IsClosed());
}

TEST_F(InProcessTest, ConnectionEndsWhenTheClientHoldsNothingOfIt) {
  std::weak_ptr<ConnectionHandler> watchClient, watchServerEnd;
  std::weak_ptr<IStub> watchRoot;
  {
    auto client = server->Connect();
    watchClient = client;
    // Weak like the others here: a strong pointer kept by the test would hide a server end or root
    // that fails to go away.
    watchServerEnd = server->LastServerEnd();
    watchRoot = watchServerEnd.lock()->GetStub(0);
    auto root = RootProxy(client);
    auto again = RootProxy(client);
    EXPECT_EQ(again, root);
    // Both names share one proxy, so dropping one of them must not end the connection.
    again.reset();
    EXPECT_FALSE(client->IsClosed());

    root.reset();  // the last thing the client held of the connection
    // `client` still points to the handler, so it is the release of the last proxy that closes the
    // connection, not the handler's destruction.
    EXPECT_TRUE(client->IsClosed());
    // The server end may be destroyed already; if something still holds it, it must at least be
    // closed.
    if (auto serverEnd = watchServerEnd.lock()) {
      EXPECT_TRUE(serverEnd->IsClosed());
    }
    EXPECT_TRUE(watchRoot.expired());
    // A call on a closed connection returns null; it neither throws nor waits for a reply.
    EXPECT_EQ(client->Send(Request(0, kAdd, {1, 2}), true), nullptr);
  }
  EXPECT_TRUE(watchClient.expired());
  EXPECT_TRUE(watchServerEnd.expired());
  EXPECT_EQ(service.use_count(), 2);  // this test and the registration
}

// No call was made and no proxy exists, so dropping the client's handler is the only signal. The
// server end and its root hold each other, and expiry shows that this was undone too.
TEST_F(InProcessTest, ClientEndDroppedUnusedReleasesTheServerEnd) {
  std::weak_ptr<ConnectionHandler> watchServerEnd;
  {
    auto client = server->Connect();
    watchServerEnd = server->LastServerEnd();
    ASSERT_FALSE(watchServerEnd.expired());
  }
  EXPECT_TRUE(watchServerEnd.expired());
  EXPECT_EQ(service.use_count(), 2);
}

TEST_F(InProcessTest, CallToAClientThatIsGoneGetsTheMissingReply) {
  int clientObject = 0;
  std::shared_ptr<FakeProxy> serverProxy;
  {
    auto client = server->Connect();
    auto serverEnd = server->LastServerEnd().lock();
    auto stub = client->GetOrCreateStub(&clientObject, kInterface, [&](std::int32_t id) {
      return std::make_shared<FakeStub>(id, &clientObject);
    });
    // Built directly from the stub's id, without a call that passes the object over. Only this
    // proxy leaves the scope, while the client, its stub and the local server end are dropped.
    serverProxy = AsFake(serverEnd->GetOrCreateProxy(stub->GetObjectId(), [&] {
      return std::make_shared<FakeProxy>(stub->GetObjectId(), serverEnd);
    }));
  }
  // Starts after the client is gone, so it covers just the lost call and the lost release, neither
  // of which may be reported.
  RecordCapture capture;
  EXPECT_EQ(serverProxy->Call(kAdd, {1, 1}), nullptr);
  WithinDeadline([&] { serverProxy.reset(); });  // its release is lost too
  EXPECT_TRUE(capture.Reports("WIRRO").empty());
}

TEST_F(InProcessTest, UnregisteringStopsNewConnectionsOnly) {
  auto client = server->Connect();
  auto root = RootProxy(client);
  server->UnregisterServerImpl();
  EXPECT_EQ(server->withdrawn, 1);
  // Caught by hand because the message must name the service, which EXPECT_THROW cannot check.
  try {
    server->Connect();
    ADD_FAILURE() << "connected to a withdrawn service";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("BRIX"), std::string::npos) << error.what();
  }
  auto sum = root->Call(kAdd, {2, 3});
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(TakeInt(*sum), 5);

  server->UnregisterServerImpl();  // nothing left to withdraw
  EXPECT_EQ(server->withdrawn, 1);
}

TEST_F(InProcessTest, ServiceNameBelongsToOneConnectorAtATime) {
  auto other = std::make_shared<TestConnector>();
  EXPECT_THROW(Register(other), std::runtime_error);
  // Neither the fixture's registration nor the refused one makes a root; only the connect below
  // brings the count to 1.
  EXPECT_EQ(rootsMade, 0);

  // Its owner may register again: the new registration replaces the old.
  Register(server);
  server->Connect();
  EXPECT_EQ(rootsMade, 1);

  // A connector that goes away frees the name.
  server.reset();
  // Also shows that the refused registration above left nothing behind that would now take effect.
  EXPECT_THROW(other->Connect(), std::runtime_error);
  Register(other);
  EXPECT_NE(other->Connect(), nullptr);
}

// The endpoint "none" asks this process only; failing, like a taken name,
// has its reason.
TEST_F(InProcessTest, FailuresHaveTheirReasonAndNoneAsksThisProcessOnly) {
  EXPECT_NE(server->Connect("none"), nullptr);
  auto other = std::make_shared<TestConnector>();
  try {
    Register(other);
    ADD_FAILURE() << "a second connector took the name";
  } catch (const wirro::ListenError& error) {
    EXPECT_EQ(error.Reason(), wirro::FailureReason::kAlreadyServed);
  }
  server->UnregisterServerImpl();
  for (const char* connection : {"none", "inproc://BRIX"}) {
    try {
      server->Connect(connection);
      ADD_FAILURE() << connection << ": connected to a withdrawn service";
    } catch (const wirro::ConnectError& error) {
      EXPECT_EQ(error.Reason(), wirro::FailureReason::kNobodyListens) << connection;
      EXPECT_NE(std::string(error.what()).find("BRIX"), std::string::npos) << error.what();
    }
  }
}

TEST_F(InProcessTest, ConnectorServesOneServiceAtATime) {
  // A second registration under another name replaces the first, so "BRIX" is no longer served
  // while "OTHER" is.
  server->RegisterServerImpl(
      "OTHER", "Fake", service.get(),
      [](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
        return std::make_shared<FakeStub>(id, nullptr);
      },
      kModules);
  EXPECT_THROW(server->Connect(), std::runtime_error);
  EXPECT_NE(server->ConnectImpl("OTHER", "", kModules), nullptr);
}

TEST_F(InProcessTest, ServerThatMakesNoRootRefusesTheConnection) {
  // The owner registers its own name again, which replaces the fixture's factory with one that
  // yields no root.
  server->RegisterServerImpl(
      "BRIX", "Fake", service.get(),
      [](std::int32_t, std::shared_ptr<ConnectionHandler>) { return nullptr; }, kModules);
  EXPECT_THROW(server->Connect(), std::runtime_error);
  // The listener is not told of a connection that has no root.
  EXPECT_TRUE(server->connected.empty());
}

// Eight threads share one client and one root proxy: 1600 additions, 80 bounces through objects of
// their own and 32 short connections. Afterwards no client stub may be left and the root's
// references must balance.
TEST_F(InProcessTest, ManyThreadsCallAtOnce) {
  constexpr int kThreads = 8;
  constexpr int kCalls = 200;
  auto client = server->Connect();
  auto root = RootProxy(client);
  std::atomic<int> wrong{0};
  WithinDeadline([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        // Stubs are looked up by object address, so a separate object gives each thread its own
        // stub and keeps their releases apart.
        int clientObject = 0;  // one object per thread, on the shared client
        auto makeStub = [&](std::int32_t id) {
          return std::make_shared<FakeStub>(
              id, &clientObject,
              [](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
                return Serve(self, method, request, via, nullptr);
              });
        };
        for (int i = 0; i < kCalls; ++i) {
          auto sum = root->Call(kAdd, {t, i});
          // The null check comes first because TakeInt needs a reply to read. Thread 3 at call 7,
          // for example, must get 10.
          if (!sum || TakeInt(*sum) != t + i) ++wrong;
          if (i % 20 == 0) {
            auto own = client->GetOrCreateStub(&clientObject, kInterface, makeStub);
            auto levels = root->Call(kBounce, {3, own->GetObjectId()});
            own.reset();
            if (!levels || TakeInt(*levels) != 3) ++wrong;
          }
          // Connections of other clients, opened and dropped meanwhile.
          if (i % 50 == 0) RootProxy(server->Connect())->Call(kAdd, {0, 0});
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(client->StubCount(), 0u);
  // The first entry is the shared client's server end, connected before the threads started; the
  // last would belong to one of the short connections.
  auto serverEnd = server->connected.front().lock();
  ASSERT_NE(serverEnd, nullptr);
  EXPECT_EQ(AsFake(serverEnd->GetStub(0))->count, root->Count() + 1);
}

// A stand-in for a transport to other processes.
class FakeTransport : public wirro::Transport {
 public:
  std::shared_ptr<ConnectionHandler> Connect(const std::string& serviceName,
                                             const std::string& connectionString,
                                             const std::vector<std::string>& modules) override {
    // Written as service, connection string and number of modules, so "BRIX|host:4711|3" is one
    // request.
    connects.push_back(serviceName + "|" + connectionString + "|" + std::to_string(modules.size()));
    return answer;
  }
  void Listen(const wirro::ServerRegistration& registration) override {
    // Throws before recording, so a failed attempt never appears in `listened`.
    if (failListen) throw std::runtime_error("cannot listen");
    listened.push_back(registration);
  }
  void StopListening(const std::string& serviceName) override { stopped.push_back(serviceName); }

  // What each connect returns; null stands for a remote connection that failed.
  std::shared_ptr<ConnectionHandler> answer;
  bool failListen = false;
  std::vector<std::string> connects;
  std::vector<wirro::ServerRegistration> listened;
  std::vector<std::string> stopped;
};

class TransportTest : public InProcessTest {
 protected:
  void SetUp() override {
    // Must precede the base SetUp, which registers the server: the transport is offered a
    // registration as it is made.
    wirro::SetRemoteTransport(transport);
    InProcessTest::SetUp();
  }
  // The transport is set for the whole process, so it is taken out again for the tests that expect
  // none.
  void TearDown() override { wirro::SetRemoteTransport(nullptr); }

  std::shared_ptr<FakeTransport> transport = std::make_shared<FakeTransport>();
};

TEST_F(TransportTest, RegistrationIsOfferedToTheTransport) {
  ASSERT_EQ(transport->listened.size(), 1u);
  // A reference into the vector, good only while nothing more is registered in this test.
  const auto& offered = transport->listened[0];
  EXPECT_EQ(offered.serviceName, "BRIX");
  EXPECT_EQ(offered.interfaceName, "Fake");
  EXPECT_EQ(offered.objectKey, service.get());
  EXPECT_EQ(offered.modules, kModules);
  EXPECT_EQ(offered.protocolChecksum, kChecksum);
  EXPECT_EQ(offered.listener.lock(), server);

  // A transport sets up its server ends with the shared helper.
  auto serverEnd = std::make_shared<wirro::testing::RecordingConnectionHandler>(true);
  wirro::ServeNewConnection(offered, serverEnd);
  EXPECT_EQ(serverEnd->GetStub(0)->GetObject(), service.get());
  EXPECT_EQ(server->LastServerEnd().lock(), serverEnd);
  // The root stub made for this handler holds it, so the connection is closed explicitly.
  serverEnd->Close();

  server->UnregisterServerImpl();
  EXPECT_EQ(transport->stopped, std::vector<std::string>{"BRIX"});
}

TEST_F(TransportTest, FailingToListenLeavesTheServiceUnregistered) {
  // Withdraws the fixture's registration first, so that the failing one below is the only one that
  // could leave "BRIX" served.
  server->UnregisterServerImpl();
  EXPECT_EQ(transport->stopped, std::vector<std::string>{"BRIX"});
  transport->failListen = true;
  EXPECT_THROW(Register(server), std::runtime_error);
  transport->answer = nullptr;
  // With a null answer from the transport, this connect could succeed only if the failed
  // registration had stayed in the process.
  EXPECT_THROW(server->Connect(), std::runtime_error);
  EXPECT_THROW(server->Connect("inproc://BRIX"), std::runtime_error);
}

TEST_F(TransportTest, WhatNoServerOfThisProcessOffersGoesToTheTransport) {
  auto remote = std::make_shared<wirro::testing::RecordingConnectionHandler>(false);
  transport->answer = remote;
  // An in-process server is preferred only for the empty string.
  EXPECT_NE(server->Connect(), remote);
  EXPECT_NE(server->Connect("inproc://BRIX"), remote);
  // A remote address goes to the transport even though this process serves "BRIX" itself.
  EXPECT_EQ(server->Connect("host:4711"), remote);
  EXPECT_EQ(server->ConnectImpl("ELSEWHERE", "", kModules), remote);
  // Just two entries: the first two connects were answered here without asking the transport.
  EXPECT_EQ(transport->connects, (std::vector<std::string>{"BRIX|host:4711|3", "ELSEWHERE||3"}));
  EXPECT_THROW(server->Connect("inproc://ELSEWHERE"), std::runtime_error);

  transport->answer = nullptr;
  try {
    server->Connect("host:4711");
    ADD_FAILURE() << "a failed remote connection gave a handler";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("host:4711"), std::string::npos) << error.what();
  }
}

// Uses the plain fixture, which sets no transport. The address fails although "BRIX" is registered
// here, so the local server does not stand in for a remote one.
TEST_F(InProcessTest, WithoutATransportOnlyThisProcessIsReached) {
  EXPECT_THROW(server->Connect("host:4711"), std::runtime_error);
  EXPECT_THROW(server->ConnectImpl("ELSEWHERE", "", kModules), std::runtime_error);
}

}  // namespace
}  // namespace wirro_test
