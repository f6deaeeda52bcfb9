// SPDX-License-Identifier: Apache-2.0
// A client of the socket transport against a server that never answers a
// call, which offers the deadline extension or, as a server from before
// it, does not: what the client then sends, byte for byte.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "SilentServer.h"
#include "SocketTransportScope.h"
#include "fakes.h"
#include "socket/Wire.h"
#include "wirro/Deadline.h"
#include "wirro/socket/Socket.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

class TestConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
};

std::vector<wire::FrameHeader> HeadersIn(const Bytes& bytes) {
  std::vector<wire::FrameHeader> headers;
  for (std::size_t at = 0; at + wire::kFrameHeaderSize <= bytes.size();) {
    std::string error;
    auto header =
        wire::ParseFrameHeader({bytes.data() + at, wire::kFrameHeaderSize}, 1 << 20, error, true);
    if (!header) {
      ADD_FAILURE() << error;
      break;
    }
    // The heartbeat may ping a TCP peer meanwhile.
    if (header->kind != wire::FrameKind::kPing) headers.push_back(*header);
    at += wire::kFrameHeaderSize + header->payloadSize;
  }
  return headers;
}

TEST(DeadlinePeer, AClientSendsTheExtensionOnlyToAServerThatOffersIt) {
  wirro::testing::ResetReportLimits();
  wirro::testing::SocketTransportScope scope;
  for (const bool offers : {false, true}) {
    SCOPED_TRACE(offers ? "offered" : "not offered");
    test_support::SilentServer server(offers);
    auto client = std::make_shared<TestConnector>();
    auto handler = client->ConnectImpl("BRIX", server.Endpoint(), kModules);
    ASSERT_NE(handler, nullptr);
    {
      const wirro::CallDeadline limit(300ms);
      EXPECT_EQ(handler->Send(Request(0, 1, {1, 2}), true), nullptr);
    }
    // What follows the call, given a moment to arrive.
    std::this_thread::sleep_for(200ms);
    const std::vector<wire::FrameHeader> headers = HeadersIn(server.Frames());
    ASSERT_FALSE(headers.empty());
    EXPECT_EQ(headers[0].kind, wire::FrameKind::kRequest);
    if (!offers) {
      // As before the extension: two zero bytes, and nothing after the call.
      EXPECT_EQ(headers[0].deadline, 0);
      EXPECT_EQ(headers.size(), 1u);
      continue;
    }
    const std::int64_t left = wire::DeadlineMs(headers[0].deadline);
    EXPECT_GT(left, 200);
    EXPECT_LE(left, 300);
    ASSERT_EQ(headers.size(), 2u);
    EXPECT_EQ(headers[1].kind, wire::FrameKind::kCancel);
    EXPECT_EQ(headers[1].callId, headers[0].callId);
  }
}

}  // namespace
}  // namespace wirro_test
