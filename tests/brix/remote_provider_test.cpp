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

// One row serves both directions: the proxy must send `arguments` after the header, and the stub,
// given the same bytes, must make the call logged as `received`. Records do not appear in that
// text, so `expectRecords` compares them by value.
struct ProviderCall {
  const char* label;
  std::function<void(brix::IBitmapSurfaceProvider&)> call;
  std::int32_t methodId;
  Bytes arguments;
  std::string received;
  // Checks the records the provider received, where the call has any.
  std::function<void(const RecordingProvider&)> expectRecords = [](const RecordingProvider&) {};
};

// Encodes one value with its own codec. The expected bytes of a record come from that codec, so
// the rows below pin what surrounds it: the order of the arguments, with nothing between them.
template <class Codec, class V>
Bytes Wire(const V& value) {
  return fixtures::Encoded<Codec>(value);
}

constexpr std::int32_t kObject = 2;

// The fixtures are built anew for the call, the expected bytes and the comparison, so they must
// return equal values every time.
const std::vector<ProviderCall>& ProviderCalls() {
  static const std::vector<ProviderCall> calls = {
      {"handleGlobalParams", [](auto& p) { p.handleGlobalParams(fixtures::FullGlobalParams()); },
       13, Wire<brix::GlobalParamsMarshaller>(fixtures::FullGlobalParams()), "handleGlobalParams()",
       [](const RecordingProvider& p) {
         // Comparing with a vector of one element also checks that the record arrived exactly
         // once.
         EXPECT_EQ(p.globalParams, std::vector{fixtures::FullGlobalParams()});
       }},
      {"handleJobParams", [](auto& p) { p.handleJobParams(-7, fixtures::FullJobParams()); }, 14,
       Concat({Int(-7), Wire<brix::JobParamsMarshaller>(fixtures::FullJobParams())}),
       "handleJobParams(-7)",
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.jobParams, std::vector{fixtures::FullJobParams()});
       }},
      {"handleFrame with placed objects",
       [](auto& p) {
         // The frame number, the record and the list travel in the order of the parameters, and
         // the list is last.
         p.handleFrame(3, fixtures::FullFrameParams(), fixtures::RichPlacedObjectList(3));
       },
       15,
       Concat({Int(3), Wire<brix::FrameParamsMarshaller>(fixtures::FullFrameParams()),
               Wire<brix::PlacedObjectListMarshaller>(fixtures::RichPlacedObjectList(3))}),
       "handleFrame(3)",
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.frameParams, std::vector{fixtures::FullFrameParams()});
         EXPECT_EQ(p.placedObjects,
                   std::vector<brix::PlacedObjectList>{fixtures::RichPlacedObjectList(3)});
       }},
      {"handleFrame without placed objects",
       [](auto& p) { p.handleFrame(4, brix::FrameParams(), {}); }, 15,
       Concat({Int(4), Wire<brix::FrameParamsMarshaller>(brix::FrameParams()), Hex("00 00 00 00")}),
       "handleFrame(4)",
       [](const RecordingProvider& p) {
         EXPECT_EQ(p.frameParams, std::vector{brix::FrameParams()});
         // An empty list is sent as a zero count of four bytes and still arrives as an argument,
         // so the provider holds one empty list and not an empty record of calls.
         EXPECT_EQ(p.placedObjects, std::vector<brix::PlacedObjectList>{brix::PlacedObjectList()});
       }},
      {"handleSignal", [](auto& p) { p.handleSignal(); }, 16, {}, "handleSignal()"},
      {"handleNumbersAndText", [](auto& p) { p.handleNumbersAndText(1, 2, "ab"); }, 17,
       Hex("01 00 00 00  02 00 00 00  02 00 00 00 61 62"), "handleNumbersAndText(1,2,ab)"},
      {"handleNumber", [](auto& p) { p.handleNumber(5); }, 18, Hex("05 00 00 00"),
       "handleNumber(5)"},
  };
  return calls;
}

// Here the proxy lives at the server's end, since the provider is the client's object. The request
// is checked before the proxy is destroyed, so that a RELEASE cannot be counted with it.
TEST(ProviderProxy, SendsEachOperationAsOneExactlySizedRequest) {
  for (const auto& c : ProviderCalls()) {
    SCOPED_TRACE(c.label);
    auto server = ServerEnd(0);
    auto proxy = std::make_shared<brix::BitmapSurfaceProviderProxy>(kObject, server);
    c.call(*proxy);
    ExpectOneExactRequest(*server, Concat({Header(kObject, 0, c.methodId), c.arguments}));
  }
}

TEST(ProviderProxy, DesignExamples) {
  auto server = ServerEnd(0);
  auto proxy = std::make_shared<brix::BitmapSurfaceProviderProxy>(2, server);
  proxy->handleSignal();
  proxy->handleNumber(5);
  proxy->handleNumbersAndText(1, 2, "ab");
  // Method ids are written in hex here: 16 is 10 and 18 is 12. A call without arguments is just
  // the nine header bytes.
  EXPECT_EQ(server->Requests()[0], Hex("02 00 00 00 00 10 00 00 00"));
  EXPECT_EQ(server->Requests()[1], Hex("02 00 00 00 00 12 00 00 00 05 00 00 00"));
  // 9 bytes of header, 4 for each of the two numbers, then 4 of length and 2 characters.
  EXPECT_EQ(server->Requests()[2].size(), 23u);
}

// The stub's input starts at the module id, because the object id has already been read when a
// stub is called.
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
    EXPECT_EQ(provider->calls, std::vector<std::string>{c.received});
    // Rows without records keep the default check, which does nothing, so this can be called for
    // each row.
    c.expectRecords(*provider);
    // Only the request was freed; the empty reply remains with the caller.
    EXPECT_EQ(client->FreedCount(), 1u);
  }
}

TEST(ProviderStub, EveryTruncationOfAFrameFailsAsAStreamFaultWithoutCalling) {
  // The record and the list have variable parts, so cutting at each byte also stops inside
  // lengths, counts and nested values.
  const Bytes full = Concat(
      {Bytes{0}, Int(15), Int(3), Wire<brix::FrameParamsMarshaller>(fixtures::FullFrameParams()),
       Wire<brix::PlacedObjectListMarshaller>(fixtures::RichPlacedObjectList(2, 3))});
  auto provider = std::make_shared<RecordingProvider>();
  // Starts at 5, behind the module id (1 byte) and the method id (4), so the stub always knows the
  // method and fails on its arguments.
  for (std::size_t size = 5; size < full.size(); ++size) {
    auto client = ClientEnd(0);
    auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
    // Each size gets a new connection and stub, so a failure cannot affect the next round.
    EXPECT_THROW(stub->Receive(client->Incoming(Bytes(full.begin(), full.begin() + size)), client),
                 wirro::StreamError)
        << "size " << size;
  }
  // The provider is shared by all rounds: a single call with a half-read frame would show here.
  EXPECT_TRUE(provider->calls.empty());
}

}  // namespace
