// SPDX-License-Identifier: Apache-2.0
// The serving side of a socket connection, between a server and clients of
// this test program (ServingSide): the pool threads, nested calls served
// on the threads that wait for them, the nesting limit, one-way requests,
// what a served call keeps, and the time limits of calls.
#include "socket_transport_fixture.h"

namespace wirro_test::transport {
namespace {

TEST_F(SocketTransportTest, NestedCallsBackAndForthStayOnTheirThreads) {
  auto handler = Connect();
  auto serverEnd = server->LastServerEnd();
  std::shared_ptr<FakeProxy> root;
  WithinDeadline([&] { root = RootProxy(handler); });
  World mine;
  int clientObject = 0;
  auto makeClientStub = [&](std::int32_t id) {
    return std::make_shared<FakeStub>(
        id, &clientObject,
        [&](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
          return Serve(self, method, request, via, mine);
        });
  };
  world->log.Take();
  for (std::int32_t depth : {1, 10, 64}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    auto own = handler->GetOrCreateStub(&clientObject, kInterface, makeClientStub);
    const std::int32_t ownId = own->GetObjectId();
    own.reset();
    std::shared_ptr<ByteStream> reply;
    std::thread::id caller;
    WithinDeadline([&] {
      caller = std::this_thread::get_id();
      reply = root->Call(kBounce, {depth, ownId});
    });
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(TakeInt(*reply), depth);
    // The client's share of the nesting ran on the thread that called, the
    // server's on the one thread that served the outermost call.
    const auto clientThreads = mine.log.Take();
    const auto serverThreads = world->log.Take();
    EXPECT_EQ(clientThreads.size(), static_cast<std::size_t>((depth + 1) / 2));
    for (std::thread::id thread : clientThreads) EXPECT_EQ(thread, caller);
    ASSERT_FALSE(serverThreads.empty());
    EXPECT_EQ(std::set<std::thread::id>(serverThreads.begin(), serverThreads.end()).size(), 1u);
    // Every proxy made on the way was released again.
    EXPECT_TRUE(Eventually([&] { return handler->StubCount() == 0; }));
    EXPECT_TRUE(Eventually([&] { return serverEnd->ProxyCount() == 0; }));
  }
}

// A's call makes the server call B, whose object calls the server back,
// which then calls A's object: every request of the chain must reach the
// thread that waits on its connection, though the server's thread waits on
// B's connection while it serves A's.
TEST_F(SocketTransportTest, ACallChainAcrossTwoClientsFindsEveryWaitingThread) {
  auto alice = Connect();
  auto aliceEnd = server->LastServerEnd();
  auto bob = Connect();
  auto bobEnd = server->LastServerEnd();
  auto aliceRoot = RootProxy(alice);
  auto bobRoot = RootProxy(bob);
  ASSERT_NE(aliceEnd, bobEnd);

  World aliceWorld, bobWorld;
  int aliceObject = 0, bobObject = 0;
  auto clientStub = [](int& object, World& in) {
    return [&object, &in](std::int32_t id) {
      return std::make_shared<FakeStub>(
          id, &object,
          [&in](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
            return Serve(self, method, request, via, in);
          });
    };
  };
  const std::int32_t aliceId =
      alice->GetOrCreateStub(&aliceObject, kInterface, clientStub(aliceObject, aliceWorld))
          ->GetObjectId();
  const std::int32_t bobId =
      bob->GetOrCreateStub(&bobObject, kInterface, clientStub(bobObject, bobWorld))->GetObjectId();
  world->next = std::make_shared<FakeProxy>(bobId, bobEnd);
  world->far = std::make_shared<FakeProxy>(aliceId, aliceEnd);
  bobWorld.next = bobRoot;
  world->log.Take();  // the root queries

  std::shared_ptr<ByteStream> reply;
  WithinDeadline([&] {
    aliceWorld.leafThread = std::this_thread::get_id();
    reply = aliceRoot->Call(kChain);
  });
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(TakeInt(*reply), 4);
  // kChain and kReach ran on one server thread: the one A's call holds.
  const auto serverThreads = world->log.Take();
  ASSERT_EQ(serverThreads.size(), 2u);
  EXPECT_EQ(serverThreads[0], serverThreads[1]);
  world->next.reset();
  world->far.reset();
  bobWorld.next.reset();
}

TEST_F(SocketTransportTest, ManyCallersOnOneConnectionEachGetTheirOwnReplies) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  int wrong = -1;
  // Enough callers and calls that a reply often reaches its caller while
  // the caller is on its way to wait for the reader token.
  WithinDeadline([&] { wrong = AddAtOnce(*root, 32, 1000); });
  EXPECT_EQ(wrong, 0);
}

TEST_F(SocketTransportTest, EveryPoolThreadServesAtOnceRoundAfterRound) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  const int pool = static_cast<int>(socket::GetSettings().poolSize);
  std::atomic<int> wrong{0};
  WithinDeadline([&] {
    for (int round = 1; round <= 5; ++round) {
      // A burst of quick calls first: pool threads are woken for requests
      // that others have taken by the time they look, and wait again.
      wrong += AddAtOnce(*root, 2 * pool, 50);
      // Then as many calls as the pool has threads, which meet only if
      // every one of those threads serves at once.
      std::vector<std::thread> threads;
      for (int t = 0; t < pool; ++t) {
        threads.emplace_back([&] {
          auto reply = root->Call(kMeet, {round * pool});
          if (!reply || TakeInt(*reply) != 1) ++wrong;
        });
      }
      for (auto& thread : threads) thread.join();
    }
  });
  EXPECT_EQ(wrong, 0);
}

TEST_F(SocketTransportTest, NestingNeedsNoFreePoolThread) {
  socket::Settings settings = socket::GetSettings();
  settings.poolSize = 1;
  socket::SetSettings(settings);
  server->UnregisterServerImpl();
  Register(server);  // its connections now get a pool of one
  auto handler = Connect();
  auto root = RootProxy(handler);
  int clientObject = 0;
  World mine;
  const std::int32_t ownId =
      handler
          ->GetOrCreateStub(
              &clientObject, kInterface,
              [&](std::int32_t id) {
                return std::make_shared<FakeStub>(
                    id, &clientObject,
                    [&](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
                      return Serve(self, method, request, via, mine);
                    });
              })
          ->GetObjectId();
  // Eight callers at once on a pool of one, each call bouncing back and
  // forth: the nested calls must find their waiting threads.
  std::atomic<int> wrong{0};
  WithinDeadline([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20; ++i) {
          // Each call hands over one reference to the client's object.
          handler->GetOrCreateStub(&clientObject, kInterface, nullptr);
          auto reply = root->Call(kBounce, {4, ownId});
          if (!reply || TakeInt(*reply) != 4) ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
  });
  EXPECT_EQ(wrong, 0);
}

// A chain of kBounce going back and forth: each side serves its share
// nested on one thread. The request that would nest beyond a side's limit
// is refused there with the missing reply, which unwinds the chain: every
// level above it answers, and the connection goes on.
TEST_F(SocketTransportTest, NestingBeyondTheLimitIsRefusedOnceAndTheConnectionGoesOn) {
  const auto limit = static_cast<std::int32_t>(socket::Settings{}.maxNestingDepth);
  constexpr std::int32_t kRefused = -1000000;  // kBounce's answer without a reply
  struct Case {
    std::int32_t serverLimit;
    std::int32_t clientLimit;
    std::int32_t depth;
    std::int32_t answer;
    const char* refusedBy;  // the end named in the one report; null: none
  };
  // The server serves depth + 1 levels from the outermost down, every
  // other one; the client those in between.
  const std::vector<Case> cases = {
      {limit, limit, 2 * limit - 1, 2 * limit - 1, nullptr},
      {limit, limit, 2 * limit, kRefused + 2 * limit - 1, "server end"},
      {limit, limit, 100000, kRefused + 2 * limit - 1, "server end"},
      {limit, 8, 16, 16, nullptr},
      {limit, 8, 17, kRefused + 16, "client end"},
      {1, limit, 5, kRefused + 1, "server end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("limits " + std::to_string(c.serverLimit) + "/" + std::to_string(c.clientLimit) +
                 ", depth " + std::to_string(c.depth));
    socket::Settings settings = settings_;
    settings.maxNestingDepth = static_cast<std::size_t>(c.serverLimit);
    socket::SetSettings(settings);
    server->UnregisterServerImpl();
    Register(server);  // its connections now nest up to serverLimit
    settings.maxNestingDepth = static_cast<std::size_t>(c.clientLimit);
    socket::SetSettings(settings);
    auto handler = Connect();
    std::shared_ptr<FakeProxy> root;
    WithinDeadline([&] { root = RootProxy(handler); });
    int clientObject = 0;
    World mine;
    auto makeClientStub = [&](std::int32_t id) {
      return std::make_shared<FakeStub>(
          id, &clientObject,
          [&](FakeStub& self, std::int32_t method, ByteStream& request, const auto& via) {
            return Serve(self, method, request, via, mine);
          });
    };
    {
      const std::lock_guard<std::mutex> lock(world->mutex);
      world->stackMarks.clear();
    }
    RecordCapture capture;
    for (std::int32_t depth : {c.depth, 1}) {
      const std::int32_t ownId =
          handler->GetOrCreateStub(&clientObject, kInterface, makeClientStub)->GetObjectId();
      std::shared_ptr<ByteStream> reply;
      WithinDeadline([&] { reply = root->Call(kBounce, {depth, ownId}); });
      ASSERT_NE(reply, nullptr);
      EXPECT_EQ(TakeInt(*reply), depth == c.depth ? c.answer : 1);
      if (depth == c.depth) {
        // Besides the refusal, only the caller's report of the missing
        // reply it got (one, since the refusal unwinds the whole chain).
        std::vector<vesk::Record> refusals;
        std::size_t missing = 0;
        for (const auto& report : capture.Reports("WIRRO")) {
          if (report.text.find("nesting limit") != std::string::npos) {
            refusals.push_back(report);
          } else {
            EXPECT_NE(report.text.find("no reply"), std::string::npos) << report.text;
            ++missing;
          }
        }
        ASSERT_EQ(refusals.size(), c.refusedBy ? 1u : 0u);
        EXPECT_EQ(missing, c.refusedBy ? 1u : 0u);
        if (c.refusedBy) {
          EXPECT_NE(refusals[0].text.find(c.refusedBy), std::string::npos) << refusals[0].text;
        }
      }
    }
    if (c.serverLimit == limit && c.depth == 2 * limit - 1) {
      // The default depth on one of the transport's own threads, measured:
      // it fits its stack with most of it to spare for the handlers.
      const std::lock_guard<std::mutex> lock(world->mutex);
      ASSERT_GE(world->stackMarks.size(), static_cast<std::size_t>(limit));
      const std::uintptr_t top = world->stackMarks.front();
      const std::uintptr_t deepest = world->stackMarks[static_cast<std::size_t>(limit) - 1];
      const std::size_t perLevel = (top - deepest) / static_cast<std::size_t>(limit - 1);
      std::cout << "stack per nested level on a serving thread: " << perLevel << " bytes; " << limit
                << " levels take " << (perLevel * limit >> 10) << " KiB of "
                << (world->stackSize >> 10) << " KiB" << std::endl;
      EXPECT_GE(world->stackSize, socket::detail::Runtime::kThreadStack);
      EXPECT_LT(perLevel * static_cast<std::size_t>(limit), world->stackSize / 4);
    }
    handler->Close();
  }
}

TEST_F(SocketTransportTest, AOneWayRequestIsServedWithoutAReply) {
  auto handler = Connect();
  auto root = RootProxy(handler);
  auto made = root->Call(kMake);
  ASSERT_NE(made, nullptr);
  world->log.Take();
  EXPECT_EQ(handler->Send(Request(0, kAdd, {1, 2}), false), nullptr);
  EXPECT_TRUE(Eventually([&] { return !world->log.Take().empty(); }));
  // The connection is in step afterwards.
  auto sum = root->Call(kAdd, {3, 4});
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(TakeInt(*sum), 7);
}

// What a served call keeps lets go after its answer has reached the
// caller, on the serving thread; where no answer goes later (nothing
// served, a call within the process) at once.
TEST_F(SocketTransportTest, WhatAServedCallKeepsGoesAfterItsAnswer) {
  auto root = RootProxy(Connect());
  auto reply = root->Call(kKeep);  // would wait 30 s for the gate if kept too briefly
  ASSERT_NE(reply, nullptr);
  EXPECT_TRUE(world->kept.Take().empty());
  world->answered.Open();
  std::vector<std::int32_t> kept;
  EXPECT_TRUE(Eventually([&] { return !(kept = world->kept.Take()).empty(); }));
  EXPECT_EQ(kept, std::vector<std::int32_t>{1});

  EXPECT_FALSE(wirro::ServingCall::AnswerGoesLater());
  auto dropped = std::make_shared<int>(0);
  std::weak_ptr<int> watch = dropped;
  wirro::ServingCall::KeepUntilAnswered(std::move(dropped));
  EXPECT_TRUE(watch.expired());
}

// The connection's limit ends the caller's wait and cancels the served
// call on the other end; a guard of the caller shortens it. The late
// replies are dropped (no fault, no end), later calls are answered, and
// the timed-out calls are reported once with the second one counted.
TEST_F(SocketTransportTest, TimeLimitsEndTheWaitCancelTheServedCallAndDropTheLateReply) {
  socket::Settings limited = socket::GetSettings();
  limited.callTimeout = std::chrono::milliseconds(400);
  socket::SetSettings(limited);
  // Listening again, so that the server's ends have a limit too: a longer
  // one than the client's, so that the client has given up on the call
  // well before the server's cancelled call answers, however late the
  // client's thread runs on a busy machine.
  server->UnregisterServerImpl();
  Register(server);
  limited.callTimeout = std::chrono::milliseconds(200);
  socket::SetSettings(limited);
  RecordCapture capture;
  auto handler = Connect();
  auto root = RootProxy(handler);
  WithinDeadline([&] {
    auto start = Clock::now();
    EXPECT_EQ(root->Call(kUntilCancelled), nullptr);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    // The server's own limit cancelled its call.
    std::vector<std::int32_t> seen;
    EXPECT_TRUE(Eventually([&] {
      for (std::int32_t value : world->cancelled.Take()) seen.push_back(value);
      return !seen.empty();
    }));
    EXPECT_EQ(seen, std::vector<std::int32_t>{1});

    start = Clock::now();
    {
      const wirro::CallDeadline shorter(std::chrono::milliseconds(30));
      EXPECT_EQ(root->Call(kBlock), nullptr);
    }
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(200));
    world->gate.Open();  // its late reply comes now

    auto sum = root->Call(kAdd, {40, 2});
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(TakeInt(*sum), 42);
  });
  EXPECT_TRUE(handler->IsOpen());
  std::size_t timedOut = 0;
  for (const auto& report : capture.Reports("WIRRO")) {
    EXPECT_EQ(report.text.find("nobody waits for"), std::string::npos) << report.text;
    if (report.text.find("timed out after its time limit of 200 ms") != std::string::npos) {
      ++timedOut;
    }
  }
  EXPECT_EQ(timedOut, 1u);
  root.reset();
  handler.reset();  // once it goes, it tells the counted one
  EXPECT_TRUE(Eventually([&] {
    for (const auto& report : capture.Reports("WIRRO")) {
      if (report.text.find("1 more calls that timed out") != std::string::npos) return true;
    }
    return false;
  }));
}

// What a served request answers its caller: its reply; the missing reply
// when none was made, or when the reply exceeds the frame size limit
// (reported where it was served); nothing to a one-way request, which is
// served all the same. The connection goes on after each.
TEST_F(SocketTransportTest, AServedRequestIsAnsweredWithItsReplyTheMissingOneOrNothing) {
  socket::Settings settings = socket::GetSettings();
  settings.maxFrameSize = 1024;
  socket::SetSettings(settings);
  server->UnregisterServerImpl();
  Register(server);
  auto connection = Connect();
  auto root = RootProxy(connection);
  struct Case {
    const char* what;
    std::int32_t method;
    std::vector<std::int32_t> args;
    bool oneWay;
    std::optional<std::int32_t> reply;  // its first number; none: no reply
    wirro::Outcome outcome;
    const char* report;  // of the serving end; none when null
  };
  const Case cases[] = {
      {"a reply", kAdd, {1, 2}, false, 3, wirro::Outcome::kOk, nullptr},
      {"a reply within the limit", kLarge, {200}, false, 0, wirro::Outcome::kOk, nullptr},
      {"no reply made", 99, {}, false, std::nullopt, wirro::Outcome::kServerFailed, nullptr},
      {"a reply beyond the limit",
       kLarge,
       {300},
       false,
       std::nullopt,
       wirro::Outcome::kServerFailed,
       "exceeds the frame size limit; the caller gets no reply"},
      {"one-way", kAdd, {1, 2}, true, std::nullopt, wirro::Outcome::kOk, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordCapture capture;
    world->log.Take();
    std::shared_ptr<ByteStream> reply;
    if (c.oneWay) {
      reply = connection->Send(Request(root->Id(), c.method, c.args), false);
    } else {
      reply = root->Call(c.method, c.args);
    }
    EXPECT_EQ(wirro::LastCallStatus().outcome, c.outcome);
    EXPECT_EQ(reply != nullptr, c.reply.has_value());
    if (reply && c.reply) {
      EXPECT_EQ(TakeInt(*reply), *c.reply);
    }
    // Served once, answered or not.
    EXPECT_TRUE(Eventually([&] { return world->log.Take().size() == 1; }));
    bool reported = false;
    for (const auto& report : capture.Reports("WIRRO")) {
      reported =
          reported || (c.report != nullptr && report.text.find(c.report) != std::string::npos);
    }
    EXPECT_EQ(reported, c.report != nullptr);
    auto sum = root->Call(kAdd, {2, 2});
    ASSERT_NE(sum, nullptr);
    EXPECT_EQ(TakeInt(*sum), 4);
  }
}

}  // namespace
}  // namespace wirro_test::transport
