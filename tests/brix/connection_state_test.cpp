// SPDX-License-Identifier: Apache-2.0
// The state of the connection behind an interface object a program holds:
// open, or why it ended, and the listener told when it ends.
#include "brix/ConnectionState.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "brix/IDistributedRip.h"
#include "remote_support.h"

namespace brix = tarn::iface::brix;
using namespace remote_test;

namespace {

// Both proxies are built on one client end, under ids 0 and 5. The listener is registered through
// manager and the final state is read through root, so the test shows that state and listeners
// belong to the connection and not to the proxy that was asked.
TEST(ConnectionState, AProxyTellsItsConnectionsStateAndALocalObjectHasNone) {
  auto client = ClientEnd();
  std::shared_ptr<brix::IDistributedRip> root =
      std::make_shared<brix::DistributedRipProxy>(0, client);
  std::shared_ptr<brix::IBitmapSurfaceManager> manager =
      std::make_shared<brix::BitmapSurfaceManagerProxy>(5, client);
  std::shared_ptr<brix::IBitmapSurfaceProvider> local = std::make_shared<RecordingProvider>();

  EXPECT_EQ(brix::ConnectionOf(root), client);
  EXPECT_EQ(brix::ConnectionOf(local), nullptr);
  EXPECT_EQ(brix::ConnectionOf(std::shared_ptr<brix::IDistributedRip>()), nullptr);
  // An object without a connection still counts as open, so open alone can't tell a local object
  // from a live proxy; remote has to be read with it.
  const brix::ConnectionStatus localStatus = brix::ConnectionState(local);
  EXPECT_FALSE(localStatus.remote);
  EXPECT_TRUE(localStatus.open);
  EXPECT_FALSE(brix::OnConnectionClosed(local, [](const tarn::kelpa::wirro::CloseInfo&) {}));

  std::vector<std::string> told;
  EXPECT_TRUE(brix::OnConnectionClosed(manager, [&](const tarn::kelpa::wirro::CloseInfo& info) {
    told.push_back(tarn::kelpa::wirro::ToString(info.reason));
  }));
  brix::ConnectionStatus status = brix::ConnectionState(manager);
  EXPECT_TRUE(status.remote);
  EXPECT_TRUE(status.open);
  EXPECT_EQ(status.close.reason, tarn::kelpa::wirro::CloseInfo::Reason::kOpen);
  EXPECT_TRUE(told.empty());

  // There is no wait between Close and the checks, so the listener has to run before Close
  // returns. Comparing with a one-element list also fails if it runs twice.
  client->Close();
  status = brix::ConnectionState(root);
  EXPECT_TRUE(status.remote);
  EXPECT_FALSE(status.open);
  EXPECT_EQ(status.close.reason, tarn::kelpa::wirro::CloseInfo::Reason::kClosedHere);
  EXPECT_EQ(told, std::vector<std::string>{"closed by this process"});
}

}  // namespace
