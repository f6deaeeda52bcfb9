// SPDX-License-Identifier: Apache-2.0
// The manager interface on the wire: the exact request of each operation as
// the client's proxy sends it, and the server's stub taking that very request
// apart into the same call; references to managers on both sides.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brix/IBitmapSurfaceManager.h"
#include "remote_support.h"

namespace brix = tarn::iface::brix;
using namespace remote_test;

namespace {

// One row drives both directions. The proxy test runs `call` and expects the header followed by
// `arguments` on the wire; the stub test feeds in the same method id and bytes and expects
// `received`. A change to the wire format on one side alone therefore fails.
struct ManagerCall {
  const char* label;
  std::function<void(brix::IBitmapSurfaceManager&)> call;
  std::int32_t methodId;
  Bytes arguments;
  // Text that RecordingManager logs for the call. A bool shows as 1 or 0 and empty text as
  // nothing, so an empty first argument leaves "(,".
  std::string received;
};

// Module id 0x2A, so that a header missing it cannot pass.
constexpr std::uint8_t kModule = 0x2A;
constexpr std::int32_t kObject = 4;

// Built on first use and then shared by the tests, which hold references into it while looping. A
// new row is picked up by the proxy, lost-connection and stub tests alike.
const std::vector<ManagerCall>& ManagerCalls() {
  static const std::vector<ManagerCall> calls = {
      {"handleSignal", [](auto& m) { m.handleSignal(); }, 6, {}, "handleSignal()"},
      {"handleTextEntry", [](auto& m) { m.handleTextEntry("s", 1, 2, 3, true); }, 7,
       Hex("01 00 00 00 73  01 00 00 00  02 00 00 00  03 00 00 00  01"),
       "handleTextEntry(s,1,2,3,1)"},
      {"handleTextEntry, negatives and false",
       [](auto& m) {
         // The extremes pin little-endian two's complement: -1 is FF FF FF FF and the minimum is
         // 00 00 00 80. Empty text is a zero length with no bytes after it, so the arguments take
         // 4+4+4+4+1 = 17 bytes.
         m.handleTextEntry("", -1, std::numeric_limits<std::int32_t>::min(), 0, false);
       },
       7, Hex("00 00 00 00  FF FF FF FF  00 00 00 80  00 00 00 00  00"),
       "handleTextEntry(,-1,-2147483648,0,0)"},
      {"handleNumber", [](auto& m) { m.handleNumber(-2); }, 8, Hex("FE FF FF FF"),
       "handleNumber(-2)"},
      {"handleNumberAndText, empty text", [](auto& m) { m.handleNumberAndText(9, ""); }, 9,
       Hex("09 00 00 00  00 00 00 00"), "handleNumberAndText(9,)"},
      {"handleNumberAndText", [](auto& m) { m.handleNumberAndText(0x01020304, "xyz"); }, 9,
       Hex("04 03 02 01  03 00 00 00 78 79 7A"), "handleNumberAndText(16909060,xyz)"},
      {"handleOtherNumber", [](auto& m) { m.handleOtherNumber(-2); }, 10, Hex("FE FF FF FF"),
       "handleOtherNumber(-2)"},
  };
  return calls;
}

// Each row gets its own connection, so one request is all it may hold. The check runs while the
// proxy is still alive, because destroying the proxy sends a RELEASE request too.
TEST(ManagerProxy, SendsEachOperationAsOneExactlySizedRequest) {
  for (const auto& c : ManagerCalls()) {
    SCOPED_TRACE(c.label);
    auto client = ClientEnd(kModule);
    auto proxy = std::make_shared<brix::BitmapSurfaceManagerProxy>(kObject, client);
    c.call(*proxy);
    ExpectOneExactRequest(*client, Concat({Header(kObject, kModule, c.methodId), c.arguments}));
  }
}

TEST(ManagerProxy, DesignExamplesAtModuleZero) {
  auto client = ClientEnd(0);
  auto proxy = std::make_shared<brix::BitmapSurfaceManagerProxy>(4, client);
  proxy->handleTextEntry("s", 1, 2, 3, true);
  proxy->handleNumberAndText(9, "");
  EXPECT_EQ(client->Requests()[0], Hex("04 00 00 00 00 07 00 00 00  01 00 00 00 73  01 00 00 00 "
                                       "02 00 00 00  03 00 00 00  01"));
  // 9 bytes of header (object id 4, module id 1, method id 4), 5 of text (length 4, one
  // character), 12 for three numbers and 1 for the bool.
  EXPECT_EQ(client->Requests()[0].size(), 27u);
  EXPECT_EQ(client->Requests()[1], Hex("04 00 00 00 00 09 00 00 00  09 00 00 00  00 00 00 00"));
}

// These operations have no result to miss, so a missing reply neither throws nor writes a report.
// The root's registerBitmapSurfaceProvider, which has a result, reports the same loss.
TEST(ManagerProxy, LostConnectionIsNotNoticedByOperationsWithoutResults) {
  Capture capture;
  auto client = ClientEnd();
  auto proxy = std::make_shared<brix::BitmapSurfaceManagerProxy>(kObject, client);
  for (std::size_t i = 0; i < ManagerCalls().size(); ++i) client->QueueMissingReply();
  for (const auto& c : ManagerCalls()) c.call(*proxy);
  // A lost reply does not stop the later calls: each is still sent. Counted before the proxy dies,
  // since its RELEASE would add one.
  EXPECT_EQ(client->Requests().size(), ManagerCalls().size());
  EXPECT_TRUE(capture.Fatals().empty());
}

TEST(ManagerStub, TakesEachGoldenRequestApartIntoTheSameCall) {
  for (const auto& c : ManagerCalls()) {
    SCOPED_TRACE(c.label);
    auto server = ServerEnd(kModule);
    auto manager = std::make_shared<RecordingManager>();
    auto stub = std::make_shared<brix::BitmapSurfaceManagerStub>(kObject, manager, server);
    // Everything after the object id, which the IPC library reads.
    const Bytes request = Concat({Bytes{kModule}, Int(c.methodId), c.arguments});
    // An operation without a result is still answered, with an empty stream and not with null.
    const auto reply = stub->Receive(server->Incoming(request), server);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Size(), 0u);
    EXPECT_EQ(manager->calls, std::vector<std::string>{c.received});
    // The request went back to the handler; the reply is the caller's.
    EXPECT_EQ(server->FreedCount(), 1u);
    // The request and the reply were allocated, and one of them is freed, so the reply is still
    // out with the caller.
    EXPECT_EQ(server->AllocatedCount(), 2u);
  }
}

// The connection has module id 3 and the request says 0xEE, yet method 8 reaches the
// implementation with its argument intact.
TEST(ManagerStub, IgnoresTheModuleIdByte) {
  auto server = ServerEnd(3);
  auto manager = std::make_shared<RecordingManager>();
  auto stub = std::make_shared<brix::BitmapSurfaceManagerStub>(kObject, manager, server);
  stub->Receive(server->Incoming(Concat({Bytes{0xEE}, Int(8), Int(5)})), server);
  EXPECT_EQ(manager->calls, std::vector<std::string>{"handleNumber(5)"});
}

TEST(ManagerStub, ExceptionsOfTheImplementationPassAfterTheRequestIsFreed) {
  struct Failing : RecordingManager {
    void handleNumber(std::int32_t) override { throw std::runtime_error("refused"); }
  };
  auto server = ServerEnd();
  auto stub = std::make_shared<brix::BitmapSurfaceManagerStub>(kObject, std::make_shared<Failing>(),
                                                               server);
  EXPECT_THROW(stub->Receive(server->Incoming(Concat({Bytes{0}, Int(8), Int(5)})), server),
               std::runtime_error);
  // The request goes back even though the call threw; otherwise each failing call would leak one
  // stream.
  EXPECT_EQ(server->FreedCount(), 1u);
}

TEST(ManagerStub, TruncatedArgumentsFailAsAStreamFaultWithoutCalling) {
  auto manager = std::make_shared<RecordingManager>();
  // 1 + 4 + 7 + 12 + 1 = 25 bytes, so the loop tries sizes 5 to 24. The shortest has no arguments
  // at all, the longest lacks just the bool.
  const Bytes full = Concat({Bytes{0}, Int(7), Text("abc"), Int(1), Int(2), Int(3), Bytes{1}});
  // Every truncation after the method id.
  for (std::size_t size = 5; size < full.size(); ++size) {
    SCOPED_TRACE(size);
    auto server = ServerEnd();
    auto stub = std::make_shared<brix::BitmapSurfaceManagerStub>(kObject, manager, server);
    EXPECT_THROW(stub->Receive(server->Incoming(Bytes(full.begin(), full.begin() + size)), server),
                 wirro::StreamError);
  }
  // The manager is shared by all rounds, so one check covers every size. It holds because the stub
  // decodes all arguments before it calls the implementation.
  EXPECT_TRUE(manager->calls.empty());
}

// The server is the managers' home: it writes stubs' ids and reads them back
// as its own objects.
TEST(ManagerReferences, ServerWritesOneIdPerObjectAndReadsItBack) {
  auto server = ServerEnd();
  auto first = std::make_shared<RecordingManager>();
  auto second = std::make_shared<RecordingManager>();
  auto stream = std::make_shared<wirro::ByteStream>();
  brix::BitmapSurfaceManagerMarshaller::Encode(stream, first, server);
  brix::BitmapSurfaceManagerMarshaller::Encode(stream, second, server);
  brix::BitmapSurfaceManagerMarshaller::Encode(stream, first, server);
  // Taking the bytes does not consume the stream: the three ids are decoded from it further down.
  const Bytes bytes = stream->Bytes();
  ASSERT_EQ(bytes.size(), 12u);
  // Ids are four bytes each, so bytes 0-3 and 8-11 are both the id of `first`, and bytes 4-7 are
  // that of `second`.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), Bytes(bytes.begin() + 8, bytes.end()));
  EXPECT_NE(Bytes(bytes.begin(), bytes.begin() + 4), Bytes(bytes.begin() + 4, bytes.begin() + 8));
  EXPECT_EQ(server->StubCount(), 2u);

  std::shared_ptr<brix::IBitmapSurfaceManager> decoded[3];
  for (auto& manager : decoded)
    manager = brix::BitmapSurfaceManagerMarshaller::Decode(stream, server);
  // The server resolves its own ids to the original objects, not to proxies for them.
  EXPECT_EQ(decoded[0], first);
  EXPECT_EQ(decoded[1], second);
  EXPECT_EQ(decoded[2], first);
}

// The object's stub was handed out twice; one RELEASE of 2, as the proxy
// sends it, ends it.
TEST(ManagerReferences, StubLeavesTheConnectionWhenItsCountIsReturned) {
  auto server = ServerEnd();
  auto manager = std::make_shared<RecordingManager>();
  auto stream = std::make_shared<wirro::ByteStream>();
  brix::BitmapSurfaceManagerMarshaller::Encode(stream, manager, server);
  brix::BitmapSurfaceManagerMarshaller::Encode(stream, manager, server);
  // Reads the first of the two equal ids; one is enough to look up the stub.
  const std::int32_t id = brix::Int32Marshaller::Decode(stream, server);
  auto stub = server->GetStub(id);
  ASSERT_NE(stub, nullptr);

  // Method 4 is RELEASE, and its argument is the number of references given back. Two encodings
  // handed out two, so returning 2 brings the count to zero.
  const auto reply = stub->Receive(server->Incoming(Concat({Bytes{0}, Int(4), Int(2)})), server);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->Size(), 0u);
  EXPECT_EQ(server->StubCount(), 0u);
  // The connection has dropped the stub, but this local pointer still keeps it, and with it the
  // manager, alive. It has to go before the use count can fall to 1.
  stub.reset();
  EXPECT_EQ(manager.use_count(), 1);
}

TEST(ManagerReferences, ClientReadsAnIdAsOneProxyAndReturnsEveryReference) {
  auto client = ClientEnd(kModule);
  // The same id arrives three times, as if the server had handed the object out three times.
  auto stream = std::make_shared<wirro::ByteStream>(Concat({Int(9), Int(9), Int(9)}));
  auto a = brix::BitmapSurfaceManagerMarshaller::Decode(stream, client);
  auto b = brix::BitmapSurfaceManagerMarshaller::Decode(stream, client);
  auto c = brix::BitmapSurfaceManagerMarshaller::Decode(stream, client);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, c);
  EXPECT_NE(std::dynamic_pointer_cast<brix::BitmapSurfaceManagerProxy>(a), nullptr);
  EXPECT_EQ(client->ProxyCount(), 1u);

  // The proxy goes back on the wire as the id it came with.
  auto out = std::make_shared<wirro::ByteStream>();
  brix::BitmapSurfaceManagerMarshaller::Encode(out, a, client);
  // Writing the proxy back leaves its count alone: the RELEASE below still returns 3.
  EXPECT_EQ(out->Bytes(), Int(9));

  a.reset();
  b.reset();
  // Dropping two of the three pointers sends nothing; the proxy waits for the last one.
  EXPECT_TRUE(client->Requests().empty());
  c.reset();
  ASSERT_EQ(client->Requests().size(), 1u);
  // One RELEASE returns all three references, so the server's count and the client's stay in step.
  EXPECT_EQ(client->Requests()[0], Concat({Header(9, kModule, 4), Int(3)}));
  EXPECT_EQ(client->ProxyCount(), 0u);
}

// A new proxy stands for one reference, and two increases make it 3, the last four bytes of the
// request. The inner scope ends the proxy before the check.
TEST(ManagerReferences, ProxyCountRaisedByTheLibraryTravelsInRelease) {
  auto client = ClientEnd();
  {
    auto proxy = std::make_shared<brix::BitmapSurfaceManagerProxy>(5, client);
    proxy->IncreaseReferenceCount();
    proxy->IncreaseReferenceCount();
  }
  ASSERT_EQ(client->Requests().size(), 1u);
  EXPECT_EQ(client->Requests()[0], Hex("05 00 00 00 00 04 00 00 00 03 00 00 00"));
}

// The first Release sends the request; the second call and the destructor add nothing. A repeated
// RELEASE would give back references the client no longer holds.
TEST(ManagerReferences, ReleaseGoesOnceEvenWhenCalledBeforeDestruction) {
  auto client = ClientEnd();
  {
    auto proxy = std::make_shared<brix::BitmapSurfaceManagerProxy>(5, client);
    proxy->Release();
    proxy->Release();
  }
  EXPECT_EQ(client->Requests().size(), 1u);
}

// The constructor itself refuses a null connection, before there is an object that could try to
// send.
TEST(ManagerReferences, ProxyNeedsAConnection) {
  EXPECT_THROW(brix::BitmapSurfaceManagerProxy(1, nullptr), std::invalid_argument);
}

}  // namespace
