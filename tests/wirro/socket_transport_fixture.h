// SPDX-License-Identifier: Apache-2.0
// What the socket transport tests share: a server and clients of one test
// program, whose every call crosses a real socket (a connection string
// sends it past the in-process server), and the objects they serve.
#pragma once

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

namespace wirro_test::transport {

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
// (n) -> a reply of n numbers.
constexpr std::int32_t kLarge = 15;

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
inline std::shared_ptr<ByteStream> Serve(FakeStub& self, std::int32_t method, ByteStream& request,
                                         const std::shared_ptr<ConnectionHandler>& handler,
                                         World& world) {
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
    case kLarge: {
      const std::int32_t count = TakeInt(request);
      auto reply = handler->Allocate(4 * static_cast<std::size_t>(count));
      for (std::int32_t i = 0; i < count; ++i) PutInt(*reply, i);
      return reply;
    }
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
inline std::shared_ptr<FakeProxy> RootProxy(const std::shared_ptr<ConnectionHandler>& client) {
  auto reply = client->Send(Request(0, kQuery), true);
  if (!reply) throw std::runtime_error("the root query got no reply");
  const std::int32_t id = TakeInt(*reply);
  return AsFake(
      client->GetOrCreateProxy(id, [&] { return std::make_shared<FakeProxy>(id, client); }));
}

// `threads` threads call kAdd `calls` times each on `root`, all at once,
// each with sums of its own, so that a reply handed to another caller shows.
// Returns how many replies were missing or wrong.
inline int AddAtOnce(FakeProxy& root, int threads, int calls) {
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

inline Bytes Frame(wire::FrameKind kind, std::uint64_t call, const Bytes& payload,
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

}  // namespace wirro_test::transport
