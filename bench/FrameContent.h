// SPDX-License-Identifier: Apache-2.0
// The realistic frame of the handleFrame call: full frame settings and (by
// default) 100 placed objects, each with a PDF page (colour maps, spot map
// and table), an information bar, a path of 50 plot commands with both
// colours, and a text. Built from the test fixtures, which need no test
// framework.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "brix/FrameParams.h"
#include "brix/PlacedObject.h"
#include "fixtures.h"
#include "wirro/ByteStream.h"

namespace brix_bench {

namespace brix = tarn::iface::brix;
using tarn::kelpa::wirro::ByteStream;

constexpr int kFrameObjects = 100;
constexpr int kPathSteps = 50;

struct FrameContent {
  explicit FrameContent(int placedObjects = kFrameObjects)
      : params(brix::testing::FullFrameParams()),
        objects(brix::testing::RichPlacedObjectList(placedObjects, kPathSteps)) {}

  // The bytes of the two arguments, as handleFrame writes them after the
  // frame id.
  std::int32_t SizeOf() const {
    return brix::FrameParamsMarshaller::SizeOf(params) +
           brix::PlacedObjectListMarshaller::SizeOf(objects);
  }
  // As a proxy does it: sizes the message, allocates the stream once at that
  // size and encodes.
  std::shared_ptr<ByteStream> Encode() const {
    auto stream = std::make_shared<ByteStream>(static_cast<std::size_t>(SizeOf()));
    brix::FrameParamsMarshaller::Encode(stream, params, nullptr);
    brix::PlacedObjectListMarshaller::Encode(stream, objects, nullptr);
    return stream;
  }
  std::vector<std::uint8_t> Encoded() const { return Encode()->Bytes(); }

  brix::FrameParams params;
  brix::PlacedObjectList objects;
};

}  // namespace brix_bench
