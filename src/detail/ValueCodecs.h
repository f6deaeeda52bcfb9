// SPDX-License-Identifier: Apache-2.0
// The codec of each kind of field value, and the per-kind steps that size,
// encode (through the cursor) and decode one value: primitives, own and
// sibling enumerations, records, lists, optionals and the sibling
// libraries' types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "brix/Enumerations.h"
#include "brix/Marshallers.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"
#include "detail/Cursor.h"
#include "facet/facet.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix::detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// ---- the codec of each field type -------------------------------------------

template <class T, class = void>
struct CodecOf;
template <>
struct CodecOf<bool> {
  using type = BoolMarshaller;
};
template <>
struct CodecOf<std::int32_t> {
  using type = Int32Marshaller;
};
template <>
struct CodecOf<double> {
  using type = DoubleMarshaller;
};
template <>
struct CodecOf<std::string> {
  using type = StringMarshaller;
};
template <class E>
struct CodecOf<E, std::enable_if_t<OwnEnum<E>>> {
  using type = EnumMarshaller<E>;
};
template <class R>
struct CodecOf<R, std::enable_if_t<Record<R>>> {
  using type = RecordMarshaller<R>;
};
template <class L>
struct CodecOf<L, std::enable_if_t<List<L>>> {
  using type = ListMarshaller<L>;
};
template <>
struct CodecOf<plenum::RenderingIntent> {
  using type = plenum::RenderingIntentMarshaller;
};
template <>
struct CodecOf<plenum::OverruleEmbeddedProfileIntent> {
  using type = plenum::OverruleEmbeddedProfileIntentMarshaller;
};
template <>
struct CodecOf<plenum::BlackpointCompensation> {
  using type = plenum::BlackpointCompensationMarshaller;
};
template <>
struct CodecOf<plenum::ImageMoireReduction> {
  using type = plenum::ImageMoireReductionMarshaller;
};
template <>
struct CodecOf<facet::TextParams> {
  using type = facet::TextParamsMarshaller;
};

template <class T>
using Codec = typename CodecOf<T>::type;

// The values whose bytes WriteWire knows.
template <class T>
inline constexpr bool kPrimitive =
    std::is_same_v<T, bool> || std::is_same_v<T, std::int32_t> || std::is_same_v<T, double> ||
    std::is_same_v<T, std::string> || OwnEnum<T>;

// ---- sizing --------------------------------------------------------------------

// The wire size of every value of T where it is one whatever the value
// (flags, numbers, own enumerations, records of these: kFixedWireSize),
// else 0.
template <class T>
constexpr std::size_t FixedSize() {
  if constexpr (std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>) {
    return sizeof(T);
  } else if constexpr (OwnEnum<T>) {
    return sizeof(std::int32_t);
  } else if constexpr (Record<T>) {
    return kFixedWireSize<T>;
  } else {
    return 0;
  }
}

// A value of a fixed size is sized without reading it, a record of one
// without a visit to its implementation object, and an optional of one
// without a branch on its flag (which is seldom predictable).
template <class T>
[[gnu::always_inline]] inline std::int64_t ValueSize([[maybe_unused]] const T& value) {
  if constexpr (IsOptional<T>::value) {
    if constexpr (constexpr std::size_t kFixed = FixedSize<typename T::value_type>(); kFixed != 0) {
      return 1 + static_cast<std::int64_t>(value.has_value()) * static_cast<std::int64_t>(kFixed);
    } else {
      return 1 + (value.has_value() ? ValueSize(*value) : 0);
    }
  } else if constexpr (constexpr std::size_t kFixed = FixedSize<T>(); kFixed != 0) {
    return static_cast<std::int64_t>(kFixed);
  } else {
    return Codec<T>::SizeOf(value);
  }
}

// Sizes travel as 32-bit integers; a value too large for one cannot be sent.
inline std::int32_t CheckedSize(std::int64_t size) {
  if (size > std::numeric_limits<std::int32_t>::max()) {
    throw std::length_error("value too large for a message");
  }
  return static_cast<std::int32_t>(size);
}

// The fewest bytes a value of T takes on the wire. A record nested in
// another counts as 1: its fields are described in its own source.
template <class T>
constexpr std::size_t MinFieldSize() {
  if constexpr (IsOptional<T>::value || std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (std::is_same_v<T, std::string> || List<T>) {
    return 4;
  } else if constexpr (std::is_arithmetic_v<T> || std::is_enum_v<T>) {
    return sizeof(T);
  } else {
    return 1;
  }
}

// ---- encoding through the cursor -------------------------------------------------

// A value whose codec writes through the stream (the sibling libraries'
// types, interface references): the cursor hands its bytes over first.
template <class T>
WriteCursor PutThrough(WriteCursor out, const T& value, const EncodeContext& context) {
  CloseWindow(out, *context.stream);
  Codec<T>::Encode(context.stream, value, context.handler);
  return OpenWindow(*context.stream);
}

// Writes what Codec<T>::Encode writes: the primitives with the bytes their
// codecs write, records and lists by their encoders compiled where their
// fields are described, an optional as its presence flag and its value.
template <class T>
[[gnu::always_inline]] inline WriteCursor PutValue(WriteCursor out, const T& value,
                                                   const EncodeContext& context) {
  if constexpr (IsOptional<T>::value) {
    out = PutPrimitive(out, value.has_value(), context);
    return value.has_value() ? PutValue(out, *value, context) : out;
  } else if constexpr (kPrimitive<T>) {
    return PutPrimitive(out, value, context);
  } else if constexpr (Record<T> || List<T>) {
    return CursorEncoder<T>::EncodeTo(out, value, context);
  } else {
    return PutThrough(out, value, context);
  }
}

// Encodes `values` in order at the end of `stream`.
template <class... Values>
void EncodeValues(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler,
                  const Values&... values) {
  [[maybe_unused]] const EncodeContext context{stream, handler};
  WriteCursor out = OpenWindow(*stream);
  ((out = PutValue(out, values, context)), ...);
  CloseWindow(out, *stream);
}

// ---- decoding ------------------------------------------------------------------

// Decodes over whatever `out` holds (its default value, or an earlier
// decoded one): every part of it is written, an absent optional reset, and
// the storage of records, strings and lists is reused where it suffices. So
// a record nested in another is decoded in place, without a second
// implementation object, and a value decoded again over its last one
// allocates only where the new one outgrows it.
template <class T>
void DecodeInto(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler, T& out) {
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    if (ReadByte(stream) == 0) {
      out.reset();
    } else if constexpr (std::is_default_constructible_v<V>) {
      DecodeInto(stream, handler, out.has_value() ? *out : out.emplace());
    } else {
      out.emplace(Codec<V>::Decode(stream, handler));
    }
  } else if constexpr (Record<T>) {
    RecordMarshaller<T>::DecodeInto(stream, handler, out);
  } else if constexpr (List<T>) {
    ListMarshaller<T>::DecodeInto(stream, handler, out);
  } else if constexpr (std::is_same_v<T, std::string>) {
    DecodeStringInto(stream, out);
  } else {
    out = Codec<T>::Decode(stream, handler);
  }
}

}  // namespace tarn::iface::brix::detail
