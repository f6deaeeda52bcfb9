// SPDX-License-Identifier: Apache-2.0
// What every record shares, checked over the geometry, colour and trapping
// records: value semantics with deep copies, the operators derived from
// equals and lessThan, NaN and optional ordering, presence bytes, the text in
// a formatted stream, and clean faults for truncated messages.
#include <gtest/gtest.h>

#include <cmath>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>

#include "fixtures.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

template <class R>
class RecordMechanics : public ::testing::Test {
 protected:
  using Codec = typename Sample<R>::Codec;
  const R full_ = Sample<R>::Full();
  const std::string fullText_ = full_.toString();
};

using AllRecords = ::testing::Types<PairXY, Box, Transformation, Rgb, Cmyk, ColorMapEntry,
                                    SpotMapEntry, SpotTableEntry, InputColorParams, OverprintParams,
                                    PageColorParams, TrappingParams, TrapRegion, PageRenderParams>;
TYPED_TEST_SUITE(RecordMechanics, AllRecords);

TYPED_TEST(RecordMechanics, DefaultsAreEqualAndUnordered) {
  const TypeParam a;
  ExpectEquivalent(a, TypeParam());
  EXPECT_FALSE(this->full_ == a);
}

TYPED_TEST(RecordMechanics, CopiesAreDeepAndEqualUntilChanged) {
  TypeParam constructed(this->full_);
  EXPECT_TRUE(constructed == this->full_);
  Sample<TypeParam>::ChangeDeep(constructed);
  EXPECT_FALSE(constructed == this->full_);
  EXPECT_EQ(this->full_.toString(), this->fullText_);

  TypeParam assigned;
  assigned = this->full_;
  EXPECT_TRUE(assigned == this->full_);
  Sample<TypeParam>::ChangeDeep(assigned);
  EXPECT_FALSE(assigned == this->full_);
  EXPECT_EQ(this->full_.toString(), this->fullText_);

  // And the other way round: changing the source leaves the copy alone.
  TypeParam source = this->full_;
  const TypeParam copy = source;
  Sample<TypeParam>::ChangeDeep(source);
  EXPECT_EQ(copy.toString(), this->fullText_);
}

TYPED_TEST(RecordMechanics, GettersHandOutCopies) {
  Sample<TypeParam>::TouchCopies(this->full_);
  EXPECT_TRUE(this->full_ == Sample<TypeParam>::Full());
  EXPECT_EQ(this->full_.toString(), this->fullText_);
}

TYPED_TEST(RecordMechanics, SelfAssignmentLeavesTheRecordUnchanged) {
  TypeParam r = this->full_;
  TypeParam& alias = r;
  r = alias;
  EXPECT_EQ(r.toString(), this->fullText_);
  r = std::move(alias);
  EXPECT_EQ(r.toString(), this->fullText_);
}

TYPED_TEST(RecordMechanics, MovesTakeOverAndLeaveARecordThatCanBeReassigned) {
  static_assert(std::is_nothrow_move_constructible_v<TypeParam>);
  static_assert(std::is_nothrow_move_assignable_v<TypeParam>);

  TypeParam source = this->full_;
  TypeParam moved(std::move(source));
  EXPECT_EQ(moved.toString(), this->fullText_);

  // A moved-from record may be copied (the copy is a default record), moved and
  // assigned to; each of them is whole again after an assignment.
  TypeParam copyOfEmpty(source);
  TypeParam assignedFromEmpty = this->full_;
  assignedFromEmpty = source;
  TypeParam movedFromEmpty(std::move(copyOfEmpty));
  source = this->full_;
  copyOfEmpty = this->full_;
  assignedFromEmpty = TypeParam();
  movedFromEmpty = this->full_;
  EXPECT_EQ(source.toString(), this->fullText_);
  EXPECT_EQ(copyOfEmpty.toString(), this->fullText_);
  EXPECT_TRUE(assignedFromEmpty == TypeParam());
  EXPECT_EQ(movedFromEmpty.toString(), this->fullText_);

  TypeParam target;
  target = std::move(moved);
  EXPECT_EQ(target.toString(), this->fullText_);
  moved = target;
  EXPECT_TRUE(moved == target);
}

TYPED_TEST(RecordMechanics, DecodeConsumesExactlySizeOfAndReencodesTheSameBytes) {
  using Codec = typename TestFixture::Codec;
  Bytes bytes = Encoded<Codec>(this->full_);
  const std::size_t size = bytes.size();
  bytes.insert(bytes.end(), {0xDE, 0xAD});
  std::size_t remaining = 0;
  const TypeParam back = Decoded<Codec>(bytes, &remaining);
  EXPECT_EQ(remaining, 2u);
  EXPECT_TRUE(back == this->full_);
  EXPECT_EQ(static_cast<std::size_t>(Codec::SizeOf(back)), size);
  bytes.resize(size);
  EXPECT_EQ(Encoded<Codec>(back), bytes);
}

TYPED_TEST(RecordMechanics, EveryTruncationIsAStreamFault) {
  using Codec = typename TestFixture::Codec;
  const Bytes bytes = Encoded<Codec>(this->full_);
  for (std::size_t size = 0; size < bytes.size(); ++size) {
    const Bytes cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(Decoded<Codec>(cut), kelpa::wirro::StreamError) << "first " << size << " bytes";
  }
}

TYPED_TEST(RecordMechanics, TextIgnoresTheFormattingOfTheStream) {
  std::ostringstream out;
  out << std::hex << std::showpos << std::uppercase << std::fixed << std::setprecision(1)
      << std::boolalpha << std::showpoint;
  out << this->full_ << '|' << TypeParam();
  EXPECT_EQ(out.str(), this->fullText_ + "|" + TypeParam().toString());
}

TYPED_TEST(RecordMechanics, StreamWidthPadsTheWholeTextAsOneItem) {
  // Like any other text insertion: the width applies to the record's text
  // as a whole and is then used up; the text itself is unchanged.
  std::ostringstream out;
  out << std::setfill('*') << std::setw(static_cast<int>(this->fullText_.size()) + 3) << this->full_
      << std::setw(0) << '|' << this->full_;
  EXPECT_EQ(out.str(), "***" + this->fullText_ + "|" + this->fullText_);
}

// ---- ordering -------------------------------------------------------------------------

TEST(RecordOrdering, FirstDifferingFieldDecides) {
  ExpectStrictlyOrdered(MakePair(1, 100), MakePair(2, -100));
  ExpectStrictlyOrdered(MakePair(1, 1), MakePair(1, 2));
  ExpectStrictlyOrdered(MakeBox(0, 9, 9, 9), MakeBox(1, 0, 0, 0));
  ExpectStrictlyOrdered(MakeRgb(0, 0, 0), MakeRgb(0, 0, 1e-300));
}

TEST(RecordOrdering, NaNMakesARecordUnequalToItself) {
  const PairXY p = MakePair(kNaN, 0);
  EXPECT_FALSE(p == p);
  EXPECT_TRUE(p != p);
  EXPECT_FALSE(p < p);
  const PairXY copy = p;
  EXPECT_FALSE(copy == p);
  // Also when the NaN is nested, or inside a list element.
  const Box box = MakeBox(0, 0, 0, kNaN);
  EXPECT_FALSE(box == box);
  InputColorParams input;
  input.setColorMap({MakeEntry(std::nullopt, std::nullopt, kNaN, "n")});
  EXPECT_FALSE(input == input);
  PageColorParams page;
  page.setCmyk(input);
  EXPECT_FALSE(page == page);
}

TEST(RecordOrdering, NaNInTheFirstDifferingFieldLeavesRecordsUnordered) {
  // <= and >= follow from < alone, so both hold while == does not.
  ExpectUnorderedAndUnequal(MakePair(kNaN, 0), MakePair(1, 0));
  ExpectUnorderedAndUnequal(MakePair(1, 0), MakePair(kNaN, 5));
  ExpectUnorderedAndUnequal(MakePair(kNaN, 0), MakePair(kNaN, 0));
  ExpectUnorderedAndUnequal(MakeBox(0, 0, kNaN, 0), MakeBox(0, 0, 1, 0));
  TrappingParams nanWidth;
  nanWidth.setTrapWidth(kNaN);
  TrappingParams laterField;
  laterField.setImageMaskTrapping(true);
  ExpectUnorderedAndUnequal(nanWidth, laterField);
  TrapRegion a;
  a.setTrappingParams(nanWidth);
  TrapRegion b;
  b.setTrappingParams(laterField);
  ExpectUnorderedAndUnequal(a, b);
}

TEST(RecordOrdering, NaNAfterTheDecidingFieldDoesNotMatter) {
  ExpectStrictlyOrdered(MakePair(1, kNaN), MakePair(2, 0));
  ExpectStrictlyOrdered(MakeBox(0, 0, kNaN, kNaN), MakeBox(0, 1, 0, 0));
}

TEST(RecordOrdering, AbsentOptionalIsLessThanAnyPresentValue) {
  // A present empty text and a present default record are values like any
  // other; the absent side loses whatever the later fields hold.
  PageColorParams absent;
  absent.setIgnoreBlendSpace(true);
  absent.setSpotMap({Sample<SpotMapEntry>::Full()});
  PageColorParams emptyPath;
  emptyPath.setOutputIntentPath("");
  ExpectStrictlyOrdered(absent, emptyPath);

  ExpectStrictlyOrdered(MakeEntry(std::nullopt, std::nullopt, 1, "z"),
                        MakeEntry(Rgb(), std::nullopt, 0, ""));
  ExpectStrictlyOrdered(MakeEntry(Rgb(), std::nullopt, 1, "z"), MakeEntry(Rgb(), Cmyk(), 0, ""));

  // Two absent values are equal; two present ones compare by value.
  EXPECT_TRUE(PageColorParams() == PageColorParams());
  PageColorParams a;
  a.setOutputIntentPath("a");
  PageColorParams b;
  b.setOutputIntentPath("b");
  ExpectStrictlyOrdered(a, b);
  ExpectStrictlyOrdered(emptyPath, a);
  b.setOutputIntentPath("a");
  EXPECT_TRUE(a == b);
  // Absent and present are unequal even when the present value is a default.
  EXPECT_FALSE(MakeEntry(std::nullopt, std::nullopt, 0, "") ==
               MakeEntry(Rgb(), std::nullopt, 0, ""));
}

// ---- presence bytes -------------------------------------------------------------------

TEST(PresenceBytes, AnyNonzeroByteReadsPresentAndIsWrittenAsOne) {
  for (std::uint8_t flag : {0x01, 0x02, 0x80, 0xFF}) {
    Bytes bytes =
        Hex("00 000000000000F03F 0000000000000000 0000000000000000"  // rgb 1, 0, 0
            " 00"                                                    // no cmyk
            " 0000000000000000 00000000");                           // tolerance, name
    bytes[0] = flag;
    std::size_t remaining = 1;
    const ColorMapEntry entry = Decoded<ColorMapEntryMarshaller>(bytes, &remaining);
    EXPECT_EQ(remaining, 0u);
    ASSERT_TRUE(entry.hasRgbColor()) << int{flag};
    EXPECT_EQ(entry.getRgbColor(), MakeRgb(1, 0, 0));
    EXPECT_FALSE(entry.hasCmykColor());
    Bytes expected = bytes;
    expected[0] = 1;
    EXPECT_EQ(Encoded<ColorMapEntryMarshaller>(entry), expected);

    Bytes page(49, 0);
    page.insert(page.begin() + 1, {0x01, 0x00, 0x00, 0x00, 'p'});
    page[0] = flag;
    const PageColorParams p = Decoded<PageColorParamsMarshaller>(page, &remaining);
    EXPECT_EQ(remaining, 0u);
    ASSERT_TRUE(p.hasOutputIntentPath());
    EXPECT_EQ(p.getOutputIntentPath(), "p");
  }
}

TEST(PresenceBytes, ZeroByteReadsNothingMoreForTheField) {
  // Absent rgb: the next byte is already the cmyk presence byte.
  const ColorMapEntry entry = Decoded<ColorMapEntryMarshaller>(
      Hex("00 01 000000000000F03F 0000000000000000 0000000000000000 0000000000000000"
          " 0000000000000000 01000000 4B"));
  EXPECT_FALSE(entry.hasRgbColor());
  ASSERT_TRUE(entry.hasCmykColor());
  EXPECT_EQ(entry.getCmykColor().getC(), 1);
  EXPECT_EQ(entry.getName(), "K");
}

}  // namespace
}  // namespace tarn::iface::brix::testing
