// SPDX-License-Identifier: Apache-2.0
// The fields whose wire size has a bound known at compile time: flags,
// 32-bit integers, doubles, own enumerations and optionals of these. A
// record made of such fields alone (a plot command, a colour, a point) is
// the bulk of a large message, and its fields are written and read here
// with one test of the room for the whole record instead of one per field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>

#include "brix/Enumerations.h"
#include "brix/Marshallers.h"
#include "detail/ValueCodecs.h"

namespace tarn::iface::brix::detail {

// The most bytes a value of T takes on the wire, or 0 where there is no
// bound known here (strings, lists, records, the sibling libraries' types).
template <class T>
constexpr std::size_t BoundedSize() {
  if constexpr (IsOptional<T>::value) {
    constexpr std::size_t inner = BoundedSize<typename T::value_type>();
    return inner == 0 ? 0 : 1 + inner;
  } else if constexpr (std::is_same_v<T, bool>) {
    return 1;
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>) {
    return sizeof(T);
  } else if constexpr (OwnEnum<T>) {
    return sizeof(std::int32_t);
  } else {
    return 0;
  }
}

// The values whose bytes on the wire are their bytes in memory, so that a
// run of them is copied at once.
template <class T>
inline constexpr bool kSameInMemory = std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>;

// A writer of the primitives' bytes (WriteWire, Marshallers.h) that tests
// no room: its caller has made sure of room for the value's BoundedSize.
struct UncheckedOut {
  std::uint8_t* at;

  template <class T>
  [[gnu::always_inline]] UncheckedOut Raw(T value) const {
    std::memcpy(at, &value, sizeof value);
    return {at + sizeof value};
  }
};

// Writes a bounded value at `at` and returns the end of its bytes. An
// absent optional writes its flag and, past it, bytes that the next value
// overwrites: within the room for the bound, and without a branch on the
// flag.
template <class T>
[[gnu::always_inline]] inline std::uint8_t* PutBounded(std::uint8_t* at, const T& value) {
  if constexpr (IsOptional<T>::value) {
    using V = typename T::value_type;
    const bool present = value.has_value();
    at = WriteWire(UncheckedOut{at}, present).at;
    std::uint8_t* const past = PutBounded(at, present ? *value : V{});
    return present ? past : at;
  } else {
    return WriteWire(UncheckedOut{at}, value).at;
  }
}

// Reads a bounded value from `at` into `out`, which holds its default, and
// returns the end of its bytes; its caller has made sure that as many bytes
// as the value's BoundedSize remain. Reads what DecodeInto reads.
template <class T>
[[gnu::always_inline]] inline const std::uint8_t* GetBounded(const std::uint8_t* at, T& out) {
  if constexpr (IsOptional<T>::value) {
    // Stored whole, as one plain copy, without a look at what it held: a
    // list decoded over has its old elements' objects wherever the heap put
    // them, and a branch on a flag read from one waits for it.
    static_assert(std::is_trivially_copyable_v<T>);
    if (*at++ == 0) {
      out = T{};
      return at;
    }
    typename T::value_type value{};
    at = GetBounded(at, value);
    out = T{value};
    return at;
  } else if constexpr (std::is_same_v<T, bool>) {
    out = *at != 0;
    return at + 1;
  } else if constexpr (OwnEnum<T>) {
    std::int32_t number;
    std::memcpy(&number, at, sizeof number);
    out = static_cast<T>(number);
    return at + sizeof number;
  } else {
    static_assert(kSameInMemory<T>);
    std::memcpy(&out, at, sizeof out);
    return at + sizeof out;
  }
}

}  // namespace tarn::iface::brix::detail
