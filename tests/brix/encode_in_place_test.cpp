// SPDX-License-Identifier: Apache-2.0
// Record and list codecs write in place, through a position of their own,
// and hand the stream to the sibling libraries' codecs in between; the
// stream may have to grow at any byte. Whatever room a stream starts with,
// and whatever it holds before, the encoding must be the same; and the
// decoding must read the same values whatever bytes follow them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fixtures.h"
#include "wirro/ByteStream.h"

namespace {

using namespace tarn::iface::brix;
using namespace tarn::iface::brix::testing;
using tarn::kelpa::wirro::ByteStream;

// The bytes `Codec` appends to a stream that starts with `capacity` bytes
// of room and already holds `prefix`.
template <class Codec, class V>
Bytes AppendedTo(const Bytes& prefix, std::size_t capacity, const V& value) {
  auto stream = std::make_shared<ByteStream>(capacity);
  stream->Write(prefix.data(), prefix.size());
  Codec::Encode(stream, value, nullptr);
  const Bytes all = stream->Bytes();
  EXPECT_EQ(Bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(prefix.size())), prefix);
  return Bytes(all.begin() + static_cast<std::ptrdiff_t>(prefix.size()), all.end());
}

// Every starting room from none to more than enough, so that the stream
// grows once at each byte of the value: inside strings, at presence bytes,
// and where a sibling library's codec (a text, a colour intent) writes.
template <class Codec, class V>
void ExpectSameAtEveryRoom(const V& value) {
  const Bytes reference = Encoded<Codec>(value);
  ASSERT_EQ(reference.size(), static_cast<std::size_t>(Codec::SizeOf(value)));
  const Bytes prefix{0xDE, 0xAD, 0xBE};
  for (std::size_t room = 0; room <= prefix.size() + reference.size() + 1; ++room) {
    SCOPED_TRACE("room " + std::to_string(room));
    ASSERT_EQ((AppendedTo<Codec>(prefix, room, value)), reference);
  }
}

// Plot commands with each coordinate present or absent: the presence bytes
// decide where each next value goes, and a record of fixed-size fields is
// written and read whole when there is room for its largest form.
PlotCommandList MixedPlotCommands() {
  PlotCommandList commands;
  for (int i = 0; i < 8; ++i) {
    PlotCommand command;
    command.setType(static_cast<PlotType>(i % 3));
    if (i % 2 == 0) command.setX(1.5 * i);
    if (i % 4 < 2) command.setY(-0.25 * i);
    commands.push_back(command);
  }
  return commands;
}

TEST(EncodeInPlace, SameBytesWhereverTheStreamGrows) {
  ExpectSameAtEveryRoom<PlotCommandListMarshaller>(MixedPlotCommands());
  ExpectSameAtEveryRoom<PlotCommandMarshaller>(PlotCommand());
  ExpectSameAtEveryRoom<PlacedObjectMarshaller>(FullPlacedObject(3, 4));
  ExpectSameAtEveryRoom<PlacedObjectListMarshaller>(RichPlacedObjectList(2, 2));
  ExpectSameAtEveryRoom<FrameParamsMarshaller>(FullFrameParams());
  ExpectSameAtEveryRoom<GlobalParamsMarshaller>(FullGlobalParams());
  ExpectSameAtEveryRoom<JobParamsMarshaller>(FullJobParams());
  ExpectSameAtEveryRoom<FontPathListMarshaller>(FontPathList{"", "a", "/usr/share/fonts"});
  ExpectSameAtEveryRoom<TintCurveMarshaller>(TintCurve{-1, 0, 7, 100});
}

TEST(EncodeInPlace, SuccessiveValuesFollowOneAnother) {
  // A stream allocated once at the sum of the sizes, as a call message is,
  // holds the values back to back and has not grown.
  const FrameParams params = FullFrameParams();
  const PlacedObjectList objects = RichPlacedObjectList(3, 5);
  const auto size = static_cast<std::size_t>(FrameParamsMarshaller::SizeOf(params) +
                                             PlacedObjectListMarshaller::SizeOf(objects));
  auto stream = std::make_shared<ByteStream>(size);
  FrameParamsMarshaller::Encode(stream, params, nullptr);
  PlacedObjectListMarshaller::Encode(stream, objects, nullptr);
  EXPECT_EQ(stream->Capacity(), size);
  EXPECT_EQ(stream->Bytes(), Concat({Encoded<FrameParamsMarshaller>(params),
                                     Encoded<PlacedObjectListMarshaller>(objects)}));
  EXPECT_EQ(FrameParamsMarshaller::Decode(stream, nullptr), params);
  EXPECT_EQ(PlacedObjectListMarshaller::Decode(stream, nullptr), objects);
  EXPECT_EQ(stream->Remaining(), 0u);
}

TEST(DecodeInPlace, SameValuesWhateverFollows) {
  // With bytes after the value each record is read whole; with none, the
  // last records are read field by field. Either way exactly the value's
  // bytes are consumed.
  const PlotCommandList commands = MixedPlotCommands();
  const Bytes bytes = Encoded<PlotCommandListMarshaller>(commands);
  const TintCurve curve{-1, 0, 7, 100};
  const Bytes curveBytes = Encoded<TintCurveMarshaller>(curve);
  for (const std::size_t after : {0, 1, 21, 64}) {
    SCOPED_TRACE("bytes after " + std::to_string(after));
    auto stream = std::make_shared<ByteStream>(Concat({bytes, Bytes(after, 0xFF)}));
    EXPECT_EQ(PlotCommandListMarshaller::Decode(stream, nullptr), commands);
    EXPECT_EQ(stream->Remaining(), after);
    auto curveStream = std::make_shared<ByteStream>(Concat({curveBytes, Bytes(after, 0xFF)}));
    EXPECT_EQ(TintCurveMarshaller::Decode(curveStream, nullptr), curve);
    EXPECT_EQ(curveStream->Remaining(), after);
  }
}

}  // namespace
