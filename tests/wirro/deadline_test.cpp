// SPDX-License-Identifier: Apache-2.0
// Deadlines of calls, the served call's cancellation, the end of a
// connection as its users learn it, and the reports of calls that fail,
// within one process (across processes: tests/process).
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "fakes.h"
#include "wirro/Deadline.h"

namespace wirro_test {
namespace {

using namespace std::chrono_literals;
using wirro::CallDeadline;
using wirro::CloseInfo;
using wirro::ServingCall;

constexpr std::int32_t kUntilCancelled = 7;  // () -> milliseconds waited, -1 if never

class DeadlineConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
  using Connector::RegisterServerImpl;
  using Connector::UnregisterServerImpl;
  void ClientConnected(const std::shared_ptr<ConnectionHandler>& handler) override {
    serverEnd = handler;
  }
  std::weak_ptr<ConnectionHandler> serverEnd;
};

class DeadlineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    connector->RegisterServerImpl(
        "BRIX", kInterface, this,
        [this](std::int32_t id, std::shared_ptr<ConnectionHandler>) {
          return std::make_shared<FakeStub>(
              id, this,
              [this](FakeStub& self, std::int32_t method, ByteStream& request,
                     const std::shared_ptr<ConnectionHandler>& handler) {
                ++served;
                if (method != kUntilCancelled) return ServeShared(self, method, request, handler);
                servedOver = ServingCall::Connection();
                const auto start = std::chrono::steady_clock::now();
                while (!ServingCall::Cancelled()) {
                  if (std::chrono::steady_clock::now() - start > 10s) return IntReply(handler, -1);
                  std::this_thread::sleep_for(1ms);
                }
                return IntReply(handler, static_cast<std::int32_t>(
                                             (std::chrono::steady_clock::now() - start) / 1ms));
              });
        },
        kModules);
  }
  void TearDown() override { connector->UnregisterServerImpl(); }

  std::shared_ptr<ConnectionHandler> Connect() {
    return connector->ConnectImpl("BRIX", "inproc://BRIX", kModules);
  }

  std::shared_ptr<DeadlineConnector> connector = std::make_shared<DeadlineConnector>();
  std::atomic<int> served{0};
  std::shared_ptr<ConnectionHandler> servedOver;
};

TEST(CallDeadline, GuardsNestAndTheTightestDeadlineApplies) {
  EXPECT_FALSE(CallDeadline::Current());
  {
    const CallDeadline outer(1000ms);
    ASSERT_TRUE(CallDeadline::Current());
    const auto outerAt = CallDeadline::Current()->at;
    EXPECT_EQ(CallDeadline::Current()->length, 1000ms);
    {
      const CallDeadline looser(10s);  // cannot lengthen the outer deadline
      EXPECT_EQ(CallDeadline::Current()->at, outerAt);
      EXPECT_EQ(CallDeadline::Current()->length, 1000ms);
      {
        const CallDeadline tighter(20ms);
        EXPECT_LT(CallDeadline::Current()->at, outerAt);
        EXPECT_EQ(CallDeadline::Current()->length, 20ms);
      }
      EXPECT_EQ(CallDeadline::Current()->at, outerAt);
    }
    // Each thread has its own.
    std::thread([] { EXPECT_FALSE(CallDeadline::Current()); }).join();
  }
  EXPECT_FALSE(CallDeadline::Current());
  EXPECT_FALSE(ServingCall::Cancelled());  // serving nothing
  EXPECT_EQ(ServingCall::Connection(), nullptr);
}

// A call within the process runs on the caller's thread to its end: the
// deadline cannot cut it short, but the implementation sees it pass. Once it
// has passed, no call starts; those refused are reported, repeated ones
// counted into one report.
TEST_F(DeadlineTest, InProcessTheImplementationSeesTheDeadlineAndNoCallStartsAfterIt) {
  RecordCapture capture;
  auto client = Connect();
  {
    const CallDeadline deadline(50ms);
    auto reply = client->Send(Request(0, kUntilCancelled), true);
    ASSERT_NE(reply, nullptr);
    const std::int32_t waited = TakeInt(*reply);
    EXPECT_GE(waited, 40);  // the steady clock's ms, rounded down
    EXPECT_LT(waited, 10000);
    EXPECT_EQ(servedOver, connector->serverEnd.lock());
    servedOver.reset();
    const int before = served;
    for (int i = 0; i < 3; ++i) EXPECT_EQ(client->Send(Request(0, kAdd, {1, 2}), true), nullptr);
    EXPECT_EQ(served, before);
  }
  auto sum = client->Send(Request(0, kAdd, {1, 2}), true);  // the guard has gone
  ASSERT_NE(sum, nullptr);
  EXPECT_EQ(TakeInt(*sum), 3);
  auto reports = capture.Reports("WIRRO");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].text.find("in-process client end of BRIX"), std::string::npos);
  EXPECT_NE(reports[0].text.find("time limit of 50 ms"), std::string::npos) << reports[0].text;
  EXPECT_NE(reports[0].text.find("[object 0, module"), std::string::npos) << reports[0].text;
  // The two counted ones are told when the connection's end goes.
  client.reset();
  reports = capture.Reports("WIRRO");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[1].text.find("2 more calls that timed out"), std::string::npos)
      << reports[1].text;
}

// An implementation that gives no reply: the server end says why, and the
// caller's end reports the missing reply too, naming the object.
TEST_F(DeadlineTest, AMissingReplyIsReportedOnTheCallersSideToo) {
  RecordCapture capture;
  auto client = Connect();
  EXPECT_EQ(client->Send(Request(0, 99), true), nullptr);
  const auto reports = capture.Reports("WIRRO");
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_NE(reports[0].text.find("gave no reply"), std::string::npos) << reports[0].text;
  EXPECT_NE(reports[1].text.find("in-process client end of BRIX: call got no reply"),
            std::string::npos)
      << reports[1].text;
}

// Both ends tell their listeners once, when the client lets go of the
// connection; a listener added later is told at once, one taken off never.
TEST_F(DeadlineTest, BothEndsTellTheirListenersOnceWhenTheConnectionEnds) {
  auto client = Connect();
  auto serverEnd = connector->serverEnd.lock();
  ASSERT_NE(serverEnd, nullptr);
  std::vector<std::string> told;
  client->AddCloseListener(
      [&](const CloseInfo& info) { told.push_back("client " + info.connection); });
  serverEnd->AddCloseListener([&](const CloseInfo& info) {
    EXPECT_EQ(info.reason, CloseInfo::Reason::kClosedHere);
    told.push_back("server " + info.connection);
  });
  const std::uint64_t removed =
      serverEnd->AddCloseListener([&](const CloseInfo&) { told.push_back("removed"); });
  EXPECT_TRUE(serverEnd->RemoveCloseListener(removed));
  EXPECT_FALSE(serverEnd->RemoveCloseListener(removed));
  EXPECT_TRUE(client->IsOpen());
  EXPECT_EQ(serverEnd->CloseReason().reason, CloseInfo::Reason::kOpen);

  client->Close();
  EXPECT_FALSE(client->IsOpen());
  EXPECT_FALSE(serverEnd->IsOpen());
  EXPECT_EQ(client->CloseReason().reason, CloseInfo::Reason::kClosedHere);
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0], "client in-process client end of BRIX");
  EXPECT_EQ(told[1], "server in-process server end of BRIX");
  client->Close();  // told once only
  EXPECT_EQ(told.size(), 2u);
  EXPECT_EQ(serverEnd->AddCloseListener([&](const CloseInfo& info) {
    told.push_back(std::string("late ") + wirro::ToString(info.reason));
  }),
            0u);
  ASSERT_EQ(told.size(), 3u);
  EXPECT_EQ(told[2], "late closed by this process");
}

}  // namespace
}  // namespace wirro_test
