// SPDX-License-Identifier: Apache-2.0
// The root interface on the wire: registerBitmapSurfaceProvider as the
// client's proxy sends it and the server's stub answers it, the connect-time
// query at the stub, and the faults of the one operation with a result.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "brix/IDistributedRip.h"
#include "remote_support.h"

namespace brix = tarn::iface::brix;
using namespace remote_test;

namespace {

// Hands out `manager` (the same one every time) and keeps every provider.
struct RecordingRip : brix::IDistributedRip {
  // Keeping the providers holds their proxies alive after Receive returns, so tests can compare
  // them and look at their ids.
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider> provider) override {
    providers.push_back(std::move(provider));
    return manager;
  }
  // Can be replaced: one test sets it to null to see how the stub treats an empty result.
  std::shared_ptr<brix::IBitmapSurfaceManager> manager = std::make_shared<RecordingManager>();
  std::vector<std::shared_ptr<brix::IBitmapSurfaceProvider>> providers;
};

// Expected both when the reply is missing and when the connection was closed beforehand: the
// caller sees the two cases alike.
const Site kConnectionLost{
    "src\\DistributedRipProxy", 91,
    "tarn::iface::brix::DistributedRipProxy::registerBitmapSurfaceProvider",
    "The connection was lost unexpectedly during method call but "
    "'DistributedRip.registerBitmapSurfaceProvider' has a return value or out params!"};

TEST(RootProxy, SendsTheProviderAsItsStubsIdAndReadsTheManagerProxy) {
  auto client = ClientEnd(0);
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  auto provider = std::make_shared<RecordingProvider>();
  // Two replies with the same manager id, one for each call below.
  client->QueueReply(Int(5));
  client->QueueReply(Int(5));
  auto manager = root->registerBitmapSurfaceProvider(provider);
  auto again = root->registerBitmapSurfaceProvider(provider);

  // The client is the provider's home: it made one stub and sent its id twice.
  ASSERT_EQ(client->StubCount(), 1u);
  auto ids = std::make_shared<wirro::ByteStream>();
  // Encoding the provider again on the same connection yields the id it already has, so the test
  // need not assume which number was given out.
  brix::BitmapSurfaceProviderMarshaller::Encode(ids, provider, client);
  // Object 0, module 0, method 3, then the provider's id.
  const Bytes expected = Concat({Hex("00 00 00 00 00 03 00 00 00"), ids->Bytes()});
  ASSERT_EQ(client->Requests().size(), 2u);
  EXPECT_EQ(client->Requests()[0], expected);
  EXPECT_EQ(client->Requests()[1], expected);
  // 9 bytes of header and 4 of id: the stream is allocated at its exact size.
  EXPECT_EQ(client->AllocationSizes()[0], 13u);

  auto managerProxy = std::dynamic_pointer_cast<brix::BitmapSurfaceManagerProxy>(manager);
  ASSERT_NE(managerProxy, nullptr);
  EXPECT_EQ(managerProxy->GetObjectId(), 5);
  // The second reply's id finds the existing proxy, so both calls return one object.
  EXPECT_EQ(again, manager);
  // Both replies went back to the handler.
  EXPECT_EQ(client->FreedCount(), 2u);
}

// The request does leave, and only then is the answer found missing. The caller gets null and a
// report, not an exception, so it has to test the result.
TEST(RootProxy, LostConnectionIsReportedAndGivesNoManager) {
  Capture capture;
  auto client = ClientEnd();
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  client->QueueMissingReply();
  EXPECT_EQ(root->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>()), nullptr);
  EXPECT_EQ(client->Requests().size(), 1u);
  ExpectOnlyReport(capture, kConnectionLost);
}

TEST(RootProxy, ClosedConnectionIsReportedAndGivesNoManager) {
  Capture capture;
  auto client = ClientEnd();
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  // Closed before the call, so no reply is queued; the outcome is the same null and the same
  // report.
  client->Close();
  EXPECT_EQ(root->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>()), nullptr);
  ExpectOnlyReport(capture, kConnectionLost);
}

TEST(RootProxy, UnresolvableManagerIsReportedAsADecodingFailure) {
  Capture capture;
  auto client = ClientEnd();
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  // The root's own id, which the client holds as a root proxy.
  auto held =
      brix::DistributedRipMarshaller::Decode(std::make_shared<wirro::ByteStream>(Int(0)), client);
  // The reply names id 0 as the manager. The decoder finds a root proxy there, which is no
  // manager, so it reports and yields null instead of throwing.
  client->QueueReply(Int(0));
  EXPECT_EQ(root->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>()), nullptr);
  ExpectOnlyReport(capture, {"src\\BitmapSurfaceManagerMarshaller", 59,
                             "tarn::iface::brix::BitmapSurfaceManagerMarshaller::Decode",
                             "Failed to decode BitmapSurfaceManager"});
}

TEST(RootProxy, ShortReplyFailsAsAStreamFaultAndIsFreed) {
  auto client = ClientEnd();
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  // Two bytes where the manager's id needs four. Unlike a missing reply, a short one throws.
  client->QueueReply(Hex("05 00"));
  EXPECT_THROW(root->registerBitmapSurfaceProvider(std::make_shared<RecordingProvider>()),
               wirro::StreamError);
  // The reply goes back to the handler although decoding it threw.
  EXPECT_EQ(client->FreedCount(), 1u);
}

// Refused before anything is sent: nothing leaves, the stream goes back.
TEST(RootProxy, RefusesAnEmptyProviderBeforeSending) {
  Capture capture;
  auto client = ClientEnd();
  auto root = std::make_shared<brix::DistributedRipProxy>(0, client);
  EXPECT_THROW(root->registerBitmapSurfaceProvider(nullptr), std::invalid_argument);
  EXPECT_TRUE(client->Requests().empty());
  // The stream is allocated before the provider is encoded, so the refusal comes with one stream
  // in hand, and that stream must be returned.
  EXPECT_EQ(client->AllocatedCount(), 1u);
  EXPECT_EQ(client->FreedCount(), 1u);
  ExpectOnlyReport(capture, {"src\\BitmapSurfaceProviderMarshaller", 41,
                             "tarn::iface::brix::BitmapSurfaceProviderMarshaller::Encode",
                             "Cannot encode BitmapSurfaceProvider: empty reference"});
}

TEST(RootStub, PassesTheSameProviderProxyAndAnswersTheManagersId) {
  auto server = ServerEnd();
  auto rip = std::make_shared<RecordingRip>();
  auto stub = std::make_shared<brix::DistributedRipStub>(0, rip, server);
  // Module 0, method 3, and 7 as the id of the client's provider. Both calls send the same bytes.
  const Bytes request = Concat({Bytes{0}, Int(3), Int(7)});
  auto first = stub->Receive(server->Incoming(request), server);
  auto second = stub->Receive(server->Incoming(request), server);

  ASSERT_EQ(rip->providers.size(), 2u);
  // The same id on the same connection gives the same proxy, so an implementation can recognise a
  // provider by its pointer.
  EXPECT_EQ(rip->providers[0], rip->providers[1]);
  auto proxy = std::dynamic_pointer_cast<brix::BitmapSurfaceProviderProxy>(rip->providers[0]);
  ASSERT_NE(proxy, nullptr);
  EXPECT_EQ(proxy->GetObjectId(), 7);
  // The proxy is tied to the connection the request came in on, so calls to the provider travel
  // back to that client.
  EXPECT_EQ(proxy->GetConnectionHandler(), server);

  // The manager's stub, made on first sight, is the one id of both replies.
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // A reply has no header: it is just the manager's four-byte id.
  EXPECT_EQ(first->Size(), 4u);
  EXPECT_EQ(first->Bytes(), second->Bytes());
  // At the server, the id leads back to the implementation's own manager.
  EXPECT_EQ(brix::BitmapSurfaceManagerMarshaller::Decode(first, server), rip->manager);
  // Two requests freed; the replies are the caller's.
  EXPECT_EQ(server->FreedCount(), 2u);
}

TEST(RootStub, AnEmptyManagerIsRefusedAndTheReplyGoesBack) {
  Capture capture;
  auto server = ServerEnd();
  auto rip = std::make_shared<RecordingRip>();
  // The implementation will return null, which the encoder refuses: the wire has no form for an
  // empty reference here.
  rip->manager = nullptr;
  auto stub = std::make_shared<brix::DistributedRipStub>(0, rip, server);
  EXPECT_THROW(stub->Receive(server->Incoming(Concat({Bytes{0}, Int(3), Int(7)})), server),
               std::invalid_argument);
  // By the time encoding fails, both the request and a reply stream have been allocated. Equal
  // counts show that neither is left behind.
  EXPECT_EQ(server->AllocatedCount(), server->FreedCount());
  ExpectOnlyReport(capture, {"src\\BitmapSurfaceManagerMarshaller", 41,
                             "tarn::iface::brix::BitmapSurfaceManagerMarshaller::Encode",
                             "Cannot encode BitmapSurfaceManager: empty reference"});
}

TEST(RootStub, ExceptionOfTheImplementationPassesAfterTheRequestIsFreed) {
  struct Failing : RecordingRip {
    std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
        std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
      // Read from inside the call, to show that the request is already freed when the
      // implementation starts, and not just while the exception unwinds.
      freedBeforeCall = server->FreedCount();
      throw std::runtime_error("busy");
    }
    // A member, so that the override can reach the handler; the stub is built on the same one.
    std::shared_ptr<Handler> server = ServerEnd();
    std::size_t freedBeforeCall = 0;
  };
  auto rip = std::make_shared<Failing>();
  auto stub = std::make_shared<brix::DistributedRipStub>(0, rip, rip->server);
  EXPECT_THROW(
      stub->Receive(rip->server->Incoming(Concat({Bytes{0}, Int(3), Int(7)})), rip->server),
      std::runtime_error);
  // Starts at 0, so this also fails if the implementation was never called.
  EXPECT_EQ(rip->freedBeforeCall, 1u);
}

// The root stub is found through its object: the reply carries its id.
TEST(RootStub, AnswersTheConnectTimeQueryWithItsIdAndTheVersion) {
  auto server = ServerEnd();
  auto rip = std::make_shared<RecordingRip>();
  auto stub = std::make_shared<brix::DistributedRipStub>(0, rip, server);
  // Registers the stub under the address of its object. The query's answer looks up the id by that
  // address, so this must come before Receive.
  server->AddRootStub(rip.get(), stub);
  // Module 0 and method 0. With the four-byte object id 0 that precedes them on the wire, this is
  // the client's query of nine zero bytes.
  const auto reply = stub->Receive(server->Incoming(Hex("00  00 00 00 00")), server);
  ASSERT_NE(reply, nullptr);
  // The id 0, then the version as text: length 5 and the characters of "1.2.0".
  EXPECT_EQ(reply->Bytes(), Hex("00 00 00 00  05 00 00 00 31 2E 32 2E 30"));
  // 4 for the id, 4 for the length and 5 characters. The last allocation is the reply; the request
  // was allocated before it.
  EXPECT_EQ(server->AllocationSizes().back(), 13u);
  // The query's request is freed like any other, and the reply is left to the caller.
  EXPECT_EQ(server->FreedCount(), 1u);
}

}  // namespace
