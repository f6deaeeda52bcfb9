// The contract every value record keeps, as one typed test suite: default
// wire form and text, a round trip of a record with every field set, clean
// faults for every truncated message, deep copies, self-assignment and reuse
// after a move. A test file instantiates it for its records after giving each
// a RecordTraits specialisation; the checks for ordering and for absent
// optionals are shared here as well.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <utility>

#include "fixtures.h"
#include "vesk/vesk.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {

// Specialised per record:
//   using Codec = <Record>Marshaller;
//   static Bytes DefaultBytes();                 // encoding of a default record
//   static constexpr bool kFixedSize;            // size independent of values
//   static std::string DefaultText();
//   static <Record> Full();                      // every field set
template <class R>
struct RecordTraits;

// `lo` < `hi` and every operator agrees with that.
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

// Neither is less than the other, yet they are unequal: what a NaN in the
// first differing field makes of two records.
template <class R>
void ExpectUnorderedAndUnequal(const R& a, const R& b) {
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
}

// The getter of an absent optional: one fatal report from `site`, then the
// bad-cast exception with its fixed message.
template <class Get>
void ExpectAbsentOptionalReport(Get&& get, const char* file, int line, const char* function) {
  CapturedReports reports;
  try {
    get();
    ADD_FAILURE() << function << " returned for an absent value";
  } catch (const std::bad_cast& e) {
    EXPECT_STREQ(e.what(), "bad cast");
  }
  ASSERT_EQ(reports.records().size(), 1u);
  const auto& report = reports.records().front();
  EXPECT_EQ(report.kind, kelpa::vesk::Record::Kind::Fatal);
  EXPECT_EQ(report.file, file);
  EXPECT_EQ(report.line, line);
  EXPECT_EQ(report.function, function);
  EXPECT_EQ(report.tag, "BRIX");
  EXPECT_EQ(report.text, "Optional not assigned");
}

template <class R>
class RecordContract : public ::testing::Test {
 protected:
  using Traits = RecordTraits<R>;
  using Codec = typename Traits::Codec;
};

TYPED_TEST_SUITE_P(RecordContract);

TYPED_TEST_P(RecordContract, DefaultEncodingDecodesBack) {
  using Traits = RecordTraits<TypeParam>;
  using Codec = typename Traits::Codec;
  const TypeParam record;
  const Bytes bytes = Traits::DefaultBytes();
  EXPECT_EQ(Codec::SizeOf(record), static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(Encoded<Codec>(record), bytes);
  std::size_t remaining = 1;
  EXPECT_EQ(Decoded<Codec>(bytes, &remaining), record);
  EXPECT_EQ(remaining, 0u);
}

TYPED_TEST_P(RecordContract, DefaultText) {
  const TypeParam record;
  EXPECT_EQ(record.toString(), RecordTraits<TypeParam>::DefaultText());
  std::ostringstream out;
  out << record;
  EXPECT_EQ(out.str(), record.toString());
}

TYPED_TEST_P(RecordContract, DefaultsAreEqualAndNotLess) {
  const TypeParam a;
  const TypeParam b;
  EXPECT_TRUE(a == b);
  EXPECT_FALSE(a != b);
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_TRUE(a.equals(b));
  EXPECT_FALSE(a.lessThan(b));
}

// The fixture really fills the record: nothing absent, no empty list, and
// unlike the default; that is what lets one round trip cover every field.
TYPED_TEST_P(RecordContract, FullFixtureSetsEveryField) {
  const TypeParam full = RecordTraits<TypeParam>::Full();
  const std::string text = full.toString();
  EXPECT_EQ(text.find("'none'"), std::string::npos) << text;
  EXPECT_EQ(text.find("=[]"), std::string::npos) << text;
  EXPECT_NE(full, TypeParam());
}

TYPED_TEST_P(RecordContract, FullRoundTripConsumesExactlySizeOf) {
  using Traits = RecordTraits<TypeParam>;
  using Codec = typename Traits::Codec;
  const TypeParam full = Traits::Full();
  const Bytes bytes = Encoded<Codec>(full);
  EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), Codec::SizeOf(full));
  if (Traits::kFixedSize) {
    EXPECT_EQ(bytes.size(), Traits::DefaultBytes().size());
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
  using Codec = typename RecordTraits<TypeParam>::Codec;
  const TypeParam full = RecordTraits<TypeParam>::Full();
  Bytes bytes = Encoded<Codec>(full);
  bytes.insert(bytes.end(), {0xAB, 0xCD});
  std::size_t remaining = 0;
  EXPECT_EQ(Decoded<Codec>(bytes, &remaining), full);
  EXPECT_EQ(remaining, 2u);
}

TYPED_TEST_P(RecordContract, EveryTruncationFailsWithTheStreamFault) {
  using Codec = typename RecordTraits<TypeParam>::Codec;
  const Bytes bytes = Encoded<Codec>(RecordTraits<TypeParam>::Full());
  for (std::size_t length = 0; length < bytes.size(); ++length) {
    const Bytes prefix(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
    EXPECT_THROW(Decoded<Codec>(prefix), kelpa::wirro::StreamError) << "length " << length;
  }
}

TYPED_TEST_P(RecordContract, CopiesAreEqualAndIndependent) {
  const TypeParam full = RecordTraits<TypeParam>::Full();
  TypeParam copy(full);
  EXPECT_EQ(copy, full);
  copy = TypeParam();
  EXPECT_EQ(full, RecordTraits<TypeParam>::Full());

  TypeParam assigned;
  assigned = full;
  EXPECT_EQ(assigned, full);
  EXPECT_EQ(assigned.toString(), full.toString());
}

TYPED_TEST_P(RecordContract, SelfAssignmentLeavesTheValue) {
  TypeParam record = RecordTraits<TypeParam>::Full();
  TypeParam& alias = record;
  record = alias;
  EXPECT_EQ(record, RecordTraits<TypeParam>::Full());
  record = std::move(alias);
  EXPECT_EQ(record, RecordTraits<TypeParam>::Full());
}

TYPED_TEST_P(RecordContract, MovedFromRecordTakesANewValue) {
  TypeParam source = RecordTraits<TypeParam>::Full();
  TypeParam target(std::move(source));
  EXPECT_EQ(target, RecordTraits<TypeParam>::Full());
  source = target;
  EXPECT_EQ(source, target);
  TypeParam other;
  other = std::move(target);
  target = TypeParam();
  EXPECT_EQ(target, TypeParam());
  EXPECT_EQ(other, RecordTraits<TypeParam>::Full());
}

REGISTER_TYPED_TEST_SUITE_P(RecordContract, DefaultEncodingDecodesBack, DefaultText,
                            DefaultsAreEqualAndNotLess, FullFixtureSetsEveryField,
                            FullRoundTripConsumesExactlySizeOf, DecodeLeavesFollowingBytesUnread,
                            EveryTruncationFailsWithTheStreamFault, CopiesAreEqualAndIndependent,
                            SelfAssignmentLeavesTheValue, MovedFromRecordTakesANewValue);

}  // namespace tarn::iface::brix::testing
