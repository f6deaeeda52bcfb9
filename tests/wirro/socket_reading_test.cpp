// SPDX-License-Identifier: Apache-2.0
// The reading side of a socket connection, between a server and clients of
// this test program (ReadingSide, RequestAdmission, Heartbeat): what is
// read beyond the serving budget and what waits unread, frames that end
// their connection, a flood of requests, and a silent peer.
#include "socket_transport_fixture.h"

namespace wirro_test::transport {
namespace {

// A request of `fill` arguments more than `args` (which its method ignores).
std::shared_ptr<ByteStream> LargeRequest(std::int32_t object, std::int32_t method,
                                         std::vector<std::int32_t> args, std::size_t fill) {
  args.resize(args.size() + fill, 0);
  return Request(object, method, std::move(args));
}

class SocketBudgetTest : public SocketTransportTest {
 protected:
  static constexpr std::size_t kFill = 25000;  // about 100 KiB
  void SetUp() override {
    SocketTransportTest::SetUp();
    socket::Settings settings = socket::GetSettings();
    settings.maxRequestBytesPerConnection = 64 * 1024;
    socket::SetSettings(settings);
  }
};

// A request beyond the connection's budget stays in the socket, unread,
// until what the connection holds has been served: one large kBlock is
// served at a time, with threads free for more.
TEST_F(SocketBudgetTest, ARequestBeyondTheConnectionsBudgetWaitsUnreadUntilRoomIsMade) {
  auto handler = Connect();
  std::shared_ptr<FakeProxy> root;
  WithinDeadline([&] { root = RootProxy(handler); });
  std::atomic<int> answered{0};
  std::vector<std::thread> callers;
  for (int i = 0; i < 3; ++i) {
    callers.emplace_back([&] {
      auto reply = handler->Send(LargeRequest(0, kBlock, {}, kFill), true);
      if (reply && TakeInt(*reply) == 0) ++answered;
    });
  }
  EXPECT_TRUE(Eventually([&] { return world->gate.waiting.load() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(world->gate.waiting.load(), 1) << "read beyond the connection's budget";
  world->gate.Open();
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(answered, 3);
  EXPECT_EQ(world->gate.waiting.load(), 3);
}

// The server serves a large request and calls the client back; the client,
// before it answers, sends another large request. The server's connection
// is beyond its budget then, but must read on: the answer it waits for
// comes behind that request.
TEST_F(SocketBudgetTest, AConnectionThatACallWaitsOnIsReadBeyondItsBudget) {
  auto handler = Connect();
  std::shared_ptr<FakeProxy> root;
  WithinDeadline([&] { root = RootProxy(handler); });
  int clientObject = 0;
  World mine;
  std::atomic<int> sentAhead{0};
  const std::int32_t ownId =
      handler
          ->GetOrCreateStub(
              &clientObject, kInterface,
              [&](std::int32_t id) {
                return std::make_shared<FakeStub>(
                    id, &clientObject,
                    [&](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
                      if (method == kBounce) {
                        via->Send(LargeRequest(0, kAdd, {1, 2}, kFill), false);
                        ++sentAhead;
                      }
                      return Serve(self, method, request, via, mine);
                    });
              })
          ->GetObjectId();
  std::shared_ptr<ByteStream> reply;
  WithinDeadline(
      [&] {
        reply = handler->Send(LargeRequest(0, kBounce, {1, ownId}, kFill), true);
      },
      std::chrono::seconds(20));
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(TakeInt(*reply), 1);
  EXPECT_EQ(sentAhead, 1);
}

TEST_F(SocketTransportTest, GarbageAndOversizedFramesEndOnlyTheirConnection) {
  socket::Settings settings = socket::GetSettings();
  settings.maxFrameSize = 1024;
  socket::SetSettings(settings);
  server->UnregisterServerImpl();
  Register(server);
  RecordCapture capture;
  auto good = Connect();
  auto root = RootProxy(good);
  const std::string path = dir.Path() + "/s.sock";
  const Bytes hello = wire::EncodeClientHello({"BRIX", kModules});
  const std::uint64_t refusedBefore = wirro::ProcessStatistics().refusedFrames;

  struct Case {
    const char* what;
    Bytes bytes;
    bool answered;  // the hello was accepted before the fault
    const char* report;
  };
  const Bytes badHello = {8, 0, 0, 0, 'N', 'O', 'P', 'E', 'x', 'y', 'z', 'w'};
  Bytes junk = Frame(wire::FrameKind::kRequest, 1, {}, 0);
  junk[4] = 0x5A;  // no kind of frame
  Bytes afterHello = hello;
  afterHello.insert(afterHello.end(), junk.begin(), junk.end());
  Bytes oversized = hello;
  const Bytes big = Frame(wire::FrameKind::kRequest, 1, {}, 1025);
  oversized.insert(oversized.end(), big.begin(), big.end());
  Bytes hugeHello = {0xFF, 0xFF, 0xFF, 0x7F};
  const std::vector<Case> cases = {
      {"garbage hello", badHello, false, "malformed hello"},
      {"hello claiming 2 GiB", hugeHello, false, "malformed hello"},
      {"garbage after the hello", afterHello, true, "malformed frame"},
      {"oversized frame", oversized, true, "exceeds the limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawPeer peer(path);
    peer.Write(c.bytes);
    auto answer = peer.Answer();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->accepted, c.answered);
    if (!c.answered) {
      EXPECT_NE(answer->reason.find(c.report), std::string::npos) << answer->reason;
    }
    peer.ReadUntilClosed();
    EXPECT_TRUE(peer.Closed());
    EXPECT_TRUE(Eventually([&] {
      for (const auto& report : capture.Reports("WIRRO")) {
        if (report.text.find(c.report) != std::string::npos) return true;
      }
      return false;
    }));
    // The proper client goes on.
    WithinDeadline([&] {
      auto sum = root->Call(kAdd, {1, 2});
      ASSERT_NE(sum, nullptr);
      EXPECT_EQ(TakeInt(*sum), 3);
    });
  }
  // The two frames after an accepted hello were refused by their
  // connections, and counted; a refused hello is no frame.
  EXPECT_TRUE(
      Eventually([&] { return wirro::ProcessStatistics().refusedFrames - refusedBefore == 2; }));
  // A request over the limit is not sent: the caller gets the missing reply
  // and the connection stays.
  auto tooBig = Request(0, kAdd, std::vector<std::int32_t>(300, 1));
  EXPECT_EQ(good->Send(tooBig, true), nullptr);
  EXPECT_EQ(good->Statistics().Missing(wirro::MissingReply::kRefused), 1u);
  auto sum = root->Call(kAdd, {2, 2});
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(TakeInt(*sum), 4);
}

TEST_F(SocketTransportTest, AFloodOfUnansweredRequestsEndsItsConnection) {
  RecordCapture capture;
  auto good = Connect();
  auto root = RootProxy(good);
  RawPeer flooder(dir.Path() + "/s.sock");
  Bytes flood = wire::EncodeClientHello({"BRIX", kModules});
  // Far more blocked calls than any peer has threads to make.
  for (std::uint64_t call = 1; call <= 5000; ++call) {
    Bytes payload(8, 0);
    payload[4] = kBlock;
    const Bytes frame = Frame(wire::FrameKind::kRequest, call, payload, 8);
    flood.insert(flood.end(), frame.begin(), frame.end());
  }
  flooder.Write(flood);
  flooder.ReadUntilClosed();
  EXPECT_TRUE(flooder.Closed());
  EXPECT_TRUE(Eventually([&] {
    for (const auto& report : capture.Reports("WIRRO")) {
      if (report.text.find("wait to be served") != std::string::npos) return true;
    }
    return false;
  }));
  world->gate.Open();
  WithinDeadline([&] {
    auto sum = root->Call(kAdd, {1, 1});
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(TakeInt(*sum), 2);
  });
}

TEST_F(SocketTransportTest, ASilentTcpPeerIsDetectedByTheHeartbeat) {
  socket::Settings settings = socket::GetSettings();
  settings.heartbeatInterval = std::chrono::milliseconds(50);
  settings.heartbeatTimeout = std::chrono::milliseconds(400);
  socket::SetSettings(settings);
  RecordCapture capture;
  test_support::SilentServer silent;
  auto handler = client->ConnectImpl("BRIX", silent.Endpoint(), kModules);
  std::shared_ptr<ByteStream> reply = std::make_shared<ByteStream>();
  const auto sent = Clock::now();
  WithinDeadline([&] { reply = handler->Send(Request(0, kAdd, {1, 2}), true); });
  EXPECT_EQ(reply, nullptr);
  const auto waited = Clock::now() - sent;
  EXPECT_GE(waited, std::chrono::milliseconds(300));
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_TRUE(Eventually([&] { return handler->IsClosed(); }));
  bool reported = false;
  for (const auto& report : capture.Reports("WIRRO")) {
    reported = reported || report.text.find("nothing heard") != std::string::npos;
  }
  EXPECT_TRUE(reported);
}

// How what a read brings ends the server's end: the peer closing (at a
// frame's end or within one) is no fault of anyone and is not reported;
// a frame that is none, or a reply nobody waits for, is the peer's fault,
// reported. Either way CloseReason tells which.
TEST_F(SocketTransportTest, WhatAReadBringsEndsTheServersEndForItsReason) {
  const std::string path = dir.Path() + "/s.sock";
  const Bytes hello = wire::EncodeClientHello({"BRIX", kModules});
  Bytes junk = Frame(wire::FrameKind::kRequest, 1, {}, 0);
  junk[4] = 0x5A;  // no kind of frame
  Bytes halfFrame = Frame(wire::FrameKind::kRequest, 1, {1, 2, 3}, 8);
  struct Case {
    const char* what;
    Bytes bytes;
    bool closes;  // the peer closes its socket after the bytes
    wirro::CloseInfo::Reason reason;
    const char* report;  // in the report of the end; none when null
  };
  const Case cases[] = {
      {"the peer closes", {}, true, wirro::CloseInfo::Reason::kPeerClosed, nullptr},
      {"the peer closes within a frame", halfFrame, true, wirro::CloseInfo::Reason::kPeerClosed,
       nullptr},
      {"a frame that is none", junk, false, wirro::CloseInfo::Reason::kFault, "malformed frame"},
      {"a reply nobody waits for", Frame(wire::FrameKind::kReply, 77, {}, 0), false,
       wirro::CloseInfo::Reason::kFault, "which nobody waits for"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordCapture capture;
    std::size_t ends = 0;
    {
      std::lock_guard<std::mutex> lock(server->mutex);
      ends = server->serverEnds.size();
    }
    std::optional<RawPeer> peer(std::in_place, path);
    peer->Write(hello);
    auto answer = peer->Answer();
    ASSERT_TRUE(answer && answer->accepted);
    ASSERT_TRUE(Eventually([&] {
      std::lock_guard<std::mutex> lock(server->mutex);
      return server->serverEnds.size() > ends;
    }));
    std::shared_ptr<ConnectionHandler> end = server->LastServerEnd();
    ASSERT_NE(end, nullptr);
    if (!c.bytes.empty()) peer->Write(c.bytes);
    if (c.closes) peer.reset();
    ASSERT_TRUE(Eventually([&] { return !end->IsOpen(); }));
    EXPECT_EQ(end->CloseReason().reason, c.reason) << end->CloseReason().detail;
    bool ended = false;  // reported as the end of the connection
    bool named = false;  // with the reason expected
    for (const auto& report : capture.Reports("WIRRO")) {
      if (report.text.find("connection ended") == std::string::npos) continue;
      ended = true;
      named = named || (c.report != nullptr && report.text.find(c.report) != std::string::npos);
    }
    EXPECT_EQ(ended, c.report != nullptr);
    EXPECT_EQ(named, c.report != nullptr);
  }
}

}  // namespace
}  // namespace wirro_test::transport
