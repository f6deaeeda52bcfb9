// Record and list codecs write in place, through a position of their own,
// and hand the stream to the sibling libraries' codecs in between; the
// stream may have to grow at any byte. Whatever room a stream starts with,
// and whatever it holds before, the encoding must be the same.
#include <gtest/gtest.h>

#include <memory>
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

TEST(EncodeInPlace, SameBytesWhereverTheStreamGrows) {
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

}  // namespace
