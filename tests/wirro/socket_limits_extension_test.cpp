// SPDX-License-Identifier: Apache-2.0
// The limits extension of the socket framing: a request refused for a limit
// of the moment reads as "refused by a limit" to a caller that offered to
// read it, and as the plain missing reply of before to any other: the
// frames each end takes, the refusal's bytes, and a client against a
// server that refuses its call, and a server whose call back is refused by
// its client (the hello's word is tested with the deadline extension's).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RawPeer.h"
#include "RouterEnd.h"
#include "SilentServer.h"
#include "SocketTransportScope.h"
#include "fakes.h"
#include "socket/FrameRouter.h"
#include "socket/ServingBudget.h"
#include "socket/Wire.h"
#include "wirro/CallStatus.h"
#include "wirro/testing.h"

namespace wirro_test {
namespace {

namespace wire = tarn::kelpa::wirro::socket::wire;
namespace socket_detail = tarn::kelpa::wirro::socket::detail;
using Bytes = std::vector<std::uint8_t>;
using namespace std::chrono_literals;

Bytes Encoded(const wire::FrameHeader& header) {
  std::uint8_t bytes[wire::kFrameHeaderSize];
  wire::EncodeFrameHeader(header, bytes);
  return Bytes(bytes, bytes + sizeof bytes);
}

Bytes Header(wire::FrameKind kind, std::uint64_t call, std::uint8_t flags, std::uint32_t size = 0) {
  wire::FrameHeader header;
  header.kind = kind;
  header.callId = call;
  header.flags = flags;
  header.payloadSize = size;
  return Encoded(header);
}

// Its flags are as malformed as ever to an end that agreed no extension.
TEST(LimitsExtension, ItsFlagsAreTakenOnlyWhereTheExtensionsAreAgreed) {
  struct Case {
    const char* what;
    Bytes header;
    bool plain;
    bool agreed;
  };
  const std::vector<Case> cases = {
      {"request that reads a limit", Header(wire::FrameKind::kRequest, 1, wire::kFlagReadsLimit, 8),
       false, true},
      {"one-way that reads a limit",
       Header(wire::FrameKind::kRequest, 1, wire::kFlagReadsLimit | wire::kFlagOneWay, 8), false,
       true},
      {"request with an unknown flag", Header(wire::FrameKind::kRequest, 1, 0x04, 8), false, false},
      {"missing reply refused by a limit",
       Header(wire::FrameKind::kNoReply, 1, wire::kFlagRefusedByLimit), false, true},
      {"missing reply with another flag", Header(wire::FrameKind::kNoReply, 1, 0x01), false, false},
      {"reply refused by a limit", Header(wire::FrameKind::kReply, 1, wire::kFlagRefusedByLimit, 4),
       false, false},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(wire::ParseFrameHeader(c.header, 1024, error).has_value(), c.plain) << c.what;
    EXPECT_EQ(wire::ParseFrameHeader(c.header, 1024, error, true).has_value(), c.agreed)
        << c.what << ": " << error;
  }
}

// A refused request is answered by what its caller reads, byte for byte:
// the missing reply of before to a caller that did not offer the extension.
// And that reply, read back by the caller's router, fails the call as such.
TEST(LimitsExtension, ARefusalSaysItWasALimitOnlyToACallerThatReadsIt) {
  using socket_detail::FrameRouter;
  for (const bool reads : {false, true}) {
    SCOPED_TRACE(reads ? "reads limits" : "of before");
    // The server's side: a request whose payload was dropped (refused).
    socket_detail::ServingBudget budget({4, 1000, 1000});
    socket_detail::ServingBudget::Account account(budget);
    socket_detail::RouterEnd server(account);
    std::vector<wire::Frame> frames(1);
    frames[0].header.kind = wire::FrameKind::kRequest;
    frames[0].header.callId = 0x0102030405060708;
    frames[0].header.flags = reads ? wire::kFlagReadsLimit : 0;
    socket_detail::DeferredWakes wakes;
    const FrameRouter::Routed routed = server.router.Route(
        frames, false, false, [] { return nullptr; }, wakes);
    EXPECT_EQ(routed.refused, 1u);
    ASSERT_EQ(routed.unanswered.size(), 1u);
    const Bytes refusal = Encoded(FrameRouter::RefusalOf(routed.unanswered[0]));
    const Bytes expected = {0, 0, 0, 0, 3, static_cast<std::uint8_t>(reads ? 0x02 : 0x00),
                            0, 0, 8, 7, 6, 5,
                            4, 3, 2, 1, 0, 0,
                            0, 0, 0, 0, 0, 0};
    EXPECT_EQ(refusal, expected);

    // The caller's side.
    socket_detail::RouterEnd caller(account);
    caller.calls.Open();
    socket_detail::ThreadState waiter;
    socket_detail::Call call(&waiter);
    const std::uint64_t id = caller.calls.Register(&call).id;
    std::vector<wire::Frame> answer(1);
    std::string error;
    answer[0].header =
        wire::ParseFrameHeader(Header(wire::FrameKind::kNoReply, id, refusal[5]), 1024, error, true)
            .value();
    const FrameRouter::Routed read = caller.router.Route(
        answer, false, false, [] { return nullptr; }, wakes);
    EXPECT_TRUE(read.replied);
    EXPECT_EQ(call.outcome,
              reads ? wirro::Outcome::kRefusedByLimit : wirro::Outcome::kServerFailed);
    caller.calls.Close(wakes);
    server.pool.Close(wakes);
    caller.pool.Close(wakes);
  }
}

class TestConnector : public wirro::Connector {
 public:
  using Connector::ConnectImpl;
  using Connector::RegisterServerImpl;
  using Connector::SetProtocolChecksum;
  using Connector::UnregisterServerImpl;
};

// A client offers to read a refusal only to a server that offered the
// extension, and its call then fails as refused by a limit; against a
// server without it, its request is the bytes of before.
TEST(LimitsPeer, AClientReadsARefusalByALimitFromAServerThatOffersIt) {
  wirro::testing::ResetReportLimits();
  wirro::testing::SocketTransportScope scope;
  for (const bool offers : {false, true}) {
    SCOPED_TRACE(offers ? "offered" : "not offered");
    test_support::SilentServer server(true, offers);
    auto client = std::make_shared<TestConnector>();
    auto handler = client->ConnectImpl("BRIX", server.Endpoint(), kModules);
    ASSERT_NE(handler, nullptr);
    auto call = std::async(std::launch::async, [&] {
      const bool answered = handler->Send(Request(0, 1, {1, 2}), true) != nullptr;
      return std::make_pair(answered, wirro::LastCallStatus().outcome);
    });
    std::optional<wire::FrameHeader> request;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!request && std::chrono::steady_clock::now() < deadline) {
      const Bytes frames = server.Frames();
      for (std::size_t at = 0; at + wire::kFrameHeaderSize <= frames.size();) {
        std::string error;
        auto header = wire::ParseFrameHeader({frames.data() + at, wire::kFrameHeaderSize}, 1 << 20,
                                             error, true);
        ASSERT_TRUE(header) << error;
        if (header->kind == wire::FrameKind::kRequest) {
          request = header;
          break;
        }
        at += wire::kFrameHeaderSize + header->payloadSize;
      }
      std::this_thread::sleep_for(5ms);
    }
    ASSERT_TRUE(request) << "the request never came";
    EXPECT_EQ(request->flags, offers ? wire::kFlagReadsLimit : 0);
    ASSERT_TRUE(server.Send(
        Header(wire::FrameKind::kNoReply, request->callId,
               (request->flags & wire::kFlagReadsLimit) != 0 ? wire::kFlagRefusedByLimit : 0)));
    ASSERT_EQ(call.wait_for(10s), std::future_status::ready);
    const auto [answered, outcome] = call.get();
    EXPECT_FALSE(answered);
    EXPECT_EQ(outcome, offers ? wirro::Outcome::kRefusedByLimit : wirro::Outcome::kServerFailed);
    if (offers) {
      EXPECT_STREQ(wirro::ToString(outcome), "refused by a limit");
    }
    handler->Close();
  }
}

// A server calls its client back with the flag only once the client's own
// request carried it, so a client that never offered the extension sees
// the bytes of before; the server's call then fails as the client's
// missing reply says.
TEST(LimitsPeer, AServerReadsARefusalByALimitFromAClientThatOffersIt) {
  constexpr std::int32_t kCallBack = 40;
  struct Outcomes {
    std::promise<wirro::Outcome> callBack;
  };
  wirro::testing::ResetReportLimits();
  wirro::testing::SocketTransportScope scope;
  char pattern[] = "/tmp/wirro-limits-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string path = std::string(pattern) + "/s.sock";
  ::setenv(wirro::socket::kEndpointVariable, ("unix:" + path).c_str(), 1);
  for (const bool offers : {false, true}) {
    SCOPED_TRACE(offers ? "the client offered" : "the client did not offer");
    auto outcomes = std::make_shared<Outcomes>();
    auto server = std::make_shared<TestConnector>();
    RegisterFakeServer(*server, "BRIX", outcomes,
                       [](FakeStub&, std::int32_t method, ByteStream&,
                          const std::shared_ptr<ConnectionHandler>& via, Outcomes& seen) {
                         if (method != kCallBack) return std::shared_ptr<ByteStream>();
                         EXPECT_EQ(via->Send(Request(1, kQuery), true), nullptr);
                         seen.callBack.set_value(wirro::LastCallStatus().outcome);
                         return IntReply(via, 0);
                       });
    auto outcome = outcomes->callBack.get_future();
    {
      test_support::RawPeer client(path);
      client.Write(wire::EncodeClientHello({"BRIX", kModules}));
      const auto answer = client.Answer();
      ASSERT_TRUE(answer && answer->accepted && answer->limits);
      Bytes request = Header(wire::FrameKind::kRequest, 1, offers ? wire::kFlagReadsLimit : 0, 8);
      const Bytes payload = Request(0, kCallBack)->Bytes();
      request.insert(request.end(), payload.begin(), payload.end());
      client.Write(request);

      std::optional<wire::FrameHeader> callBack;
      Bytes frames;
      const auto deadline = std::chrono::steady_clock::now() + 10s;
      while (!callBack && std::chrono::steady_clock::now() < deadline) {
        const Bytes more = client.ReadUntilClosed(50ms);
        frames.insert(frames.end(), more.begin(), more.end());
        for (std::size_t at = 0; at + wire::kFrameHeaderSize <= frames.size();) {
          std::string error;
          auto header = wire::ParseFrameHeader({frames.data() + at, wire::kFrameHeaderSize},
                                               1 << 20, error, true);
          ASSERT_TRUE(header) << error;
          if (header->kind == wire::FrameKind::kRequest) {
            callBack = header;
            break;
          }
          at += wire::kFrameHeaderSize + header->payloadSize;
        }
      }
      ASSERT_TRUE(callBack) << "the call back never came";
      EXPECT_EQ(callBack->parentId, 1u);
      EXPECT_EQ(callBack->flags, offers ? wire::kFlagReadsLimit : 0);
      // Refused for its share, as the client's router answers it.
      client.Write(Encoded(socket_detail::FrameRouter::RefusalOf(
          {callBack->callId, (callBack->flags & wire::kFlagReadsLimit) != 0})));
      ASSERT_EQ(outcome.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(outcome.get(),
                offers ? wirro::Outcome::kRefusedByLimit : wirro::Outcome::kServerFailed);
    }
    server->UnregisterServerImpl();
  }
  std::filesystem::remove_all(pattern);
}

}  // namespace
}  // namespace wirro_test
