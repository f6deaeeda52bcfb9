// The generic record algorithms. Each record describes its fields once, as
// the constexpr tuple `kFields` of its implementation class; equality,
// ordering, text, size, encoding, decoding and cloning are walks over that
// tuple, each calling one small per-kind function.
//
// Include this only from sources: a record's source instantiates everything
// with BRIX_DEFINE_RECORD.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <locale>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "brix/Enumerations.h"
#include "brix/Lists.h"
#include "brix/Marshallers.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"
#include "detail/ImplBlockCache.h"
#include "facet/facet.h"
#include "plenum/plenum.h"
#include "vesk/vesk.h"

namespace tarn::iface::brix::detail {

// Base of every implementation class: its one virtual operation is the
// destructor.
struct ImplBase {
  ImplBase() = default;
  ImplBase(const ImplBase&) = default;
  ImplBase& operator=(const ImplBase&) = default;
  virtual ~ImplBase() = default;
};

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

// Where an optional getter reports an absent value.
struct Site {
  const char* file;
  int line;
  const char* function;
};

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

struct RecordAccess {
  template <class R>
  static auto& ImplOf(R& record) {
    return *record.impl_;
  }
  template <class R>
  static const auto& ImplOf(const R& record) {
    return *record.impl_;
  }
  // Null for a moved-from record.
  template <class R>
  static const void* ImplAddress(const R& record) {
    return record.impl_.get();
  }
};

// ---- per-kind operations ------------------------------------------------------

template <class T>
bool ValueEqual(const T& a, const T& b);
template <class T>
bool ValueLess(const T& a, const T& b);

template <class T>
bool ValueEqual(const T& a, const T& b) {
  if constexpr (IsOptional<T>::value) {
    if (a.has_value() != b.has_value()) return false;
    return !a.has_value() || ValueEqual(*a, *b);
  } else if constexpr (List<T>) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [](const auto& x, const auto& y) { return ValueEqual(x, y); });
  } else {
    return a == b;
  }
}

template <class T>
bool ValueLess(const T& a, const T& b) {
  if constexpr (IsOptional<T>::value) {
    if (!a.has_value() || !b.has_value()) return !a.has_value() && b.has_value();
    return ValueLess(*a, *b);
  } else if constexpr (List<T>) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](const auto& x, const auto& y) { return ValueLess(x, y); });
  } else {
    return a < b;
  }
}

// The field's text after its "key=": an absent optional prints 'none'.
template <class T>
void PrintValue(std::ostream& out, const T& value) {
  if constexpr (IsOptional<T>::value) {
    if (value.has_value()) {
      PrintValue(out, *value);
    } else {
      out << "'none'";
    }
  } else if constexpr (std::is_same_v<T, bool>) {
    out << (value ? '1' : '0');
  } else {
    out << value;
  }
}

template <class T>
[[gnu::always_inline]] inline std::int64_t ValueSize(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return 1 + (value.has_value() ? ValueSize(*value) : 0);
  } else {
    return Codec<T>::SizeOf(value);
  }
}

// ---- encoding through a cursor --------------------------------------------------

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

// A value whose codec writes through the stream (the sibling libraries'
// types, interface references): the cursor hands its bytes over first.
template <class T>
WriteCursor PutThrough(WriteCursor out, const T& value, const EncodeContext& context) {
  CloseWindow(out, *context.stream);
  Codec<T>::Encode(context.stream, value, context.handler);
  return OpenWindow(*context.stream);
}

// Writes what Codec<T>::Encode writes: the primitives as their codecs do
// (Marshallers.h), records and lists field by field through the cursor.
template <class T>
[[gnu::always_inline]] inline WriteCursor PutValue(WriteCursor out, const T& value,
                                                   const EncodeContext& context) {
  if constexpr (IsOptional<T>::value) {
    out = PutRaw<std::uint8_t>(out, value.has_value() ? 1 : 0, context);
    return value.has_value() ? PutValue(out, *value, context) : out;
  } else if constexpr (std::is_same_v<T, bool>) {
    return PutRaw<std::uint8_t>(out, value ? 1 : 0, context);
  } else if constexpr (std::is_same_v<T, std::int32_t> || std::is_same_v<T, double>) {
    return PutRaw(out, value, context);
  } else if constexpr (OwnEnum<T>) {
    return PutRaw(out, static_cast<std::int32_t>(value), context);
  } else if constexpr (std::is_same_v<T, std::string>) {
    out = PutRaw(out, StringWireLength(value), context);
    return PutBytes(out, value.data(), value.size(), context);
  } else if constexpr (Record<T>) {
    return RecordMarshaller<T>::EncodeTo(out, value, context);
  } else if constexpr (List<T>) {
    return ListMarshaller<T>::EncodeTo(out, value, context);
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

// Decodes into `out`, which holds its default value. Records are decoded in
// place, so a nested record costs no allocation beyond its own.
template <class T>
void DecodeInto(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler, T& out) {
  if constexpr (IsOptional<T>::value) {
    if (ReadByte(stream) != 0) {
      if constexpr (Record<typename T::value_type>) {
        RecordMarshaller<typename T::value_type>::DecodeInto(stream, handler, out.emplace());
      } else {
        out.emplace(Codec<typename T::value_type>::Decode(stream, handler));
      }
    }
  } else if constexpr (Record<T>) {
    RecordMarshaller<T>::DecodeInto(stream, handler, out);
  } else {
    out = Codec<T>::Decode(stream, handler);
  }
}

// ---- walks over a record's field description ----------------------------------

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

template <class Impl, std::size_t... I>
[[gnu::always_inline]] inline WriteCursor ImplEncodeTo(WriteCursor out, const Impl& impl,
                                                       const EncodeContext& context,
                                                       std::index_sequence<I...>) {
  ((out = PutValue(out, FieldAt<I>(impl), context)), ...);
  return out;
}

template <class Impl>
[[gnu::always_inline]] inline WriteCursor ImplEncodeTo(WriteCursor out, const Impl& impl,
                                                       const EncodeContext& context) {
  return ImplEncodeTo(out, impl, context, std::make_index_sequence<kFieldCount<Impl>>{});
}

template <class Impl>
void ImplDecode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler, Impl& impl) {
  ForEachField<Impl>([&](const auto& f) { DecodeInto(stream, handler, impl.*(f.member)); });
}

// Sizes travel as 32-bit integers; a value too large for one cannot be sent.
inline std::int32_t CheckedSize(std::int64_t size) {
  if (size > std::numeric_limits<std::int32_t>::max()) {
    throw std::length_error("value too large for a message");
  }
  return static_cast<std::int32_t>(size);
}

// ---- optional fields -----------------------------------------------------------

// The value of a present optional; for an absent one the fatal report of
// `site`, then BadCast.
template <class T>
const T& GetOptional(const std::optional<T>& field, const Site& site) {
  if (!field.has_value()) {
    vesk_sds_log(site.file, site.line, site.function, "BRIX",
                 vesk_sds_fatal(1, 11504, "Optional not assigned"));
    throw BadCast();
  }
  return *field;
}

template <class T>
T GetOptionalOr(const std::optional<T>& field, const T& fallback) {
  return field.has_value() ? *field : fallback;
}

// Stores a copy: by move assignment into a present value, by move
// construction into an absent one.
template <class T>
void SetOptional(std::optional<T>& field, const T& value) {
  T copy(value);
  if (field.has_value()) {
    *field = std::move(copy);
  } else {
    field.emplace(std::move(copy));
  }
}

// ---- the members of RecordBase and the codecs ---------------------------------

// A new implementation object with its control block in one block, as
// make_shared makes it, from the thread's cache of freed blocks where it is
// on (ImplBlockCache.h).
template <class Impl, class... Args>
std::shared_ptr<Impl> MakeImpl(Args&&... args) {
#if BRIX_IMPL_BLOCK_CACHE
  return std::allocate_shared<Impl>(ImplAllocator<Impl>(), std::forward<Args>(args)...);
#else
  return std::make_shared<Impl>(std::forward<Args>(args)...);
#endif
}

template <class Record, class Impl>
RecordBase<Record, Impl>::RecordBase() : clone_(&Clone), impl_(MakeImpl<Impl>()) {}

template <class Record, class Impl>
std::shared_ptr<Impl> RecordBase<Record, Impl>::Clone(const Impl* source) {
  return MakeImpl<Impl>(*source);
}

template <class Record, class Impl>
bool RecordBase<Record, Impl>::equals(const Record& other) const {
  return ImplEqual(*impl_, *other.impl_);
}

template <class Record, class Impl>
bool RecordBase<Record, Impl>::lessThan(const Record& other) const {
  return ImplLess(*impl_, *other.impl_);
}

template <class Record, class Impl>
std::string RecordBase<Record, Impl>::toString() const {
  return ImplText(*impl_);
}

template <class R>
[[gnu::flatten]] std::int32_t RecordMarshaller<R>::SizeOf(const R& value) {
  return CheckedSize(ImplSize(RecordAccess::ImplOf(value)));
}

template <class R>
void RecordMarshaller<R>::Encode(const ByteStreamPtr& stream, const R& value,
                                 const ConnectionHandlerPtr& handler) {
  EncodeValues(stream, handler, value);
}

template <class R>
[[gnu::flatten]] WriteCursor RecordMarshaller<R>::EncodeTo(WriteCursor out, const R& value,
                                                           const EncodeContext& context) {
  return ImplEncodeTo(out, RecordAccess::ImplOf(value), context);
}

template <class R>
R RecordMarshaller<R>::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler) {
  R record;
  DecodeInto(stream, handler, record);
  return record;
}

template <class R>
void RecordMarshaller<R>::DecodeInto(const ByteStreamPtr& stream,
                                     const ConnectionHandlerPtr& handler, R& out) {
  ImplDecode(stream, handler, RecordAccess::ImplOf(out));
}

// Asks for the implementation object of the record a few places after
// element `i`. The implementation objects of the records of a list lie
// wherever the heap put them, so a walk that reads them (sizing, encoding)
// would wait for each in turn; asking ahead lets those waits overlap.
template <class E>
[[gnu::always_inline]] inline void PrefetchAhead(const E* elements, std::size_t i,
                                                 std::size_t count) {
  if constexpr (Record<E>) {
    constexpr std::size_t kAhead = 8;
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

template <List L>
[[gnu::flatten]] std::int32_t ListMarshaller<L>::SizeOf(const L& value) {
  std::int64_t size = 4;
  const std::size_t count = value.size();
  const auto* elements = value.data();
  for (std::size_t i = 0; i < count; ++i) {
    PrefetchAhead(elements, i, count);
    size += ElementSize(elements[i]);
  }
  return CheckedSize(size);
}

template <List L>
void ListMarshaller<L>::Encode(const ByteStreamPtr& stream, const L& value,
                               const ConnectionHandlerPtr& handler) {
  EncodeValues(stream, handler, value);
}

template <List L>
[[gnu::flatten]] WriteCursor ListMarshaller<L>::EncodeTo(WriteCursor out, const L& value,
                                                         const EncodeContext& context) {
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("list too long for a message");
  }
  // Read once: the bytes written through the cursor may alias anything.
  const std::size_t count = value.size();
  const auto* elements = value.data();
  out = PutRaw(out, static_cast<std::int32_t>(count), context);
  for (std::size_t i = 0; i < count; ++i) {
    PrefetchAhead(elements, i, count);
    out = PutElement(out, elements[i], context);
  }
  return out;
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

template <class Impl, class T>
constexpr std::size_t MinFieldSize(const Field<Impl, T>&) {
  return MinFieldSize<T>();
}

// The fewest bytes an element of a list takes on the wire; a record's are
// the sum of its fields', so this is instantiated only where the record's
// fields are described, its own source (which instantiates its list codec).
template <class E>
constexpr std::size_t MinElementSize() {
  if constexpr (Record<E>) {
    return std::apply([](const auto&... f) { return (std::size_t{0} + ... + MinFieldSize(f)); },
                      E::ImplType::kFields);
  } else {
    return MinFieldSize<E>();
  }
}

template <List L>
L ListMarshaller<L>::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler) {
  const std::int32_t count = Int32Marshaller::Decode(stream, handler);
  L list;
  if (count <= 0) return list;
  // Room for the elements at once, but never for more than the rest of the
  // message can hold: a hostile count costs at most a small multiple of the
  // message's own size.
  constexpr std::size_t kMinSize = MinElementSize<typename L::value_type>();
  static_assert(kMinSize > 0);
  list.reserve(std::min(static_cast<std::size_t>(count), stream->Remaining() / kMinSize));
  for (std::int32_t i = 0; i < count; ++i) DecodeInto(stream, handler, list.emplace_back());
  return list;
}

}  // namespace tarn::iface::brix::detail

// Instantiates the shared algorithms for one record; used once, in the
// record's own source.
#define BRIX_DEFINE_RECORD(Name)                                            \
  template class ::tarn::iface::brix::detail::RecordBase<Name, Name##Impl>; \
  template class ::tarn::iface::brix::detail::RecordMarshaller<Name>
