// SPDX-License-Identifier: Apache-2.0
// The write cursor of the record and list codecs, and the list of values
// that are written through it out of line.
//
// Where a stream codec calls the stream once per field, loading and storing
// the stream's size each time, the record and list codecs write through a
// window onto the stream's free room: two pointers, passed and returned by
// value, that stay in registers through a whole message. Nothing of this is
// offered to users of the library; the public codecs open and close the
// window inside their Encode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "brix/Marshallers.h"

namespace tarn::iface::brix::detail {

// Where the next byte goes (`at`), and how far there is room (`end`).
struct WriteCursor {
  std::uint8_t* at;
  std::uint8_t* end;
};

// What a cursor needs besides itself: the stream, to grow it or to hand it
// to a codec that writes through the stream, and the connection handler
// every codec receives.
struct EncodeContext {
  const ByteStreamPtr& stream;
  const ConnectionHandlerPtr& handler;
};

// The room left in `stream` as a cursor.
inline WriteCursor OpenWindow(kelpa::wirro::ByteStream& stream) {
  std::uint8_t* at = stream.WritePosition();
  return {at, at + (stream.Capacity() - stream.Size())};
}

// Makes everything written through `out` part of the stream.
inline void CloseWindow(WriteCursor out, kelpa::wirro::ByteStream& stream) {
  stream.Commit(static_cast<std::size_t>(out.at - stream.WritePosition()));
}

// The stream grows, keeping what `out` has written: the rare path, out of
// the way of the one that fits.
[[gnu::noinline, gnu::cold]] inline WriteCursor Widen(WriteCursor out, std::size_t count,
                                                      const EncodeContext& context) {
  CloseWindow(out, *context.stream);
  context.stream->Reserve(count);
  return OpenWindow(*context.stream);
}

[[gnu::always_inline]] inline WriteCursor PutBytes(WriteCursor out, const void* data,
                                                   std::size_t count,
                                                   const EncodeContext& context) {
  if (count > static_cast<std::size_t>(out.end - out.at)) out = Widen(out, count, context);
  if (count != 0) std::memcpy(out.at, data, count);
  out.at += count;
  return out;
}

template <class T>
[[gnu::always_inline]] inline WriteCursor PutRaw(WriteCursor out, T value,
                                                 const EncodeContext& context) {
  return PutBytes(out, &value, sizeof value, context);
}

// The cursor as a writer of the primitives' bytes (WriteWire, Marshallers.h).
struct CursorOut {
  WriteCursor cursor;
  const EncodeContext* context;

  template <class T>
  [[gnu::always_inline]] CursorOut Raw(T value) const {
    return {PutRaw(cursor, value, *context), context};
  }
  [[gnu::always_inline]] CursorOut Bytes(const void* data, std::size_t count) const {
    return {PutBytes(cursor, data, count, *context), context};
  }
};

template <class T>
[[gnu::always_inline]] inline WriteCursor PutPrimitive(WriteCursor out, const T& value,
                                                       const EncodeContext& context) {
  return WriteWire(CursorOut{out, &context}, value).cursor;
}

// The encoder of a record or list through the cursor. It is compiled once,
// in the source that describes the record's fields (BRIX_DEFINE_RECORD,
// BRIX_DEFINE_LIST), and called from every other source, where the fields
// are not known: every record and list is declared below, so a source that
// names one that is missing fails to compile instead of compiling a second
// encoder.
template <class V>
struct CursorEncoder {
  static WriteCursor EncodeTo(WriteCursor out, const V& value, const EncodeContext& context);
};

}  // namespace tarn::iface::brix::detail

// The records of the interface, and the element records of the lists of
// records.
// clang-format off
#define BRIX_FOR_EACH_RECORD(X) \
  X(Box) \
  X(Cmyk) \
  X(ColorMapEntry) \
  X(CompressParams) \
  X(FattenParams) \
  X(FrameColorParams) \
  X(FrameParams) \
  X(GlobalBandParams) \
  X(GlobalParams) \
  X(InfoBarParams) \
  X(InputColorParams) \
  X(JobParams) \
  X(Limits) \
  X(OverprintParams) \
  X(PageColorParams) \
  X(PageRenderParams) \
  X(PairXY) \
  X(PathParams) \
  X(PdfPageParams) \
  X(PlacedObject) \
  X(PlotCommand) \
  X(RenderParams) \
  X(Rgb) \
  X(SpotMapEntry) \
  X(SpotTableEntry) \
  X(TagParams) \
  X(TraceParams) \
  X(Transformation) \
  X(TrapRegion) \
  X(TrappingParams)
#define BRIX_FOR_EACH_RECORD_LIST(X) \
  X(ColorMapEntry) \
  X(SpotMapEntry) \
  X(SpotTableEntry) \
  X(PlotCommand) \
  X(PlacedObject)
// clang-format on
// The named lists of Lists.h.
#define BRIX_FOR_EACH_NAMED_LIST(X) X(TintCurve) X(FontPathList) X(InfoBarFields)

namespace tarn::iface::brix {
#define BRIX_CURSOR_DECLARE_CLASS(Name) class Name;
BRIX_FOR_EACH_RECORD(BRIX_CURSOR_DECLARE_CLASS)
BRIX_FOR_EACH_NAMED_LIST(BRIX_CURSOR_DECLARE_CLASS)
#undef BRIX_CURSOR_DECLARE_CLASS
}  // namespace tarn::iface::brix

namespace tarn::iface::brix::detail {

// The wire size of every value of a record whose fields all have one size
// whatever their values (numbers, flags, own enumerations, and records of
// these), else 0. Stated here, where every source sees it, so that a record
// holding one sizes it without a visit to its implementation object; the
// record's own source checks the number against its fields (RecordCodec.h).
template <class R>
inline constexpr std::size_t kFixedWireSize = 0;
// clang-format off
template <> inline constexpr std::size_t kFixedWireSize<PairXY> = 16;
template <> inline constexpr std::size_t kFixedWireSize<Rgb> = 24;
template <> inline constexpr std::size_t kFixedWireSize<Cmyk> = 32;
template <> inline constexpr std::size_t kFixedWireSize<Transformation> = 48;
template <> inline constexpr std::size_t kFixedWireSize<Box> = 32;
template <> inline constexpr std::size_t kFixedWireSize<TraceParams> = 72;
template <> inline constexpr std::size_t kFixedWireSize<Limits> = 8;
template <> inline constexpr std::size_t kFixedWireSize<TagParams> = 20;
template <> inline constexpr std::size_t kFixedWireSize<FattenParams> = 25;
template <> inline constexpr std::size_t kFixedWireSize<OverprintParams> = 7;
template <> inline constexpr std::size_t kFixedWireSize<JobParams> = 39;
template <> inline constexpr std::size_t kFixedWireSize<GlobalBandParams> = 29;
template <> inline constexpr std::size_t kFixedWireSize<TrappingParams> = 79;
template <> inline constexpr std::size_t kFixedWireSize<TrapRegion> = 112;
template <> inline constexpr std::size_t kFixedWireSize<PageRenderParams> = 120;
// clang-format on

#define BRIX_CURSOR_EXTERN(Name) extern template struct CursorEncoder<::tarn::iface::brix::Name>;
#define BRIX_CURSOR_EXTERN_LIST(Element) \
  extern template struct CursorEncoder<std::vector<::tarn::iface::brix::Element>>;
BRIX_FOR_EACH_RECORD(BRIX_CURSOR_EXTERN)
BRIX_FOR_EACH_NAMED_LIST(BRIX_CURSOR_EXTERN)
BRIX_FOR_EACH_RECORD_LIST(BRIX_CURSOR_EXTERN_LIST)
#undef BRIX_CURSOR_EXTERN
#undef BRIX_CURSOR_EXTERN_LIST
}  // namespace tarn::iface::brix::detail
