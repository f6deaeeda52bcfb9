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
std::int64_t ValueSize(const T& value) {
  if constexpr (IsOptional<T>::value) {
    return 1 + (value.has_value() ? ValueSize(*value) : 0);
  } else {
    return Codec<T>::SizeOf(value);
  }
}

template <class T>
void EncodeValue(const ByteStreamPtr& stream, const T& value, const ConnectionHandlerPtr& handler) {
  if constexpr (IsOptional<T>::value) {
    WriteByte(stream, value.has_value() ? 1 : 0);
    if (value.has_value()) EncodeValue(stream, *value, handler);
  } else {
    Codec<T>::Encode(stream, value, handler);
  }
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
void ForEachField(F&& visit) {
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

template <class Impl>
std::int64_t ImplSize(const Impl& impl) {
  return std::apply(
      [&](const auto&... f) { return (std::int64_t{0} + ... + ValueSize(impl.*(f.member))); },
      Impl::kFields);
}

template <class Impl>
void ImplEncode(const ByteStreamPtr& stream, const Impl& impl,
                const ConnectionHandlerPtr& handler) {
  ForEachField<Impl>([&](const auto& f) { EncodeValue(stream, impl.*(f.member), handler); });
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

template <class Record, class Impl>
RecordBase<Record, Impl>::RecordBase() : clone_(&Clone), impl_(std::make_shared<Impl>()) {}

template <class Record, class Impl>
std::shared_ptr<Impl> RecordBase<Record, Impl>::Clone(const Impl* source) {
  return std::make_shared<Impl>(*source);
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
std::int32_t RecordMarshaller<R>::SizeOf(const R& value) {
  return CheckedSize(ImplSize(RecordAccess::ImplOf(value)));
}

template <class R>
void RecordMarshaller<R>::Encode(const ByteStreamPtr& stream, const R& value,
                                 const ConnectionHandlerPtr& handler) {
  ImplEncode(stream, RecordAccess::ImplOf(value), handler);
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

template <List L>
std::int32_t ListMarshaller<L>::SizeOf(const L& value) {
  std::int64_t size = 4;
  for (const auto& element : value) size += ValueSize(element);
  return CheckedSize(size);
}

template <List L>
void ListMarshaller<L>::Encode(const ByteStreamPtr& stream, const L& value,
                               const ConnectionHandlerPtr& handler) {
  if (value.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    throw std::length_error("list too long for a message");
  }
  Int32Marshaller::Encode(stream, static_cast<std::int32_t>(value.size()), handler);
  for (const auto& element : value) EncodeValue(stream, element, handler);
}

template <List L>
L ListMarshaller<L>::Decode(const ByteStreamPtr& stream, const ConnectionHandlerPtr& handler) {
  const std::int32_t count = Int32Marshaller::Decode(stream, handler);
  L list;
  for (std::int32_t i = 0; i < count; ++i) DecodeInto(stream, handler, list.emplace_back());
  return list;
}

}  // namespace tarn::iface::brix::detail

// Instantiates the shared algorithms for one record; used once, in the
// record's own source.
#define BRIX_DEFINE_RECORD(Name)                                            \
  template class ::tarn::iface::brix::detail::RecordBase<Name, Name##Impl>; \
  template class ::tarn::iface::brix::detail::RecordMarshaller<Name>
