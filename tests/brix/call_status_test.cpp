// SPDX-License-Identifier: Apache-2.0
// How a program learns how its calls ended: the last call of the thread,
// and the calls within a check, with or without a result, over a recorded
// connection and in-process.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "brix/IDistributedRip.h"
#include "brix/brix.h"
#include "remote_support.h"
#include "wirro/Transport.h"

namespace brix = tarn::iface::brix;
namespace wirro = tarn::kelpa::wirro;
using namespace remote_test;

namespace {

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// The server's root for the in-process calls: one manager, whose
// handleNumber throws for a negative number.
class ThrowingManager : public RecordingManager {
 public:
  void handleNumber(std::int32_t number) override {
    if (number < 0) throw std::runtime_error("negative");
    RecordingManager::handleNumber(number);
  }
};
class ServerRip : public brix::IDistributedRip {
 public:
  using IDistributedRip::RegisterServer;
  using IDistributedRip::UnregisterServer;
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
    return manager;
  }
  std::shared_ptr<ThrowingManager> manager = std::make_shared<ThrowingManager>();
};

// The binding names its calls once its connector is made: registering a
// server (within the process only) makes it.
class CallStatus : public ::testing::Test {
 protected:
  void SetUp() override {
    wirro::SetRemoteTransport(nullptr);
    ServerRip::RegisterServer(server);
  }
  void TearDown() override { ServerRip::UnregisterServer(); }

  std::shared_ptr<ServerRip> server = std::make_shared<ServerRip>();
};

TEST_F(CallStatus, EachCallTellsItsOutcomeConnectionAndMethod) {
  auto client = ClientEnd();
  auto manager = std::make_shared<brix::BitmapSurfaceManagerProxy>(5, client);
  EXPECT_TRUE(wirro::LastCallStatus().ok());

  manager->handleSignal();
  wirro::CallStatus status = wirro::LastCallStatus();
  EXPECT_EQ(status.outcome, wirro::Outcome::kOk);
  EXPECT_EQ(status.connection, client->Description());
  EXPECT_TRUE(EndsWith(status.method, ".handleSignal")) << status.method;

  // No result and no reply: the call returns as before, and says so.
  client->QueueMissingReply();
  manager->handleNumber(1);
  status = wirro::LastCallStatus();
  EXPECT_EQ(status.outcome, wirro::Outcome::kConnectionLost);
  EXPECT_TRUE(EndsWith(status.method, ".handleNumber")) << status.method;

  // Letting go of a proxy is none of the program's calls: the last one
  // stays the program's.
  const std::size_t sent = client->Requests().size();
  manager.reset();
  EXPECT_EQ(client->Requests().size(), sent + 1);  // the release went out
  EXPECT_EQ(wirro::LastCallStatus().outcome, wirro::Outcome::kConnectionLost);

  client->Close();
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  Capture capture;  // the binding's report of a call with a result that got none
  EXPECT_EQ(root->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>()), nullptr);
  status = wirro::LastCallStatus();
  EXPECT_EQ(status.outcome, wirro::Outcome::kConnectionClosed);
  EXPECT_TRUE(EndsWith(status.method, ".registerBitmapSurfaceProvider")) << status.method;
}

TEST_F(CallStatus, AChecksStatusesAreTheCallsMadeWithinItInnerOnesInTheOuterToo) {
  auto client = ClientEnd();
  auto manager = std::make_shared<brix::BitmapSurfaceManagerProxy>(5, client);
  manager->handleSignal();  // before the check: not in it
  wirro::CallCheck outer;
  manager->handleNumber(1);
  {
    wirro::CallCheck inner;
    client->QueueMissingReply();
    manager->handleNumber(2);
    manager->handleOtherNumber(3);
    EXPECT_TRUE(inner.Failed());
    ASSERT_EQ(inner.Statuses().size(), 2u);
    EXPECT_EQ(inner.Statuses()[0].outcome, wirro::Outcome::kConnectionLost);
    EXPECT_TRUE(inner.Statuses()[1].ok());
    EXPECT_TRUE(EndsWith(inner.Statuses()[1].method, ".handleOtherNumber"));
  }
  {
    wirro::CallCheck clean;
    manager->handleNumber(4);
    EXPECT_FALSE(clean.Failed());
    EXPECT_EQ(clean.Statuses().size(), 1u);
  }
  EXPECT_TRUE(outer.Failed());
  std::vector<wirro::Outcome> outcomes;
  for (const wirro::CallStatus& status : outer.Statuses()) outcomes.push_back(status.outcome);
  EXPECT_EQ(outcomes,
            (std::vector<wirro::Outcome>{wirro::Outcome::kOk, wirro::Outcome::kConnectionLost,
                                         wirro::Outcome::kOk, wirro::Outcome::kOk}));
}

TEST_F(CallStatus, InProcessCallsPastTheirDeadlineOrFailingInTheServerSaySo) {
  {
    Capture capture;
    auto root = brix::IDistributedRip::Connect();
    ASSERT_NE(root, nullptr);
    auto manager = root->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>());
    ASSERT_NE(manager, nullptr);
    EXPECT_TRUE(wirro::LastCallStatus().ok());

    wirro::CallCheck check;
    {
      const wirro::CallDeadline none(std::chrono::milliseconds(0));
      manager->handleNumber(1);
    }
    manager->handleNumber(-1);
    manager->handleNumber(2);
    ASSERT_EQ(check.Statuses().size(), 3u);
    EXPECT_EQ(check.Statuses()[0].outcome, wirro::Outcome::kDeadlineExceeded);
    EXPECT_EQ(check.Statuses()[1].outcome, wirro::Outcome::kServerFailed);
    EXPECT_TRUE(check.Statuses()[2].ok());
    EXPECT_EQ(server->manager->calls, std::vector<std::string>{"handleNumber(2)"});
    EXPECT_FALSE(check.Statuses()[0].connection.empty());
    EXPECT_TRUE(EndsWith(check.Statuses()[1].method, ".handleNumber"));
  }
}

}  // namespace
