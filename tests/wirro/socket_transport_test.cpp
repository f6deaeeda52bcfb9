// SPDX-License-Identifier: Apache-2.0
// The socket transport between a server and clients of this test program:
// the same connector operations as in-process, but every call crosses a
// real socket. Here: connecting, refusals at the door, the socket file
// and TCP, and objects that belong to their connection.
#include "socket_transport_fixture.h"

namespace wirro_test::transport {
namespace {

TEST_F(SocketTransportTest, ConnectsWithTheServersModuleIdsAndChecksum) {
  std::shared_ptr<ConnectionHandler> handler;
  WithinDeadline([&] { handler = Connect({"facet", "brix"}); });
  EXPECT_FALSE(handler->IsServer());
  EXPECT_EQ(handler->PeerChecksum(), kChecksum);
  // The server's ids, whatever order the client named its modules in.
  EXPECT_EQ(handler->GetModuleId("brix"), 0);
  EXPECT_EQ(handler->GetModuleId("facet"), 2);
  EXPECT_EQ(handler->GetModuleId("plenum"), 0xFF);
  EXPECT_EQ(socket::ListeningEndpoint("BRIX"), endpoint);

  auto serverEnd = server->LastServerEnd();
  ASSERT_NE(serverEnd, nullptr);
  EXPECT_TRUE(serverEnd->IsServer());
  EXPECT_EQ(serverEnd->GetModuleId("facet"), 2);

  WithinDeadline([&] {
    auto root = RootProxy(handler);
    EXPECT_EQ(root->Id(), 0);
    auto sum = root->Call(kAdd, {40, 2});
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(TakeInt(*sum), 42);
  });
  // Served in the server's own threads: the call crossed the socket.
  for (std::thread::id thread : world->log.Take()) EXPECT_NE(thread, std::this_thread::get_id());

  struct stat info {};
  ASSERT_EQ(::stat((dir.Path() + "/s.sock").c_str(), &info), 0);
  EXPECT_TRUE(S_ISSOCK(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(SocketTransportTest, WrongServiceAndUnknownModuleAreRefusedOnBothSides) {
  RecordCapture capture;
  struct Case {
    std::string service;
    std::vector<std::string> modules;
    std::string reason;
  };
  for (const Case& c : {Case{"OTHER", kModules, "wrong service name"},
                        Case{"BRIX", {"brix", "nosuch"}, "unknown module \"nosuch\""}}) {
    try {
      Connect(c.modules, c.service);
      ADD_FAILURE() << "connected to " << c.service;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
    }
  }
  // The server refused (and says so); the clients report the refusal.
  const auto reports = capture.Reports("WIRRO");
  std::size_t refused = 0, toldRefused = 0;
  for (const auto& report : reports) {
    if (report.text.find("Refused a client") != std::string::npos) ++refused;
    if (report.text.find("refused by the server") != std::string::npos) ++toldRefused;
  }
  EXPECT_EQ(refused, 2u);
  EXPECT_EQ(toldRefused, 2u);
  // Still serving.
  WithinDeadline([&] { EXPECT_EQ(RootProxy(Connect())->Id(), 0); });
}

// Past its limits on connections and on clients in their hello, a server
// refuses at once and says why; a place given back takes the next client.
TEST_F(SocketTransportTest, ClientsBeyondTheServersLimitsAreRefusedWithTheReason) {
  RecordCapture capture;
  socket::Settings limited = settings_;
  limited.maxConnections = 3;
  limited.maxHellos = 2;
  server->UnregisterServerImpl();
  socket::SetSettings(limited);
  Register(server);
  const std::string path = dir.Path() + "/s.sock";
  // The refusal a connect must meet now, with its reason.
  auto expectRefused = [&](const std::string& reason) {
    try {
      Connect();
      ADD_FAILURE() << "connected beyond the limit: " << reason;
    } catch (const wirro::ConnectError& error) {
      EXPECT_EQ(error.Reason(), wirro::FailureReason::kRefusedByLimit) << error.what();
      EXPECT_TRUE(wirro::WorthRetry(error.Reason()));
      EXPECT_NE(error.ServerReason().find(reason), std::string::npos) << error.ServerReason();
    }
  };
  // Connects once a place is free again: the server end goes a little
  // after the client's.
  auto connectOnceFree = [&] {
    for (int attempt = 0; attempt < 200; ++attempt) {
      try {
        return Connect();
      } catch (const wirro::ConnectError& error) {
        if (error.Reason() != wirro::FailureReason::kRefusedByLimit) throw;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "the place was not given back";
    return std::shared_ptr<ConnectionHandler>();
  };
  WithinDeadline([&] {
    // Two clients that connect and say nothing hold both places of hellos.
    auto silent = std::make_unique<RawPeer>(path);
    auto alsoSilent = std::make_unique<RawPeer>(path);
    expectRefused("too many clients connecting at once (this server takes 2)");
    silent.reset();
    alsoSilent.reset();
    auto first = connectOnceFree();
    auto second = Connect();
    auto third = Connect();
    ASSERT_TRUE(first && second && third);
    expectRefused("too many connections (this server takes 3)");
    // Those let in are served as ever.
    EXPECT_EQ(RootProxy(third)->Id(), 0);
    second.reset();
    auto fourth = connectOnceFree();
    ASSERT_TRUE(fourth);
    EXPECT_EQ(RootProxy(fourth)->Id(), 0);
  });
  std::size_t refused = 0;
  for (const auto& report : capture.Reports("WIRRO")) {
    if (report.text.find("Refused a client") != std::string::npos &&
        report.text.find("this server takes") != std::string::npos) {
      ++refused;
    }
  }
  EXPECT_GE(refused, 2u);
}

TEST_F(SocketTransportTest, NobodyListeningIsAnErrorThatSaysSo) {
  for (const std::string& where :
       {"unix:" + dir.Path() + "/nothing.sock", std::string("tcp:127.0.0.1:1")}) {
    try {
      client->ConnectImpl("BRIX", where, kModules);
      ADD_FAILURE() << where;
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("nobody listens"), std::string::npos)
          << error.what();
      EXPECT_NE(std::string(error.what()).find(where), std::string::npos) << error.what();
    }
  }
  EXPECT_THROW(client->ConnectImpl("BRIX", "bogus", kModules), std::runtime_error);
}

TEST_F(SocketTransportTest, ObjectsAreReachableOnlyOnTheirConnection) {
  RecordCapture capture;
  auto alice = Connect();
  auto bob = Connect();
  auto aliceRoot = RootProxy(alice);
  auto bobRoot = RootProxy(bob);
  auto made = aliceRoot->Call(kMake);
  ASSERT_NE(made, nullptr);
  const std::int32_t aliceObject = TakeInt(*made);
  EXPECT_GT(aliceObject, 0);
  // Alice reaches it; Bob naming the same id reaches nothing.
  auto own = alice->Send(Request(aliceObject, kWho), true);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(bob->Send(Request(aliceObject, kWho), true), nullptr);
  EXPECT_EQ(bob->Send(Request(aliceObject, kAdd, {1, 1}), true), nullptr);
  EXPECT_EQ(bob->Send(Request(aliceObject, kRelease, {1}), true), nullptr);
  bool unknown = false;
  for (const auto& report : capture.Reports("WIRRO")) {
    unknown = unknown || report.text.find("No stub for object id " + std::to_string(aliceObject)) !=
                             std::string::npos;
  }
  EXPECT_TRUE(unknown);
  EXPECT_EQ(world->destroyed, 0);
  // Alice's object is still hers.
  auto again = alice->Send(Request(aliceObject, kWho), true);
  ASSERT_NE(again, nullptr);
}

TEST_F(SocketTransportTest, UnregisteringRemovesTheSocketAndLeavesOpenConnections) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  server->UnregisterServerImpl();
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/s.sock"));
  EXPECT_EQ(socket::ListeningEndpoint("BRIX"), "");
  EXPECT_THROW(Connect(), std::runtime_error);
  auto sum = root->Call(kAdd, {5, 6});
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(TakeInt(*sum), 11);
  // And it may register again at the same place.
  Register(server);
  EXPECT_EQ(RootProxy(Connect())->Id(), 0);
}

TEST_F(SocketTransportTest, AStaleSocketIsReplacedALiveOneAndOtherFilesAreNot) {
  server->UnregisterServerImpl();
  const std::string path = dir.Path() + "/s.sock";
  // What a killed server leaves: a socket file nobody listens on.
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  ASSERT_TRUE(std::filesystem::exists(path));
  Register(server);
  EXPECT_EQ(RootProxy(Connect())->Id(), 0);

  // A second server for the same path fails while the first lives.
  auto second = std::make_shared<TestConnector>();
  EXPECT_THROW(Register(second, "SECOND"), std::runtime_error);
  EXPECT_EQ(RootProxy(Connect())->Id(), 0);

  // A path that is no socket is never removed.
  const std::string file = dir.Path() + "/file";
  { std::ofstream(file) << "keep"; }
  ::setenv(socket::kEndpointVariable, ("unix:" + file).c_str(), 1);
  auto third = std::make_shared<TestConnector>();
  EXPECT_THROW(Register(third, "THIRD"), std::runtime_error);
  EXPECT_TRUE(std::filesystem::is_regular_file(file));
}

TEST_F(SocketTransportTest, TcpOnLoopbackWithTheBoundPort) {
  server->UnregisterServerImpl();
  ::setenv(socket::kEndpointVariable, "tcp::0", 1);
  Register(server);
  const std::string bound = socket::ListeningEndpoint("BRIX");
  ASSERT_EQ(bound.rfind("tcp:127.0.0.1:", 0), 0u) << bound;
  EXPECT_NE(bound, "tcp:127.0.0.1:0");
  auto handler = client->ConnectImpl("BRIX", bound, kModules);
  WithinDeadline([&] {
    auto root = RootProxy(handler);
    auto sum = root->Call(kAdd, {20, 22});
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(TakeInt(*sum), 42);
  });
}

}  // namespace
}  // namespace wirro_test::transport
