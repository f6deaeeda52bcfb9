// SPDX-License-Identifier: Apache-2.0
// The members of the list codec, and a list's encoder through the cursor.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "brix/Marshallers.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"
#include "detail/BoundedFields.h"
#include "detail/Cursor.h"
#include "detail/FieldWalks.h"
#include "detail/ValueCodecs.h"

namespace tarn::iface::brix::detail {

// Asks for the implementation object of the record a few places after
// element `i`. The implementation objects of the records of a list lie
// wherever the heap put them, so a walk that reads them (sizing, encoding)
// would wait for each in turn; asking ahead lets those waits overlap.
inline constexpr std::size_t kAhead = 8;

template <class E>
[[gnu::always_inline]] inline void PrefetchAhead(const E* elements, std::size_t i,
                                                 std::size_t count) {
  if constexpr (Record<E>) {
    if (i + kAhead < count) __builtin_prefetch(RecordAccess::ImplAddress(elements[i + kAhead]));
  }
}

// An element of a list, written or sized field by field in place: every
// list of records is instantiated in its element record's source, where the
// element's fields are described.
template <class E>
[[gnu::always_inline]] inline std::int64_t ElementSize(const E& element) {
  if constexpr (Record<E>) {
    return ImplSize(RecordAccess::ImplOf(element));
  } else {
    return ValueSize(element);
  }
}

template <class E>
[[gnu::always_inline]] inline WriteCursor PutElement(WriteCursor out, const E& element,
                                                     const EncodeContext& context) {
  if constexpr (Record<E>) {
    return ImplEncodeTo(out, RecordAccess::ImplOf(element), context);
  } else {
    return PutValue(out, element, context);
  }
}

// The most bytes an element of a list of records takes on the wire where
// all the record's fields are bounded (BoundedFields.h), else 0.
template <class E>
constexpr std::size_t BoundedElementSize() {
  if constexpr (Record<E>) {
    return kBoundedImplSize<typename E::ImplType>;
  } else {
    return 0;
  }
}

// The fewest bytes an element of a list takes on the wire; a record's are
// the sum of its fields', so this is instantiated only where the record's
// fields are described, its own source (which instantiates its list codec).
template <class E>
constexpr std::size_t MinElementSize() {
  if constexpr (Record<E>) {
    return MinImplSize<typename E::ImplType>();
  } else {
    return MinFieldSize<E>();
  }
}

template <List L>
[[gnu::flatten]] std::int32_t ListMarshaller<L>::SizeOf(const L& value) {
  std::int64_t size = 4;
  const std::size_t count = value.size();
  using E = typename L::value_type;
  if constexpr (constexpr std::size_t kFixed = FixedSize<E>(); kFixed != 0) {
    // Elements of one size: no element is visited.
    return CheckedSize(size + static_cast<std::int64_t>(count) * static_cast<std::int64_t>(kFixed));
  }
  const auto* elements = value.data();
  std::size_t i = 0;
  if constexpr (Record<E>) {
    // Asking ahead, with no test of the end, but for the last few.
    for (; i + kAhead < count; ++i) {
      __builtin_prefetch(RecordAccess::ImplAddress(elements[i + kAhead]));
      size += ElementSize(elements[i]);
    }
  }
  for (; i < count; ++i) size += ElementSize(elements[i]);
  return CheckedSize(size);
}

template <List L>
void ListMarshaller<L>::Encode(const ByteStreamPtr& stream, const L& value,
                               const ConnectionHandlerPtr& handler) {
  EncodeValues(stream, handler, value);
}

template <List L>
[[gnu::always_inline]] inline WriteCursor ListEncodeTo(WriteCursor out, const L& value,
                                                       const EncodeContext& context) {
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("list too long for a message");
  }
  // Read once: the bytes written through the cursor may alias anything.
  const std::size_t count = value.size();
  const auto* elements = value.data();
  out = PutPrimitive(out, static_cast<std::int32_t>(count), context);
  using E = typename L::value_type;
  if constexpr (kSameInMemory<E>) {
    return PutBytes(out, elements, count * sizeof(E), context);
  }
  std::size_t i = 0;
  if constexpr (constexpr std::size_t kMost = BoundedElementSize<E>(); kMost != 0) {
    // Records of bounded fields are written in runs of as many as the room
    // holds in their largest form, with no test of room inside a run.
    for (;;) {
      const std::size_t run =
          std::min(count - i, static_cast<std::size_t>(out.end - out.at) / kMost);
      if (run == 0) break;
      for (const std::size_t stop = i + run; i < stop; ++i) {
        PrefetchAhead(elements, i, count);
        out.at = ImplPutBounded(out.at, RecordAccess::ImplOf(elements[i]));
      }
    }
  }
  for (; i < count; ++i) {
    PrefetchAhead(elements, i, count);
    out = PutElement(out, elements[i], context);
  }
  return out;
}

// The element at `i` to decode over: the list's own where it has one
// already, else a new one at its end.
template <class L>
[[gnu::always_inline]] inline auto& ElementToDecode(L& list, std::size_t i) {
  return i < list.size() ? list[i] : list.emplace_back();
}

template <List L>
L ListMarshaller<L>::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler) {
  L list;
  DecodeInto(stream, handler, list);
  return list;
}

template <List L>
void ListMarshaller<L>::DecodeInto(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler,
                                   L& list) {
  const std::int32_t count = Int32Marshaller::Decode(stream, handler);
  if (count <= 0) {
    list.clear();
    return;
  }
  using E = typename L::value_type;
  if constexpr (kSameInMemory<E>) {
    // Elements whose bytes are their memory, all present: one copy. A list
    // the message cannot hold is read element by element below, so that it
    // fails where the elements present run out.
    const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(E);
    if (bytes <= stream->Remaining()) {
      list.resize(static_cast<std::size_t>(count));
      std::memcpy(list.data(), stream->Read(bytes), bytes);
      return;
    }
  }
  // The elements beyond the new count go; those before it are decoded over.
  if (list.size() > static_cast<std::size_t>(count)) {
    list.erase(list.begin() + count, list.end());
  }
  // Room for the elements at once, but never for more than the rest of the
  // message can hold: a hostile count costs at most a small multiple of the
  // message's own size.
  constexpr std::size_t kMinSize = MinElementSize<E>();
  static_assert(kMinSize > 0);
  list.reserve(std::min(static_cast<std::size_t>(count), stream->Remaining() / kMinSize));
  std::int32_t i = 0;
  if constexpr (constexpr std::size_t kMost = BoundedElementSize<E>(); kMost != 0) {
    // Records of bounded fields are read in place, in runs of as many as
    // the rest of the message holds in their largest form, with one read of
    // the stream per run; the last few, near the end, field by field below.
    kelpa::wirro::ByteStream& bytes = *stream;
    for (;;) {
      const std::size_t run =
          std::min(static_cast<std::size_t>(count - i), bytes.Remaining() / kMost);
      if (run == 0) break;
      const std::uint8_t* const from = bytes.Data() + bytes.Position();
      const std::uint8_t* at = from;
      for (std::size_t k = 0; k < run; ++k) {
        auto& element = ElementToDecode(list, static_cast<std::size_t>(i) + k);
        at = ImplGetBounded(at, RecordAccess::ImplOf(element));
      }
      bytes.Read(static_cast<std::size_t>(at - from));
      i += static_cast<std::int32_t>(run);
    }
  }
  for (; i < count; ++i) {
    auto& element = ElementToDecode(list, static_cast<std::size_t>(i));
    if constexpr (Record<E>) {
      ImplDecode(stream, handler, RecordAccess::ImplOf(element));
    } else {
      detail::DecodeInto(stream, handler, element);
    }
  }
}

}  // namespace tarn::iface::brix::detail
