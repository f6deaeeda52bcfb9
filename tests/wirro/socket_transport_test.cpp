// SPDX-License-Identifier: Apache-2.0
// The socket transport between a server and clients of this test program:
// the same connector operations as in-process, but every call crosses a
// real socket (a connection string sends it past the in-process server).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "RawPeer.h"
#include "SilentServer.h"
#include "SocketTransportScope.h"
#include "fakes.h"
#include "socket/Runtime.h"
#include "wirro/Deadline.h"
#include "wirro/Statistics.h"
#include "wirro/socket/Socket.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace socket = tarn::kelpa::wirro::socket;
namespace wire = tarn::kelpa::wirro::socket::wire;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// Methods beyond those every fake serves (ServeShared).
constexpr std::int32_t kMake = 5;   // () -> id of a new object on this connection
constexpr std::int32_t kBlock = 6;  // () -> 0, once the test lets it go
constexpr std::int32_t kWho = 7;    // () -> the served object's id on this connection
// A chain of calls across two connections: kChain calls `next` with kHop,
// which calls its `next` with kReach, which calls `far` with kLeaf; each
// adds one to the answer, and kLeaf answers 1 on `leafThread` only.
constexpr std::int32_t kChain = 8;
constexpr std::int32_t kHop = 9;
constexpr std::int32_t kReach = 10;
constexpr std::int32_t kLeaf = 11;
// (n) -> 1 once n calls of kMeet have arrived in all, 0 if they do not
// within five seconds (half the time an idle pool thread waits before it
// ends): calls that can only meet if served at once.
constexpr std::int32_t kMeet = 12;
// () -> 1 once ServingCall::Cancelled() turned true while the connection
// was open, 0 once it turned true after its end, -1 when it never did.
constexpr std::int32_t kUntilCancelled = 13;
// () -> 0, keeping (ServingCall::KeepUntilAnswered) what lets go only once
// the test opens `answered`, and then tells `kept` whether it was opened
// (1) or waited for in vain (0).
constexpr std::int32_t kKeep = 14;

class TestConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
  using Connector::RegisterServerImpl;
  using Connector::SetProtocolChecksum;
  using Connector::UnregisterServerImpl;

  void ClientConnected(const std::shared_ptr<ConnectionHandler>& handler) override {
    std::lock_guard<std::mutex> lock(mutex);
    serverEnds.push_back(handler);
  }
  std::shared_ptr<ConnectionHandler> LastServerEnd() {
    std::lock_guard<std::mutex> lock(mutex);
    return serverEnds.empty() ? nullptr : serverEnds.back().lock();
  }

  std::mutex mutex;
  std::vector<std::weak_ptr<ConnectionHandler>> serverEnds;
};

// A latch the kBlock method waits on.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::atomic<int> waiting{0};
  void Wait() {
    ++waiting;
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait_for(lock, std::chrono::seconds(30), [this] { return open; });
  }
  void Open() {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
    cv.notify_all();
  }
};

// What served calls saw, for the test to wait for.
struct Seen {
  std::mutex mutex;
  std::vector<std::int32_t> values;
  void push(std::int32_t value) {
    std::lock_guard<std::mutex> lock(mutex);
    values.push_back(value);
  }
  std::vector<std::int32_t> Take() {
    std::lock_guard<std::mutex> lock(mutex);
    return std::exchange(values, {});
  }
};

struct World {
  ThreadLog log;
  Seen cancelled;  // by kUntilCancelled
  Gate gate;
  Gate answered;  // for kKeep
  Seen kept;
  Meeting meeting;
  std::atomic<int> made{0};
  std::atomic<int> destroyed{0};
  std::vector<std::unique_ptr<int>> objects;  // keys of objects made by kMake
  std::mutex mutex;
  std::shared_ptr<FakeProxy> next;  // for kChain and kHop
  std::shared_ptr<FakeProxy> far;   // for kReach
  std::thread::id leafThread;
  // Where each kBounce served here had its stack: the address of a local,
  // and the size of the serving thread's stack.
  std::vector<std::uintptr_t> stackMarks;
  std::size_t stackSize = 0;
  void MarkStack() {
    const int local = 0;
    pthread_attr_t attributes;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
      pthread_attr_getstacksize(&attributes, &size);
      pthread_attr_destroy(&attributes);
    }
    std::lock_guard<std::mutex> lock(mutex);
    stackMarks.push_back(reinterpret_cast<std::uintptr_t>(&local));
    stackSize = size;
  }
  const void* NewObject() {
    std::lock_guard<std::mutex> lock(mutex);
    objects.push_back(std::make_unique<int>(0));
    return objects.back().get();
  }
};

// The behaviour of every object, on either side.
std::shared_ptr<ByteStream> Serve(FakeStub& self, std::int32_t method, ByteStream& request,
                                  const std::shared_ptr<ConnectionHandler>& handler, World& world) {
  world.log.Add();
  if (method == kBounce) world.MarkStack();
  switch (method) {
    case kMake: {
      const void* object = world.NewObject();
      auto stub = handler->GetOrCreateStub(object, kInterface, [&](std::int32_t id) {
        ++world.made;
        return std::make_shared<FakeStub>(
            id, object,
            [&world](FakeStub& s, std::int32_t m, ByteStream& r, const auto& h) {
              return Serve(s, m, r, h, world);
            },
            [&world] { ++world.destroyed; });
      });
      return IntReply(handler, stub->GetObjectId());
    }
    case kBlock:
      world.gate.Wait();
      return IntReply(handler, 0);
    case kWho:
      return IntReply(handler, self.GetObjectId());
    case kChain:
    case kHop:
    case kReach: {
      FakeProxy& target = method == kReach ? *world.far : *world.next;
      auto reply = target.Call(method == kChain ? kHop : method == kHop ? kReach : kLeaf);
      return IntReply(handler, reply ? 1 + TakeInt(*reply) : -1000);
    }
    case kLeaf:
      return IntReply(handler, std::this_thread::get_id() == world.leafThread ? 1 : -100);
    case kMeet:
      return IntReply(handler, world.meeting.Meet(TakeInt(request)) ? 1 : 0);
    case kKeep: {
      struct Leftover {
        explicit Leftover(World& w) : world(w) {}
        World& world;
        ~Leftover() {
          world.answered.Wait();
          std::lock_guard<std::mutex> lock(world.answered.mutex);
          world.kept.push(world.answered.open ? 1 : 0);
        }
      };
      wirro::ServingCall::KeepUntilAnswered(std::make_shared<Leftover>(world));
      return IntReply(handler, 0);
    }
    case kUntilCancelled: {
      const auto until = Clock::now() + std::chrono::seconds(10);
      while (!wirro::ServingCall::Cancelled()) {
        if (Clock::now() > until) return IntReply(handler, -1);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      const std::int32_t seen = handler->IsOpen() ? 1 : 0;
      world.cancelled.push(seen);
      return IntReply(handler, seen);
    }
    default:
      return ServeShared(self, method, request, handler);
  }
}

// A proxy of the root of `client`, obtained as a client does.
std::shared_ptr<FakeProxy> RootProxy(const std::shared_ptr<ConnectionHandler>& client) {
  auto reply = client->Send(Request(0, kQuery), true);
  if (!reply) throw std::runtime_error("the root query got no reply");
  const std::int32_t id = TakeInt(*reply);
  return AsFake(
      client->GetOrCreateProxy(id, [&] { return std::make_shared<FakeProxy>(id, client); }));
}

// `threads` threads call kAdd `calls` times each on `root`, all at once,
// each with sums of its own, so that a reply handed to another caller shows.
// Returns how many replies were missing or wrong.
int AddAtOnce(FakeProxy& root, int threads, int calls) {
  std::atomic<int> wrong{0};
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t) {
    running.emplace_back([&, t] {
      for (int i = 0; i < calls; ++i) {
        auto reply = root.Call(kAdd, {t * 1000, i});
        if (!reply || TakeInt(*reply) != t * 1000 + i) ++wrong;
      }
    });
  }
  for (auto& thread : running) thread.join();
  return wrong;
}

template <typename Predicate>
bool Eventually(Predicate done, std::chrono::milliseconds within = std::chrono::seconds(10)) {
  const auto deadline = Clock::now() + within;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A private directory per test, so that tests can run side by side.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/wirro-sock-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

using test_support::RawPeer;

Bytes Frame(wire::FrameKind kind, std::uint64_t call, const Bytes& payload,
            std::uint32_t claimedSize) {
  wire::FrameHeader header;
  header.kind = kind;
  header.callId = call;
  header.payloadSize = claimedSize;
  std::uint8_t bytes[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, bytes);
  Bytes all(bytes, bytes + sizeof bytes);
  all.insert(all.end(), payload.begin(), payload.end());
  return all;
}

class SocketTransportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Installed explicitly: another test of this program may have removed it.
    // Each test finds the reports it looks for, whatever ran before it.
    wirro::testing::ResetReportLimits();
    scope_.emplace();
    settings_ = scope_->Settings();
    endpoint = "unix:" + dir.Path() + "/s.sock";
    ::setenv(socket::kEndpointVariable, endpoint.c_str(), 1);
    Register(server);
  }
  void TearDown() override {
    world->gate.Open();
    server->UnregisterServerImpl();
    scope_.reset();
  }

  void Register(const std::shared_ptr<TestConnector>& connector,
                const std::string& service = "BRIX") {
    RegisterFakeServer(*connector, service, world, Serve);
  }

  std::shared_ptr<ConnectionHandler> Connect(const std::vector<std::string>& modules = kModules,
                                             const std::string& service = "BRIX") {
    return client->ConnectImpl(service, endpoint, modules);
  }

  TempDir dir;
  std::string endpoint;
  std::shared_ptr<World> world = std::make_shared<World>();
  std::shared_ptr<TestConnector> server = std::make_shared<TestConnector>();
  std::shared_ptr<TestConnector> client = std::make_shared<TestConnector>();
  socket::Settings settings_;
  std::optional<wirro::testing::SocketTransportScope> scope_;
};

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
}  // namespace wirro_test
