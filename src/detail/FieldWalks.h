// SPDX-License-Identifier: Apache-2.0
// The walks over a record's field description. Each record describes its
// fields once, as the constexpr tuple `kFields` of its implementation class;
// equality, order, text, size, encoding and decoding are walks over that
// tuple, each calling one per-kind step (ValueCodecs.h, ValueOrder.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "brix/detail/Record.h"
#include "detail/BoundedFields.h"
#include "detail/Cursor.h"
#include "detail/ValueCodecs.h"
#include "detail/ValueOrder.h"

namespace tarn::iface::brix::detail {

// One entry of a field description: the text key and the member.
template <class Impl, class T>
struct Field {
  const char* key;
  T Impl::*member;
};

template <class Impl, class T>
constexpr Field<Impl, T> field(const char* key, T Impl::*member) {
  return {key, member};
}

struct RecordAccess {
  // Through the record's own accessors, so that a moved-from record is
  // given a value of its own before a write.
  template <class R>
  static auto& ImplOf(R& record) {
    return record.impl();
  }
  template <class R>
  static const auto& ImplOf(const R& record) {
    return record.impl();
  }
  // A record this code has just default-constructed holds an implementation
  // object of its own: the decoders write into it without a test.
  template <class R>
  static auto& FreshImplOf(R& record) {
    return *record.impl_;
  }
  // For a moved-from record, the shared default of its class.
  template <class R>
  static const void* ImplAddress(const R& record) {
    return record.impl_.get();
  }
};

template <class Impl, class F>
[[gnu::always_inline]] inline void ForEachField(F&& visit) {
  std::apply([&](const auto&... fields) { (visit(fields), ...); }, Impl::kFields);
}

template <class Impl>
bool ImplEqual(const Impl& a, const Impl& b) {
  return std::apply(
      [&](const auto&... f) { return (ValueEqual(a.*(f.member), b.*(f.member)) && ...); },
      Impl::kFields);
}

template <class Impl>
bool ImplLess(const Impl& a, const Impl& b) {
  bool less = false;
  auto decides = [&](const auto& f) {
    if (ValueEqual(a.*(f.member), b.*(f.member))) return false;
    less = ValueLess(a.*(f.member), b.*(f.member));
    return true;
  };
  std::apply([&](const auto&... f) { (decides(f) || ...); }, Impl::kFields);
  return less;
}

template <class Impl>
std::string ImplText(const Impl& impl) {
  std::ostringstream out;
  // The text is fixed by the interface: no process-wide locale may group
  // digits or change the decimal point.
  out.imbue(std::locale::classic());
  out << Impl::kName;
  ForEachField<Impl>([&](const auto& f) {
    out << "; " << f.key << '=';
    PrintValue(out, impl.*(f.member));
  });
  return out.str();
}

// The walks that run per field of every message: a fold over the field
// indices, with no lambda in between that a compiler might leave out of
// line (and the cursor in memory with it).
template <class Impl>
inline constexpr std::size_t kFieldCount =
    std::tuple_size_v<std::remove_cvref_t<decltype(Impl::kFields)>>;

template <std::size_t I, class Impl>
[[gnu::always_inline]] inline auto& FieldAt(Impl& impl) {
  return impl.*(std::get<I>(std::remove_const_t<Impl>::kFields).member);
}

template <class Impl, std::size_t... I>
[[gnu::always_inline]] inline std::int64_t ImplSize(const Impl& impl, std::index_sequence<I...>) {
  return (std::int64_t{0} + ... + ValueSize(FieldAt<I>(impl)));
}

template <class Impl>
[[gnu::always_inline]] inline std::int64_t ImplSize(const Impl& impl) {
  return ImplSize(impl, std::make_index_sequence<kFieldCount<Impl>>{});
}

// The most bytes a record takes on the wire where every field is bounded
// (BoundedFields.h), else 0.
template <class F>
struct FieldValue;
template <class Impl, class T>
struct FieldValue<Field<Impl, T>> {
  using type = T;
};

template <class Impl, std::size_t I>
using FieldType = typename FieldValue<
    std::tuple_element_t<I, std::remove_cvref_t<decltype(Impl::kFields)>>>::type;

// The sum of Size::Of over a record's fields where every field has one
// (not 0), else 0.
template <class Impl, class Size, std::size_t... I>
constexpr std::size_t SumOfFields(std::index_sequence<I...>) {
  if constexpr (((Size::template Of<FieldType<Impl, I>>() != 0) && ...)) {
    return (std::size_t{0} + ... + Size::template Of<FieldType<Impl, I>>());
  } else {
    return 0;
  }
}

struct BoundedField {
  template <class T>
  static constexpr std::size_t Of() {
    return BoundedSize<T>();
  }
};

struct FixedField {
  template <class T>
  static constexpr std::size_t Of() {
    return FixedSize<T>();
  }
};

template <class Impl>
inline constexpr std::size_t kBoundedImplSize =
    SumOfFields<Impl, BoundedField>(std::make_index_sequence<kFieldCount<Impl>>{});

// The wire size of every value of a record where every field has a fixed
// one (FixedSize), else 0.
template <class Impl>
inline constexpr std::size_t kFixedImplSize =
    SumOfFields<Impl, FixedField>(std::make_index_sequence<kFieldCount<Impl>>{});

// Writes a bounded record with no test of room: there is room for
// kBoundedImplSize bytes at `at`.
template <class Impl, std::size_t... I>
[[gnu::always_inline]] inline std::uint8_t* ImplPutBounded(std::uint8_t* at, const Impl& impl,
                                                           std::index_sequence<I...>) {
  ((at = PutBounded(at, FieldAt<I>(impl))), ...);
  return at;
}

template <class Impl>
[[gnu::always_inline]] inline std::uint8_t* ImplPutBounded(std::uint8_t* at, const Impl& impl) {
  return ImplPutBounded(at, impl, std::make_index_sequence<kFieldCount<Impl>>{});
}

template <class Impl, std::size_t... I>
[[gnu::always_inline]] inline WriteCursor ImplEncodeTo(WriteCursor out, const Impl& impl,
                                                       const EncodeContext& context,
                                                       std::index_sequence<I...> fields) {
  if constexpr (kBoundedImplSize<Impl> != 0) {
    if (static_cast<std::size_t>(out.end - out.at) >= kBoundedImplSize<Impl>) [[likely]] {
      out.at = ImplPutBounded(out.at, impl, fields);
      return out;
    }
  }
  ((out = PutValue(out, FieldAt<I>(impl), context)), ...);
  return out;
}

template <class Impl>
[[gnu::always_inline]] inline WriteCursor ImplEncodeTo(WriteCursor out, const Impl& impl,
                                                       const EncodeContext& context) {
  return ImplEncodeTo(out, impl, context, std::make_index_sequence<kFieldCount<Impl>>{});
}

template <class Impl, std::size_t... I>
[[gnu::always_inline]] inline const std::uint8_t* ImplGetBounded(const std::uint8_t* at, Impl& impl,
                                                                 std::index_sequence<I...>) {
  ((at = GetBounded(at, FieldAt<I>(impl))), ...);
  return at;
}

template <class Impl>
[[gnu::always_inline]] inline const std::uint8_t* ImplGetBounded(const std::uint8_t* at,
                                                                 Impl& impl) {
  return ImplGetBounded(at, impl, std::make_index_sequence<kFieldCount<Impl>>{});
}

// A bounded record is read from the stream's bytes in place when they hold
// its largest form, and consumed with one read; near the end of the message
// it is read field by field, so that a short message still fails exactly
// where it runs out.
template <class Impl>
[[gnu::always_inline]] inline void ImplDecode(const ByteStreamPtr& stream,
                                              const ConnectionHandlerPtr& handler, Impl& impl) {
  if constexpr (kBoundedImplSize<Impl> != 0) {
    kelpa::wirro::ByteStream& bytes = *stream;
    if (bytes.Remaining() >= kBoundedImplSize<Impl>) [[likely]] {
      const std::uint8_t* const from = bytes.Data() + bytes.Position();
      const std::uint8_t* const to = ImplGetBounded(from, impl);
      bytes.Read(static_cast<std::size_t>(to - from));
      return;
    }
  }
  ForEachField<Impl>([&](const auto& f) { DecodeInto(stream, handler, impl.*(f.member)); });
}

template <class Impl, class T>
constexpr std::size_t MinFieldSize(const Field<Impl, T>&) {
  return MinFieldSize<T>();
}

// The fewest bytes a record takes on the wire: the sum of its fields'.
template <class Impl>
constexpr std::size_t MinImplSize() {
  return std::apply([](const auto&... f) { return (std::size_t{0} + ... + MinFieldSize(f)); },
                    Impl::kFields);
}

}  // namespace tarn::iface::brix::detail
