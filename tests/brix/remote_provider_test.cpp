// The provider interface on the wire: the exact request of each operation as
// the server's proxy sends it (header, then each argument with its own
// codec), and the client's stub taking that very request apart into a call
// with equal values.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "brix/IBitmapSurfaceProvider.h"
#include "remote_support.h"

namespace brix = tarn::iface::brix;
namespace fixtures = tarn::iface::brix::testing;
using namespace remote_test;

namespace {

// Keeps every call's name and the values of the last one.
class RecordingProvider : public brix::IBitmapSurfaceProvider {
 public:
  void handleGlobalParams(const brix::GlobalParams& value) override {
    calls.push_back("handleGlobalParams");
    globalParams = value;
  }
  void handleJobParams(std::int32_t id, const brix::JobParams& value) override {
    calls.push_back("handleJobParams");
    number = id;
    jobParams = value;
  }
  void handleFrame(std::int32_t id, const brix::FrameParams& value,
                   const brix::PlacedObjectList& objects) override {
    calls.push_back("handleFrame");
    number = id;
    frameParams = value;
    placedObjects = objects;
  }
  void handleSignal() override { calls.push_back("handleSignal"); }
  void handleNumbersAndText(std::int32_t value1, std::int32_t value2,
                            const std::string& value) override {
    calls.push_back("handleNumbersAndText");
    number = value1;
    secondNumber = value2;
    text = value;
  }
  void handleNumber(std::int32_t value) override {
    calls.push_back("handleNumber");
    number = value;
  }

  std::vector<std::string> calls;
  brix::GlobalParams globalParams;
  brix::JobParams jobParams;
  brix::FrameParams frameParams;
  brix::PlacedObjectList placedObjects;
  std::int32_t number = 0;
  std::int32_t secondNumber = 0;
  std::string text;
};

struct ProviderCall {
  const char* label;
  const char* operation;
  std::function<void(brix::IBitmapSurfaceProvider&)> call;
  std::int32_t methodId;
  Bytes arguments;
  // Checks what the provider received.
  std::function<void(const RecordingProvider&)> expectReceived;
};

template <class Codec, class V>
Bytes Wire(const V& value) {
  return fixtures::Encoded<Codec>(value);
}

constexpr std::int32_t kObject = 2;

const std::vector<ProviderCall>& ProviderCalls() {
  static const std::vector<ProviderCall> calls = {
      {"handleGlobalParams", "handleGlobalParams",
       [](auto& p) { p.handleGlobalParams(fixtures::FullGlobalParams()); }, 13,
       Wire<brix::GlobalParamsMarshaller>(fixtures::FullGlobalParams()),
       [](const RecordingProvider& p) { EXPECT_EQ(p.globalParams, fixtures::FullGlobalParams()); }},
      {"handleJobParams", "handleJobParams",
       [](auto& p) { p.handleJobParams(-7, fixtures::FullJobParams()); }, 14,
       Concat({Int(-7), Wire<brix::JobParamsMarshaller>(fixtures::FullJobParams())}),
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.number, -7);
         EXPECT_EQ(p.jobParams, fixtures::FullJobParams());
       }},
      {"handleFrame with placed objects", "handleFrame",
       [](auto& p) {
         p.handleFrame(3, fixtures::FullFrameParams(), fixtures::RichPlacedObjectList(3));
       },
       15,
       Concat({Int(3), Wire<brix::FrameParamsMarshaller>(fixtures::FullFrameParams()),
               Wire<brix::PlacedObjectListMarshaller>(fixtures::RichPlacedObjectList(3))}),
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.number, 3);
         EXPECT_EQ(p.frameParams, fixtures::FullFrameParams());
         EXPECT_EQ(p.placedObjects, fixtures::RichPlacedObjectList(3));
       }},
      {"handleFrame without placed objects", "handleFrame",
       [](auto& p) { p.handleFrame(4, brix::FrameParams(), {}); }, 15,
       Concat({Int(4), Wire<brix::FrameParamsMarshaller>(brix::FrameParams()), Hex("00 00 00 00")}),
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.number, 4);
         EXPECT_EQ(p.frameParams, brix::FrameParams());
         EXPECT_TRUE(p.placedObjects.empty());
       }},
      {"handleSignal",
       "handleSignal",
       [](auto& p) { p.handleSignal(); },
       16,
       {},
       [](const RecordingProvider&) {}},
      {"handleNumbersAndText", "handleNumbersAndText",
       [](auto& p) { p.handleNumbersAndText(1, 2, "ab"); }, 17,
       Hex("01 00 00 00  02 00 00 00  02 00 00 00 61 62"),
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.number, 1);
         EXPECT_EQ(p.secondNumber, 2);
         EXPECT_EQ(p.text, "ab");
       }},
      {"handleNumber", "handleNumber", [](auto& p) { p.handleNumber(5); }, 18, Hex("05 00 00 00"),
       [](const RecordingProvider& p) { EXPECT_EQ(p.number, 5); }},
  };
  return calls;
}

TEST(ProviderProxy, SendsEachOperationAsOneExactlySizedRequest) {
  for (const auto& c : ProviderCalls()) {
    SCOPED_TRACE(c.label);
    auto server = ServerEnd(0);
    auto proxy = std::make_shared<brix::BitmapSurfaceProviderProxy>(kObject, server);
    c.call(*proxy);
    const Bytes expected = Concat({Header(kObject, 0, c.methodId), c.arguments});
    ASSERT_EQ(server->Requests().size(), 1u);
    EXPECT_EQ(server->Requests()[0], expected);
    EXPECT_EQ(server->AllocationSizes(), std::vector<std::size_t>{expected.size()});
    EXPECT_EQ(server->FreedCount(), 1u);
  }
}

TEST(ProviderProxy, DesignExamples) {
  auto server = ServerEnd(0);
  auto proxy = std::make_shared<brix::BitmapSurfaceProviderProxy>(2, server);
  proxy->handleSignal();
  proxy->handleNumber(5);
  proxy->handleNumbersAndText(1, 2, "ab");
  EXPECT_EQ(server->Requests()[0], Hex("02 00 00 00 00 10 00 00 00"));
  EXPECT_EQ(server->Requests()[1], Hex("02 00 00 00 00 12 00 00 00 05 00 00 00"));
  EXPECT_EQ(server->Requests()[2].size(), 23u);
}

TEST(ProviderStub, TakesEachRequestApartIntoACallWithEqualValues) {
  for (const auto& c : ProviderCalls()) {
    SCOPED_TRACE(c.label);
    auto client = ClientEnd(0);
    auto provider = std::make_shared<RecordingProvider>();
    auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
    const auto reply =
        stub->Receive(client->Incoming(Concat({Bytes{0}, Int(c.methodId), c.arguments})), client);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->Size(), 0u);
    EXPECT_EQ(provider->calls, std::vector<std::string>{c.operation});
    c.expectReceived(*provider);
    EXPECT_EQ(client->FreedCount(), 1u);
  }
}

TEST(ProviderStub, EveryTruncationOfAFrameFailsAsAStreamFaultWithoutCalling) {
  const Bytes full = Concat(
      {Bytes{0}, Int(15), Int(3), Wire<brix::FrameParamsMarshaller>(fixtures::FullFrameParams()),
       Wire<brix::PlacedObjectListMarshaller>(fixtures::RichPlacedObjectList(2, 3))});
  auto provider = std::make_shared<RecordingProvider>();
  for (std::size_t size = 5; size < full.size(); ++size) {
    auto client = ClientEnd(0);
    auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
    EXPECT_THROW(stub->Receive(client->Incoming(Bytes(full.begin(), full.begin() + size)), client),
                 wirro::StreamError)
        << "size " << size;
  }
  EXPECT_TRUE(provider->calls.empty());
}

}  // namespace
