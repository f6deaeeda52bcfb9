// SPDX-License-Identifier: Apache-2.0
// A stub decodes an operation's arguments over those of its last call on
// the same thread: a frame of the shape of the one before, whatever its
// values, costs the heap nothing on its way in.
//
// Allocations are counted by the counting allocation functions linked into
// this program.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "AllocationCounter.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "fixtures.h"
#include "idle_interfaces.h"
#include "wire_helpers.h"
#include "wirro/testing.h"

namespace {

namespace brix = tarn::iface::brix;
namespace fixtures = tarn::iface::brix::testing;
namespace wirro = tarn::kelpa::wirro;
using fixtures::Bytes;

Bytes Int(std::int32_t value) {
  const auto bits = static_cast<std::uint32_t>(value);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// `n` full placed objects from `firstSeed` on.
brix::PlacedObjectList PlacedObjects(int firstSeed, int n) {
  brix::PlacedObjectList list;
  for (int i = 0; i < n; ++i) list.push_back(fixtures::FullPlacedObject(firstSeed + i));
  return list;
}

class Served {
 public:
  Served()
      : handler_(std::make_shared<wirro::testing::RecordingConnectionHandler>(false)),
        stub_(std::make_shared<brix::BitmapSurfaceProviderStub>(
            2, std::make_shared<brix::testing::IdleProvider>(), handler_)) {}

  // The allocations the stub makes serving `afterObjectId`, the request
  // made before counting starts.
  std::uint64_t Allocations(const Bytes& afterObjectId) {
    auto request = handler_->Allocate(afterObjectId.size());
    request->Write(afterObjectId.data(), afterObjectId.size());
    const std::uint64_t before = allocation_counter::AllocationsOnThisThread();
    auto reply = stub_->Receive(std::move(request), handler_);
    const std::uint64_t made = allocation_counter::AllocationsOnThisThread() - before;
    handler_->Free(std::move(reply));
    return made;
  }

 private:
  std::shared_ptr<wirro::testing::RecordingConnectionHandler> handler_;
  std::shared_ptr<brix::BitmapSurfaceProviderStub> stub_;
};

Bytes Frame(std::int32_t id, const brix::PlacedObjectList& objects) {
  return fixtures::Concat(
      {Bytes{0}, Int(15), Int(id),
       fixtures::Encoded<brix::FrameParamsMarshaller>(fixtures::FullFrameParams()),
       fixtures::Encoded<brix::PlacedObjectListMarshaller>(objects)});
}

TEST(ReusedArguments, AFrameOverOneOfItsShapeAllocatesOnlyItsReply) {
  Served served;
  // What any call costs: its (empty) reply.
  const std::uint64_t signal = served.Allocations(fixtures::Concat({Bytes{0}, Int(16)}));
  // The first frame makes its records; the next, of other values whose
  // texts are no longer, makes nothing.
  EXPECT_GT(served.Allocations(Frame(1, PlacedObjects(900, 100))), 1000u);
  EXPECT_EQ(served.Allocations(Frame(2, PlacedObjects(100, 100))), signal);
  // Fewer objects: the rest go, and nothing is made.
  EXPECT_EQ(served.Allocations(Frame(3, PlacedObjects(500, 60))), signal);
}

}  // namespace
