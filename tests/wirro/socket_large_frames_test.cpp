// SPDX-License-Identifier: Apache-2.0
// Large requests from many callers over one socket connection: the server
// reads the next while earlier ones are served, and every caller still gets
// the reply to its own request, whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "SocketTransportScope.h"
#include "fakes.h"
#include "wirro/socket/Socket.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace socket = tarn::kelpa::wirro::socket;

// (n, n ints) -> their sum, wrapping.
constexpr std::int32_t kSum = 20;
// (count, n, n ints) -> 1 once `count` kMeet calls have arrived in all, 0
// if they do not within five seconds.
constexpr std::int32_t kMeet = 21;

struct World {
  Meeting meeting;
};

std::int32_t SumOf(ByteStream& request) {
  const std::int32_t n = TakeInt(request);
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(TakeInt(request));
  return static_cast<std::int32_t>(sum);
}

std::shared_ptr<ByteStream> Serve(FakeStub& self, std::int32_t method, ByteStream& request,
                                  const std::shared_ptr<ConnectionHandler>& handler, World& world) {
  switch (method) {
    case kSum:
      return IntReply(handler, SumOf(request));
    case kMeet: {
      const std::int32_t count = TakeInt(request);
      SumOf(request);
      return IntReply(handler, world.meeting.Meet(count) ? 1 : 0);
    }
    default:
      return ServeShared(self, method, request, handler);
  }
}

// The arguments of a large call: `n` ints made of `seed`, after `lead`.
std::vector<std::int32_t> LargeArgs(std::vector<std::int32_t> lead, std::int32_t n,
                                    std::int32_t seed) {
  lead.push_back(n);
  for (std::int32_t i = 0; i < n; ++i) lead.push_back(seed * 7919 + i * 31);
  return lead;
}

std::int32_t ExpectedSum(std::int32_t n, std::int32_t seed) {
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(seed * 7919 + i * 31);
  return static_cast<std::int32_t>(sum);
}

class SocketLargeFramesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    wirro::testing::ResetReportLimits();
    scope_.emplace();
    char pattern[] = "/tmp/wirro-large-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    endpoint_ = "unix:" + dir_ + "/s.sock";
    ::setenv(socket::kEndpointVariable, endpoint_.c_str(), 1);
    RegisterFakeServer(*server_, "BRIX", world_, Serve);
  }
  void TearDown() override {
    server_->UnregisterServerImpl();
    scope_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::shared_ptr<FakeProxy> Root() {
    handler_ = client_->ConnectImpl("BRIX", endpoint_, kModules);
    auto reply = handler_->Send(Request(0, kQuery), true);
    if (!reply) throw std::runtime_error("the root query got no reply");
    const std::int32_t id = TakeInt(*reply);
    return AsFake(
        handler_->GetOrCreateProxy(id, [&] { return std::make_shared<FakeProxy>(id, handler_); }));
  }

  class Connector : public wirro::Connector {
   public:
    using wirro::Connector::ConnectImpl;
    using wirro::Connector::RegisterServerImpl;
    using wirro::Connector::SetProtocolChecksum;
    using wirro::Connector::UnregisterServerImpl;
  };

  std::string dir_;
  std::string endpoint_;
  std::shared_ptr<World> world_ = std::make_shared<World>();
  std::shared_ptr<Connector> server_ = std::make_shared<Connector>();
  std::shared_ptr<Connector> client_ = std::make_shared<Connector>();
  std::shared_ptr<ConnectionHandler> handler_;
  std::optional<wirro::testing::SocketTransportScope> scope_;
};

TEST_F(SocketLargeFramesTest, ManyCallersOfLargeRequestsOnOneConnectionEachGetTheirOwnReply) {
  auto root = Root();
  constexpr int kThreads = 16;
  constexpr int kCalls = 12;
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kCalls; ++i) {
        // From just below the size read in place to several socket buffers,
        // and now and then a small one between them.
        const std::int32_t n = i % 5 == 4 ? 3 : 15'000 + ((t * 13 + i * 29) % 60) * 1'000;
        const std::int32_t seed = t * 100 + i;
        auto reply = root->Call(kSum, LargeArgs({}, n, seed));
        if (!reply || TakeInt(*reply) != ExpectedSum(n, seed)) ++wrong;
      }
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(SocketLargeFramesTest, LargeRequestsOnOneConnectionAreServedAtOnce) {
  auto root = Root();
  const int count = std::min(4, static_cast<int>(socket::GetSettings().poolSize));
  ASSERT_GE(count, 2);
  std::atomic<int> met{0};
  std::vector<std::thread> callers;
  for (int t = 0; t < count; ++t) {
    callers.emplace_back([&, t] {
      auto reply = root->Call(kMeet, LargeArgs({count}, 40'000, t));
      if (reply && TakeInt(*reply) == 1) ++met;
    });
  }
  for (auto& caller : callers) caller.join();
  EXPECT_EQ(met, count);
}

}  // namespace
}  // namespace wirro_test
