// SPDX-License-Identifier: Apache-2.0
// The provider interface on the wire: the exact request of each operation as
// the server's proxy sends it (header, then each argument with its own
// codec), and the client's stub taking that very request apart into a call
// with equal values, also when it decodes over the arguments of its last
// call.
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

// ---- decoding over the last call's arguments ---------------------------------

// A frame call's request, its object id read.
Bytes FrameRequest(std::int32_t frameId, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) {
  return Concat({Bytes{0}, Int(15), Int(frameId), Wire<brix::FrameParamsMarshaller>(params),
                 Wire<brix::PlacedObjectListMarshaller>(objects)});
}

// `n` full placed objects from `firstSeed` on, each unlike the others.
brix::PlacedObjectList PlacedObjects(int firstSeed, int n, int steps) {
  brix::PlacedObjectList list;
  for (int i = 0; i < n; ++i) list.push_back(fixtures::FullPlacedObject(firstSeed + i, steps));
  return list;
}

// Also keeps where the arguments it was given live.
struct AddressRecordingProvider : RecordingProvider {
  void handleFrame(std::int32_t id, const brix::FrameParams& params,
                   const brix::PlacedObjectList& objects) override {
    RecordingProvider::handleFrame(id, params, objects);
    paramsAt.push_back(&params);
    objectsAt.push_back(&objects);
  }
  std::vector<const void*> paramsAt;
  std::vector<const void*> objectsAt;
};

struct Frame {
  const char* label;
  brix::FrameParams params;
  brix::PlacedObjectList objects;
};

// Each frame differs from the one before in every field it has: full
// settings and defaults (every optional present, then absent) in turn, and
// lists that shrink, grow, empty and fill again, of elements with other
// texts, numbers and path lengths, one of them a default object.
std::vector<Frame> FramesInTurn() {
  brix::PlacedObjectList mixed = PlacedObjects(30, 2, 3);
  mixed.insert(mixed.begin(), brix::PlacedObject());
  return {
      {"full, three objects", fixtures::FullFrameParams(), PlacedObjects(1, 3, 50)},
      {"defaults, a default and two short objects", brix::FrameParams(), mixed},
      {"full, five long objects", fixtures::FullFrameParams(), PlacedObjects(60, 5, 80)},
      {"defaults, no objects", brix::FrameParams(), {}},
      {"full, one object", fixtures::FullFrameParams(), PlacedObjects(90, 1, 2)},
  };
}

// Every field of each frame arrives exactly, decoded over the frame before
// on this thread: the provider sees the same argument objects every time.
TEST(ProviderStub, DecodesEachFrameExactlyOverTheLastOnesArguments) {
  auto client = ClientEnd(0);
  auto provider = std::make_shared<AddressRecordingProvider>();
  auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
  const auto frames = FramesInTurn();
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(frames[i].label);
    const Bytes request =
        FrameRequest(static_cast<std::int32_t>(i), frames[i].params, frames[i].objects);
    ASSERT_NE(stub->Receive(client->Incoming(request), client), nullptr);
    // The values and, stronger, their bytes: a value left over from the
    // frame before would show in either.
    EXPECT_EQ(provider->frameParams.back(), frames[i].params);
    EXPECT_EQ(provider->placedObjects.back(), frames[i].objects);
    EXPECT_EQ(FrameRequest(static_cast<std::int32_t>(i), provider->frameParams.back(),
                           provider->placedObjects.back()),
              request);
    EXPECT_EQ(provider->paramsAt.back(), provider->paramsAt.front());
    EXPECT_EQ(provider->objectsAt.back(), provider->objectsAt.front());
  }
}

// The settings records likewise: full, then defaults (every optional
// absent again), then full.
TEST(ProviderStub, DecodesSettingsExactlyOverTheLastOnes) {
  auto client = ClientEnd(0);
  auto provider = std::make_shared<RecordingProvider>();
  auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
  const std::vector<brix::GlobalParams> globals = {
      fixtures::FullGlobalParams(), brix::GlobalParams(), fixtures::FullGlobalParams()};
  const std::vector<brix::JobParams> jobs = {fixtures::FullJobParams(), brix::JobParams(),
                                             fixtures::FullJobParams()};
  for (std::size_t i = 0; i < globals.size(); ++i) {
    SCOPED_TRACE(i);
    stub->Receive(client->Incoming(
                      Concat({Bytes{0}, Int(13), Wire<brix::GlobalParamsMarshaller>(globals[i])})),
                  client);
    stub->Receive(client->Incoming(Concat({Bytes{0}, Int(14), Int(static_cast<std::int32_t>(i)),
                                           Wire<brix::JobParamsMarshaller>(jobs[i])})),
                  client);
    ASSERT_EQ(provider->globalParams.size(), i + 1);
    EXPECT_EQ(provider->globalParams.back(), globals[i]);
    EXPECT_EQ(provider->jobParams.back(), jobs[i]);
  }
}

// A call too large to keep the arguments of decodes into arguments of its
// own: the next small call finds the storage of the one before.
TEST(ProviderStub, ALargeCallDecodesApartAndLeavesNothingKept) {
  struct TextAddresses : RecordingProvider {
    void handleNumbersAndText(std::int32_t, std::int32_t, const std::string& text) override {
      at.push_back(&text);
      sizes.push_back(text.size());
    }
    std::vector<const void*> at;
    std::vector<std::size_t> sizes;
  };
  auto client = ClientEnd(0);
  auto provider = std::make_shared<TextAddresses>();
  auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
  for (const std::size_t size : {std::size_t{2}, std::size_t{2} << 20, std::size_t{3}}) {
    stub->Receive(
        client->Incoming(Concat({Bytes{0}, Int(17), Int(1), Int(2), Text(std::string(size, 'x'))})),
        client);
  }
  ASSERT_EQ(provider->at.size(), 3u);
  EXPECT_NE(provider->at[1], provider->at[0]);
  EXPECT_EQ(provider->at[2], provider->at[0]);
  EXPECT_EQ(provider->sizes, (std::vector<std::size_t>{2, std::size_t{2} << 20, 3}));
}

// A frame cut anywhere fails, and the next whole frame still arrives
// exactly: nothing of the half-decoded one is left for it to meet.
TEST(ProviderStub, AFrameCutAnywhereLeavesNothingForTheNextOne) {
  const auto frames = FramesInTurn();
  const Bytes cut = FrameRequest(1, frames[0].params, PlacedObjects(1, 2, 3));
  const Frame& next = frames[1];
  auto provider = std::make_shared<RecordingProvider>();
  for (std::size_t size = 9; size < cut.size(); size += 7) {
    auto client = ClientEnd(0);
    auto stub = std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, client);
    EXPECT_THROW(stub->Receive(client->Incoming(Bytes(cut.begin(), cut.begin() + size)), client),
                 wirro::StreamError)
        << "size " << size;
    ASSERT_NE(stub->Receive(client->Incoming(FrameRequest(2, next.params, next.objects)), client),
              nullptr);
    EXPECT_EQ(provider->frameParams.back(), next.params) << "size " << size;
    EXPECT_EQ(provider->placedObjects.back(), next.objects) << "size " << size;
  }
}

// A frame served on this thread while the provider handles another (a call
// nested in it) gets arguments of its own: the outer call's stay as they
// were.
TEST(ProviderStub, AFrameNestedInAnotherDecodesApart) {
  struct Nesting : RecordingProvider {
    void handleFrame(std::int32_t id, const brix::FrameParams& params,
                     const brix::PlacedObjectList& objects) override {
      if (id == 1) {
        stub->Receive(client->Incoming(FrameRequest(2, inner.params, inner.objects)), client);
        outerAfterInner = params == outer.params && objects == outer.objects;
      }
      RecordingProvider::handleFrame(id, params, objects);
    }
    Frame outer = FramesInTurn()[0];
    Frame inner = FramesInTurn()[1];
    std::shared_ptr<Handler> client;
    std::shared_ptr<brix::BitmapSurfaceProviderStub> stub;
    bool outerAfterInner = false;
  };
  auto provider = std::make_shared<Nesting>();
  const Frame& outer = provider->outer;
  provider->client = ClientEnd(0);
  provider->stub =
      std::make_shared<brix::BitmapSurfaceProviderStub>(kObject, provider, provider->client);
  provider->stub->Receive(provider->client->Incoming(FrameRequest(1, outer.params, outer.objects)),
                          provider->client);
  EXPECT_TRUE(provider->outerAfterInner);
  ASSERT_EQ(provider->placedObjects.size(), 2u);
  EXPECT_EQ(provider->placedObjects[0], provider->inner.objects);
  EXPECT_EQ(provider->placedObjects[1], outer.objects);
  provider->stub.reset();  // the provider holds its stub, which holds it
}

}  // namespace
