// SPDX-License-Identifier: Apache-2.0
// What public headers need to describe the library's own enumerations: one
// table of names per enumeration, read by one generic codec and one generic
// set of text conversions.
#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <iosfwd>
#include <string_view>
#include <type_traits>

#include "brix/Marshallers.h"

namespace tarn::iface::brix::detail {

// Specialised once per own enumeration, beside its definition:
//   kNames        value names, indexed by number from 0;
//   kUnknown      the text of a number that names no value;
//   kNotAFormat   the printf format of FromString's failure report;
//   kFromStringLine  the source line that report carries.
template <class E>
struct EnumTraits;

template <class E>
concept OwnEnum = std::is_enum_v<E> && requires {
  EnumTraits<E>::kNames;
};

// The name of `value`, or the enumeration's text for an unlisted number.
template <OwnEnum E>
constexpr std::string_view EnumName(E value) {
  const auto number = static_cast<std::int64_t>(value);
  const auto& names = EnumTraits<E>::kNames;
  if (number >= 0 && number < static_cast<std::int64_t>(names.size())) return names[number];
  return EnumTraits<E>::kUnknown;
}

// The bytes of an own enumeration: its number as a 32-bit integer.
template <class Out, OwnEnum E>
[[gnu::always_inline]] inline Out WriteWire(Out out, E value) {
  return WriteWire(out, static_cast<std::int32_t>(value));
}

// The codec of every own enumeration.
// Threads: holds no state; any thread, with a stream of its own.
template <OwnEnum E>
class EnumMarshaller {
 public:
  static std::int32_t SizeOf(E) { return 4; }
  static void Encode(const ByteStreamPtr& stream, E value, const ConnectionHandlerPtr&) {
    WriteToStream(stream, value);
  }
  static E Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr&) {
    return static_cast<E>(ReadRaw<std::int32_t>(stream));
  }
};

}  // namespace tarn::iface::brix::detail
