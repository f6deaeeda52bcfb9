// SPDX-License-Identifier: Apache-2.0
// The checks the record and list tests share: ordering, the fatal report of
// an absent optional, golden text and bytes with their round trip, and every
// promise of an optional field; and two typed test suites that a test file
// instantiates for its records after giving each a Golden specialisation:
// GoldenForms (the default and full records against their golden forms) and
// RecordContract (default wire form and text, a round trip of the full
// record, clean faults for every truncated message, deep copies,
// self-assignment and reuse after a move).
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>

#include "fixtures.h"
#include "vesk/vesk.h"
#include "wire_helpers.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {

// The golden forms of a record, specialised by the test file that owns it:
//   static std::string DefaultText();   of a default-constructed record
//   static Bytes DefaultBytes();
// and, as the suites below need them:
//   static std::string FullText();      of Sample<R>::Full(), for GoldenForms
//   static Bytes FullBytes();
//   static constexpr bool kFixedSize;   size independent of the values, for
//                                       RecordContract
template <class R>
struct Golden;

// ---- ordering -------------------------------------------------------------------------

// `lo` < `hi`, and every operator agrees with that.
template <class R>
void ExpectStrictlyOrdered(const R& lo, const R& hi) {
  EXPECT_TRUE(lo < hi);
  EXPECT_FALSE(hi < lo);
  EXPECT_TRUE(hi > lo);
  EXPECT_FALSE(lo > hi);
  EXPECT_TRUE(lo <= hi);
  EXPECT_FALSE(hi <= lo);
  EXPECT_TRUE(hi >= lo);
  EXPECT_FALSE(lo >= hi);
  EXPECT_FALSE(lo == hi);
  EXPECT_TRUE(lo != hi);
}

// Equal by every operator and by equals, and neither less than the other.
template <class R>
void ExpectEquivalent(const R& a, const R& b) {
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a.lessThan(b));
}

// Unequal, yet neither is less than the other: what a NaN in the first
// differing field makes of two records. <= and >= follow from < alone.
template <class R>
void ExpectUnorderedAndUnequal(const R& a, const R& b) {
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a > b);
  EXPECT_FALSE(b > a);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
}

// ---- fatal reports ----------------------------------------------------------------------

// The getter of an absent optional: exactly one fatal report from the given
// site, then the bad-cast exception with its fixed message.
template <class Get>
void ExpectAbsentOptionalReport(Get&& get, const char* file, int line, const char* function) {
  CapturedReports reports;
  bool threw = false;
  try {
    get();
  } catch (const std::bad_cast& e) {
    threw = true;
    EXPECT_STREQ(e.what(), "bad cast");
  }
  EXPECT_TRUE(threw) << function << " returned for an absent value";
  ASSERT_EQ(reports.records().size(), 1u);
  const auto& report = reports.records().front();
  EXPECT_EQ(report.kind, kelpa::vesk::Record::Kind::Fatal);
  EXPECT_EQ(report.file, file);
  EXPECT_EQ(report.line, line);
  EXPECT_EQ(report.function, function);
  EXPECT_EQ(report.tag, "BRIX");
  EXPECT_EQ(report.text, "Optional not assigned");
}

// ---- golden forms -----------------------------------------------------------------------

// `value` is sized and encoded as exactly `bytes`, and those bytes decode,
// consuming all of them, to a value equal to it (a double to the same bit
// pattern, so that signed zeros and NaN payloads count); returns that value.
template <class Codec, class V>
auto ExpectWire(const V& value, const Bytes& bytes) {
  EXPECT_EQ(Codec::SizeOf(value), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(Encoded<Codec>(value), bytes);
  std::size_t remaining = 1;
  auto back = Decoded<Codec>(bytes, &remaining);
  EXPECT_EQ(remaining, 0u);
  if constexpr (std::is_same_v<V, double>) {
    EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(value));
  } else {
    EXPECT_EQ(back, value);
  }
  return back;
}

// As ExpectWire, and both the value and the one decoded print as `text`: a
// record its toString, a list its elements in brackets.
template <class Codec, class V>
void ExpectGolden(const V& value, std::string_view text, const Bytes& bytes) {
  auto textOf = [](const V& v) {
    if constexpr (requires { v.toString(); }) {
      return v.toString();
    } else {
      return TextOf(v);
    }
  };
  EXPECT_EQ(textOf(value), text);
  const V back = ExpectWire<Codec>(value, bytes);
  EXPECT_EQ(textOf(back), text);
}

template <class R>
class GoldenForms : public ::testing::Test {};

TYPED_TEST_SUITE_P(GoldenForms);

TYPED_TEST_P(GoldenForms, DefaultTextAndBytes) {
  ExpectGolden<typename Sample<TypeParam>::Codec>(TypeParam(), Golden<TypeParam>::DefaultText(),
                                                  Golden<TypeParam>::DefaultBytes());
}

TYPED_TEST_P(GoldenForms, FullTextAndBytes) {
  ExpectGolden<typename Sample<TypeParam>::Codec>(
      Sample<TypeParam>::Full(), Golden<TypeParam>::FullText(), Golden<TypeParam>::FullBytes());
}

REGISTER_TYPED_TEST_SUITE_P(GoldenForms, DefaultTextAndBytes, FullTextAndBytes);

// ---- optional fields --------------------------------------------------------------------

// The accessors of one optional field of a record, and where its getter
// reports an absent value. Numbers and enumerations are taken by value,
// everything else by constant reference.
template <class R, class T>
struct OptionalField {
  using Arg = std::conditional_t<std::is_arithmetic_v<T> || std::is_enum_v<T>, T, const T&>;
  const char* key;
  bool (R::*has)() const;
  T (R::*get)() const;
  T (R::*getOrDefault)(Arg) const;
  void (R::*set)(Arg);
  void (R::*clear)();
  const char* file;
  int line;
  const char* function;
};

inline std::size_t CountAbsent(const std::string& text) {
  std::size_t count = 0;
  for (auto at = text.find("='none'"); at != std::string::npos; at = text.find("='none'", at + 1)) {
    ++count;
  }
  return count;
}

// "; key=" and `value` followed directly by the next field or by the end.
inline bool PrintsField(const std::string& text, const std::string& key, const std::string& value) {
  const std::string field = "; " + key + "=" + value;
  for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at + 1)) {
    const auto after = at + field.size();
    if (after == text.size() || text.compare(after, 2, "; ") == 0) return true;
  }
  return false;
}

// Everything an optional field promises: absent by default and printed as
// 'none'; getOrDefault never fails; the plain getter reports and throws; a
// default value (empty text, zero, default record) is a present value, told
// apart on the wire, in the text and in the ordering; setting touches no
// other field; copies do not share the value; clear is idempotent.
// `sample` must be a value whose own text holds no absent optional.
template <class R, class T>
void ExpectOptionalField(const OptionalField<R, T>& f, const T& sample) {
  SCOPED_TRACE(f.key);
  using Codec = typename Sample<R>::Codec;
  R absent;
  EXPECT_FALSE((absent.*f.has)());
  EXPECT_TRUE(PrintsField(absent.toString(), f.key, "'none'")) << absent.toString();
  EXPECT_EQ((absent.*f.getOrDefault)(sample), sample);
  EXPECT_FALSE((absent.*f.has)());
  ExpectAbsentOptionalReport([&] { (void)(absent.*f.get)(); }, f.file, f.line, f.function);
  EXPECT_EQ(absent, R()) << "the failed getter changed the record";

  const T zero{};
  R holdsZero;
  (holdsZero.*f.set)(zero);
  EXPECT_TRUE((holdsZero.*f.has)());
  EXPECT_EQ((holdsZero.*f.get)(), zero);
  EXPECT_EQ((holdsZero.*f.getOrDefault)(sample), zero);
  EXPECT_TRUE(PrintsField(holdsZero.toString(), f.key, TextOf(zero))) << holdsZero.toString();
  EXPECT_EQ(CountAbsent(holdsZero.toString()) + 1,
            CountAbsent(absent.toString()) + CountAbsent(TextOf(zero)));
  ExpectStrictlyOrdered(absent, holdsZero);
  EXPECT_GT(Codec::SizeOf(holdsZero), Codec::SizeOf(absent));
  EXPECT_TRUE((Decoded<Codec>(Encoded<Codec>(holdsZero)).*f.has)());

  R holdsSample = holdsZero;
  (holdsSample.*f.set)(sample);
  EXPECT_EQ((holdsSample.*f.get)(), sample);
  EXPECT_EQ((holdsZero.*f.get)(), zero) << "a copy shared the value";
  EXPECT_TRUE(PrintsField(holdsSample.toString(), f.key, TextOf(sample)));
  EXPECT_EQ(CountAbsent(holdsSample.toString()) + 1, CountAbsent(absent.toString()));
  EXPECT_EQ(Decoded<Codec>(Encoded<Codec>(holdsSample)), holdsSample);

  (holdsSample.*f.clear)();
  EXPECT_FALSE((holdsSample.*f.has)());
  EXPECT_EQ(holdsSample, R());
  (holdsSample.*f.clear)();
  EXPECT_EQ(holdsSample, R());

  // Against a record with every field set: clear and set change this field
  // alone, and setting the old value back restores the record.
  const R full = Sample<R>::Full();
  R changed = full;
  (changed.*f.clear)();
  EXPECT_EQ(CountAbsent(changed.toString()), 1u) << changed.toString();
  (changed.*f.set)(sample);
  EXPECT_EQ(CountAbsent(changed.toString()), 0u) << changed.toString();
  (changed.*f.set)((full.*f.get)());
  EXPECT_EQ(changed, full);
}

// ---- the contract of every value record --------------------------------------------------

template <class R>
class RecordContract : public ::testing::Test {};

TYPED_TEST_SUITE_P(RecordContract);

TYPED_TEST_P(RecordContract, DefaultEncodingDecodesBack) {
  ExpectWire<typename Sample<TypeParam>::Codec>(TypeParam(), Golden<TypeParam>::DefaultBytes());
}

TYPED_TEST_P(RecordContract, DefaultText) {
  const TypeParam record;
  EXPECT_EQ(record.toString(), Golden<TypeParam>::DefaultText());
  EXPECT_EQ(TextOf(record), record.toString());
}

TYPED_TEST_P(RecordContract, DefaultsAreEqualAndNotLess) {
  ExpectEquivalent(TypeParam(), TypeParam());
}

// The fixture really fills the record: nothing absent, no empty list, and
// unlike the default; that is what lets one round trip cover every field.
TYPED_TEST_P(RecordContract, FullFixtureSetsEveryField) {
  const TypeParam full = Sample<TypeParam>::Full();
  const std::string text = full.toString();
  EXPECT_EQ(text.find("'none'"), std::string::npos) << text;
  EXPECT_EQ(text.find("=[]"), std::string::npos) << text;
  EXPECT_NE(full, TypeParam());
}

TYPED_TEST_P(RecordContract, FullRoundTripConsumesExactlySizeOf) {
  using Codec = typename Sample<TypeParam>::Codec;
  const TypeParam full = Sample<TypeParam>::Full();
  const Bytes bytes = Encoded<Codec>(full);
  EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), Codec::SizeOf(full));
  if (Golden<TypeParam>::kFixedSize) {
    EXPECT_EQ(bytes.size(), Golden<TypeParam>::DefaultBytes().size());
  }

  std::size_t remaining = 1;
  const TypeParam decoded = Decoded<Codec>(bytes, &remaining);
  EXPECT_EQ(remaining, 0u);
  EXPECT_EQ(decoded, full);
  EXPECT_EQ(decoded.toString(), full.toString());
  EXPECT_EQ(Encoded<Codec>(decoded), bytes);
}

// Trailing bytes belong to whatever follows the record in the message.
TYPED_TEST_P(RecordContract, DecodeLeavesFollowingBytesUnread) {
  using Codec = typename Sample<TypeParam>::Codec;
  const TypeParam full = Sample<TypeParam>::Full();
  Bytes bytes = Encoded<Codec>(full);
  bytes.insert(bytes.end(), {0xAB, 0xCD});
  std::size_t remaining = 0;
  EXPECT_EQ(Decoded<Codec>(bytes, &remaining), full);
  EXPECT_EQ(remaining, 2u);
}

TYPED_TEST_P(RecordContract, EveryTruncationFailsWithTheStreamFault) {
  using Codec = typename Sample<TypeParam>::Codec;
  const Bytes bytes = Encoded<Codec>(Sample<TypeParam>::Full());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(Decoded<Codec>(prefix), kelpa::wirro::StreamError) << "length " << length;
  }
}

TYPED_TEST_P(RecordContract, CopiesAreEqualAndIndependent) {
  const TypeParam full = Sample<TypeParam>::Full();
  TypeParam copy(full);
  EXPECT_EQ(copy, full);
  copy = TypeParam();
  EXPECT_EQ(full, Sample<TypeParam>::Full());

  TypeParam assigned;
  assigned = full;
  EXPECT_EQ(assigned, full);
  EXPECT_EQ(assigned.toString(), full.toString());
}

TYPED_TEST_P(RecordContract, SelfAssignmentLeavesTheValue) {
  TypeParam record = Sample<TypeParam>::Full();
  TypeParam& alias = record;
  record = alias;
  EXPECT_EQ(record, Sample<TypeParam>::Full());
  record = std::move(alias);
  EXPECT_EQ(record, Sample<TypeParam>::Full());
}

TYPED_TEST_P(RecordContract, MovedFromRecordTakesANewValue) {
  TypeParam source = Sample<TypeParam>::Full();
  TypeParam target(std::move(source));
  EXPECT_EQ(target, Sample<TypeParam>::Full());
  source = target;
  EXPECT_EQ(source, target);
  TypeParam other;
  other = std::move(target);
  target = TypeParam();
  EXPECT_EQ(target, TypeParam());
  EXPECT_EQ(other, Sample<TypeParam>::Full());
}

REGISTER_TYPED_TEST_SUITE_P(RecordContract, DefaultEncodingDecodesBack, DefaultText,
                            DefaultsAreEqualAndNotLess, FullFixtureSetsEveryField,
                            FullRoundTripConsumesExactlySizeOf, DecodeLeavesFollowingBytesUnread,
                            EveryTruncationFailsWithTheStreamFault, CopiesAreEqualAndIndependent,
                            SelfAssignmentLeavesTheValue, MovedFromRecordTakesANewValue);

}  // namespace tarn::iface::brix::testing
