// SPDX-License-Identifier: Apache-2.0
// The trapping records: fixed 79-, 112- and 120-byte layouts, the order of
// their mixed fields, and unlisted enumeration values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>

#include "fixtures.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

// A nested record's text is embedded whole, so this string also ends the region text and sits
// inside the page text. A renamed field or changed default therefore fails the checks of all three
// records.
const std::string kDefaultTrappingText =
    "TrappingParams; trap_width=0; black_width=0; small_text_trap_width_scaling=0; "
    "trap_join_style=TRAPJOINSTYLE_MITER; trap_end_style=TRAPENDSTYLE_MITER; step_limit=0; "
    "sliding_trap_limit=0; trap_color_scaling=0; small_text_limit=0; thin_stroke_limit=0; "
    "image_trap_placement=TRAPPLACEMENT_CENTER; image_to_object_trapping=0; "
    "image_to_image_trapping=0; image_mask_trapping=0";
// Nested records are written inline with no closing mark: the first x and y belong to min, the
// second pair to max. This definition must follow kDefaultTrappingText, because strings at
// namespace scope in one file are initialised in order of definition.
const std::string kDefaultRegionText =
    "TrapRegion; trapping_enabled=0; trapzone=Box; min=PairXY; x=0; y=0; max=PairXY; x=0; y=0; "
    "trapping_params=" +
    kDefaultTrappingText;

// The numbers are all exact in binary, so the text and the bytes below describe the same values
// without rounding.
const std::string kFullTrappingText =
    "TrappingParams; trap_width=0.5; black_width=1; small_text_trap_width_scaling=2; "
    "trap_join_style=TRAPJOINSTYLE_BEVEL; trap_end_style=TRAPENDSTYLE_OVERLAP; step_limit=4; "
    "sliding_trap_limit=8; trap_color_scaling=-1; small_text_limit=0.25; thin_stroke_limit=1.5; "
    "image_trap_placement=TRAPPLACEMENT_NORMAL; image_to_object_trapping=1; "
    "image_to_image_trapping=1; image_mask_trapping=1";
// Numbers are little-endian: 0.5 is 0x3FE0000000000000 and so ends in E0 3F. Fields follow each
// other without padding: eight doubles (64 bytes), three four-byte enumerations (12) and three
// one-byte flags give 79.
const std::string kFullTrappingHex =
    "000000000000E03F"   //  0 trap width 0.5
    " 000000000000F03F"  //  8 black width 1
    " 0000000000000040"  // 16 small text trap width scaling 2
    " 02000000"          // 24 join style bevel
    " 01000000"          // 28 end style overlap
    " 0000000000001040"  // 32 step limit 4
    " 0000000000002040"  // 40 sliding trap limit 8
    " 000000000000F0BF"  // 48 trap color scaling -1
    " 000000000000D03F"  // 56 small text limit 0.25
    " 000000000000F83F"  // 64 thin stroke limit 1.5
    " 03000000"          // 72 image trap placement normal
    " 01 01 01";         // 76 the three flags
// The zone's max x of -3 lies below its min x of 1. The corners are expected back as given,
// neither swapped nor refused.
const std::string kFullRegionText =
    "TrapRegion; trapping_enabled=1; trapzone=Box; min=PairXY; x=1; y=2; max=PairXY; x=-3; "
    "y=0.5; trapping_params=" +
    kFullTrappingText;
// The flag takes a single byte, so the zone's doubles start at the unaligned offset 1. The layout
// adds up as 1 + 4 * 8 + 79 = 112.
const std::string kFullRegionHex =
    "01"                                                                     //  0 enabled
    " 000000000000F03F 0000000000000040 00000000000008C0 000000000000E03F "  //  1 zone
    + kFullTrappingHex;                                                      // 33 trapping

}  // namespace

// The specialisations stand outside the unnamed namespace because a template can only be
// specialised in a namespace that encloses it.
template <>
struct Golden<TrappingParams> {
  static std::string DefaultText() { return kDefaultTrappingText; }
  // All zeros works only while every default is zero, enumerations included: TRAPJOINSTYLE_MITER,
  // TRAPENDSTYLE_MITER and TRAPPLACEMENT_CENTER must keep the number 0.
  static Bytes DefaultBytes() { return Bytes(79, 0); }
  static std::string FullText() { return kFullTrappingText; }
  static Bytes FullBytes() { return Hex(kFullTrappingHex); }
};

template <>
struct Golden<TrapRegion> {
  static std::string DefaultText() { return kDefaultRegionText; }
  static Bytes DefaultBytes() { return Bytes(112, 0); }
  static std::string FullText() { return kFullRegionText; }
  static Bytes FullBytes() { return Hex(kFullRegionHex); }
};

template <>
struct Golden<PageRenderParams> {
  static std::string DefaultText() {
    return "PageRenderParams; trapregion_params=" + kDefaultRegionText +
           "; stroke_adjust=STROKEADJUST_OFF; min_linewidth=0";
  }
  // The 112 bytes of the region are followed by two four-byte fields, stroke adjust and line
  // width.
  static Bytes DefaultBytes() { return Bytes(120, 0); }
  static std::string FullText() {
    return "PageRenderParams; trapregion_params=" + kFullRegionText +
           "; stroke_adjust=STROKEADJUST_AUTO; min_linewidth=-3";
  }
  // The region's bytes are reused unchanged, so the page adds nothing before or between them. The
  // width -3 is 0xFFFFFFFD in two's complement, sent low byte first.
  static Bytes FullBytes() {
    return Hex(kFullRegionHex +  //   0 trap region
               " 02000000"       // 112 stroke adjust auto
               " FDFFFFFF");     // 116 min line width -3
  }
};

using TrappingRecords = ::testing::Types<TrappingParams, TrapRegion, PageRenderParams>;
// Runs the GoldenForms tests once for each record type. A new record needs its Golden
// specialisation above this line, since a specialisation may not follow the first use that would
// instantiate the template.
INSTANTIATE_TYPED_TEST_SUITE_P(TrappingRecord, GoldenForms, TrappingRecords);

namespace {

// The records are nested one in another, so the odd values set in the innermost also pass through
// the two outer sizes. NaN, an unlisted join style and the smallest 32-bit width must not add or
// remove a byte.
TEST(TrappingParams, SizesAreFixedWhateverTheValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TrappingParams t;
  t.setTrapWidth(nan);
  t.setTrapJoinStyle(static_cast<TrapJoinStyle>(-7));
  EXPECT_EQ(TrappingParamsMarshaller::SizeOf(t), 79);
  TrapRegion r;
  r.setTrappingParams(t);
  EXPECT_EQ(TrapRegionMarshaller::SizeOf(r), 112);
  PageRenderParams p;
  p.setTrapregionParams(r);
  p.setMinLinewidth(std::numeric_limits<std::int32_t>::min());
  EXPECT_EQ(PageRenderParamsMarshaller::SizeOf(p), 120);
}

TEST(TrappingParams, ImageMaskTrappingAloneIsTheLastByte) {
  TrappingParams t;
  t.setImageMaskTrapping(true);
  Bytes expected(79, 0);
  // The flags occupy offsets 76, 77 and 78, and this one comes last. As all the other fields are
  // equal, it alone must also decide the comparison that follows.
  expected[78] = 1;
  EXPECT_EQ(Encoded<TrappingParamsMarshaller>(t), expected);
  ExpectStrictlyOrdered(TrappingParams(), t);
}

// The width of 0.5 against the default 0 is the first difference, so it must settle the order
// although the numbers and enumerations after it all point the other way.
TEST(TrappingParams, TrapWidthDecidesWhateverTheLaterFields) {
  TrappingParams t = Sample<TrappingParams>::Full();
  // Every later field below its default.
  t.setBlackWidth(-1);
  t.setSmallTextTrapWidthScaling(-1);
  t.setTrapJoinStyle(static_cast<TrapJoinStyle>(-1));
  t.setTrapEndStyle(static_cast<TrapEndStyle>(-1));
  t.setStepLimit(-1);
  t.setSlidingTrapLimit(-1);
  t.setTrapColorScaling(-1);
  t.setSmallTextLimit(-1);
  t.setThinStrokeLimit(-1);
  t.setImageTrapPlacement(static_cast<TrapPlacement>(-1));
  // A flag has nothing below its default of false, so these three can only tie with the default
  // record.
  t.setImageToObjectTrapping(false);
  t.setImageToImageTrapping(false);
  t.setImageMaskTrapping(false);
  t.setTrapWidth(0.5);
  const Bytes bytes = Encoded<TrappingParamsMarshaller>(t);
  // The width is also the first field on the wire, at offsets 0 to 7.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 8), Hex("000000000000E03F"));
  ExpectStrictlyOrdered(TrappingParams(), t);
}

TEST(TrappingParams, FieldsCompareInDeclarationOrder) {
  // Each setter puts a field above its default; a field set earlier in the
  // list outweighs any field after it, enumerations and flags included.
  using Set = std::function<void(TrappingParams&)>;
  // The position in this array stands for the rank in the comparison, so a new field has to be
  // inserted at its declared place and not appended.
  const Set raise[] = {
      [](TrappingParams& t) { t.setTrapWidth(1); },
      [](TrappingParams& t) { t.setBlackWidth(1); },
      [](TrappingParams& t) { t.setSmallTextTrapWidthScaling(1); },
      [](TrappingParams& t) { t.setTrapJoinStyle(TRAPJOINSTYLE_ROUND); },
      [](TrappingParams& t) { t.setTrapEndStyle(TRAPENDSTYLE_OVERLAP); },
      [](TrappingParams& t) { t.setStepLimit(1); },
      [](TrappingParams& t) { t.setSlidingTrapLimit(1); },
      [](TrappingParams& t) { t.setTrapColorScaling(1); },
      [](TrappingParams& t) { t.setSmallTextLimit(1); },
      [](TrappingParams& t) { t.setThinStrokeLimit(1); },
      [](TrappingParams& t) { t.setImageTrapPlacement(TRAPPLACEMENT_CHOKE); },
      [](TrappingParams& t) { t.setImageToObjectTrapping(true); },
      [](TrappingParams& t) { t.setImageToImageTrapping(true); },
      [](TrappingParams& t) { t.setImageMaskTrapping(true); },
  };
  const std::size_t n = std::size(raise);
  // Visits every pair once: 14 setters give 14 * 13 / 2 = 91 pairs.
  for (std::size_t earlier = 0; earlier < n; ++earlier) {
    for (std::size_t later = earlier + 1; later < n; ++later) {
      TrappingParams lo;
      TrappingParams hi;
      // The lower record gets the later field. With earlier 0 and later 1, lo has trap width 0 and
      // black width 1 while hi has 1 and 0; hi must be greater because trap width is looked at
      // first.
      raise[later](lo);
      raise[earlier](hi);
      EXPECT_TRUE(lo < hi) << earlier << " before " << later;
      // The reverse is checked too, since a faulty operator could answer true both ways round.
      EXPECT_FALSE(hi < lo) << earlier << " before " << later;
    }
  }
}

// Despite its name, laterWidth goes into the step limit, a field compared after the join style.
// Giving the lesser style 9 and the greater one 0 shows that the style wins over it.
TEST(TrappingParams, JoinStylesOrderByNumber) {
  auto with = [](TrapJoinStyle style, double laterWidth) {
    TrappingParams t;
    t.setTrapJoinStyle(style);
    t.setStepLimit(laterWidth);
    return t;
  };
  ExpectStrictlyOrdered(with(TRAPJOINSTYLE_MITER, 9), with(TRAPJOINSTYLE_ROUND, 0));
  ExpectStrictlyOrdered(with(TRAPJOINSTYLE_ROUND, 9), with(TRAPJOINSTYLE_BEVEL, 0));
  // The number is compared as signed: read as unsigned, -1 would be the largest value and sort
  // after TRAPJOINSTYLE_MITER.
  ExpectStrictlyOrdered(with(static_cast<TrapJoinStyle>(-1), 9), with(TRAPJOINSTYLE_MITER, 0));
}

TEST(TrappingParams, LargeWidthPrintsRoundedButIsHeldExactly) {
  TrappingParams t;
  t.setTrapWidth(1234567);
  // The text keeps six significant digits, so 1234567 becomes 1.23457e+06 and cannot be recovered
  // from it. Only the getter and the encoded bytes carry the exact number.
  EXPECT_NE(t.toString().find("; trap_width=1.23457e+06; black_width=0;"), std::string::npos);
  EXPECT_EQ(t.getTrapWidth(), 1234567);
  EXPECT_EQ(Decoded<TrappingParamsMarshaller>(Encoded<TrappingParamsMarshaller>(t)).getTrapWidth(),
            1234567);
}

TEST(TrappingParams, NonFiniteAndNegativeNumbersTravelUnchanged) {
  TrappingParams t;
  t.setTrapWidth(-0.0);
  t.setBlackWidth(-std::numeric_limits<double>::infinity());
  t.setSmallTextTrapWidthScaling(std::numeric_limits<double>::quiet_NaN());
  t.setStepLimit(-5);
  const Bytes bytes = Encoded<TrappingParamsMarshaller>(t);
  // Low byte first, the sign bit of -0.0 shows up as 80 in the eighth byte, minus infinity ends in
  // F0 FF and the quiet NaN in F8 7F.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 24),
            Hex("0000000000000080 000000000000F0FF 000000000000F87F"));
  const TrappingParams back = Decoded<TrappingParamsMarshaller>(bytes);
  // Plain equality would miss a lost sign, because -0.0 == 0.0 holds.
  EXPECT_TRUE(std::signbit(back.getTrapWidth()));
  EXPECT_EQ(back.getBlackWidth(), -std::numeric_limits<double>::infinity());
  EXPECT_TRUE(std::isnan(back.getSmallTextTrapWidthScaling()));
  EXPECT_EQ(back.getStepLimit(), -5);
  // The records themselves cannot be compared for equality here, as NaN differs from itself.
  // Encoding again and comparing bytes covers every field.
  EXPECT_EQ(Encoded<TrappingParamsMarshaller>(back), bytes);
  EXPECT_NE(
      t.toString().find("trap_width=-0; black_width=-inf; small_text_trap_width_scaling=nan;"),
      std::string::npos);
}

// The text names only the enumeration's type and drops the number, so two different unlisted
// values print alike. The bytes and the decoded record must still hold the number.
TEST(TrappingRecords, UnlistedEnumerationValuesAreKeptAndMarked) {
  TrappingParams t;
  t.setTrapJoinStyle(static_cast<TrapJoinStyle>(3));
  t.setTrapEndStyle(static_cast<TrapEndStyle>(-1));
  t.setImageTrapPlacement(static_cast<TrapPlacement>(4));
  const std::string text = t.toString();
  EXPECT_NE(text.find("; trap_join_style=unknown TrapJoinStyle; "
                      "trap_end_style=unknown TrapEndStyle; "),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("; image_trap_placement=unknown TrapPlacement; "), std::string::npos) << text;
  const Bytes bytes = Encoded<TrappingParamsMarshaller>(t);
  // Join style sits at offset 24 and end style at 28; -1 travels as four FF bytes.
  EXPECT_EQ(Bytes(bytes.begin() + 24, bytes.begin() + 32), Hex("03000000 FFFFFFFF"));
  EXPECT_EQ(Bytes(bytes.begin() + 72, bytes.begin() + 76), Hex("04000000"));
  EXPECT_EQ(Decoded<TrappingParamsMarshaller>(bytes), t);

  PageRenderParams p;
  p.setStrokeAdjust(static_cast<StrokeAdjust>(3));
  EXPECT_NE(p.toString().find("; stroke_adjust=unknown StrokeAdjust; min_linewidth=0"),
            std::string::npos);
  EXPECT_EQ(
      static_cast<int>(Decoded<PageRenderParamsMarshaller>(Encoded<PageRenderParamsMarshaller>(p))
                           .getStrokeAdjust()),
      3);
}

TEST(TrappingRecords, DecodedPlacementFFFFFFFFIsMinusOne) {
  Bytes bytes(79, 0);
  // Four equal bytes read the same in either byte order, so this checks only that the placement is
  // taken as a signed number and not rejected.
  std::memset(bytes.data() + 72, 0xFF, 4);
  const TrappingParams t = Decoded<TrappingParamsMarshaller>(bytes);
  EXPECT_EQ(static_cast<int>(t.getImageTrapPlacement()), -1);
  EXPECT_EQ(Encoded<TrappingParamsMarshaller>(t), bytes);
}

// The off region has the greater zone and greater parameters, yet it must sort first because false
// is below true.
TEST(TrapRegion, EnabledFlagDecidesBeforeTheZone) {
  TrapRegion off;
  off.setTrapzone(MakeBox(100, 100, 100, 100));
  off.setTrappingParams(Sample<TrappingParams>::Full());
  TrapRegion on;
  on.setTrappingEnabled(true);
  on.setTrapzone(MakeBox(-100, -100, -100, -100));
  ExpectStrictlyOrdered(off, on);
  // With equal flags the zone decides, then the trapping parameters.
  on.setTrappingEnabled(false);
  // The roles are now reversed: the flags tie and the zone at -100 lies below the one at 100.
  ExpectStrictlyOrdered(on, off);
  on.setTrapzone(off.getTrapzone());
  // Flag and zone now tie, so the default trap width 0 against the full 0.5 decides.
  ExpectStrictlyOrdered(on, off);
  on.setTrappingParams(off.getTrappingParams());
  EXPECT_EQ(on, off);
}

TEST(PageRenderParams, NegativeMinLinewidthIsLessAndSentAsTwosComplement) {
  PageRenderParams p;
  p.setMinLinewidth(-1);
  ExpectStrictlyOrdered(p, PageRenderParams());
  const Bytes bytes = Encoded<PageRenderParamsMarshaller>(p);
  // A shorter result must stop the test here, because the iterators below step 116 bytes into the
  // buffer.
  ASSERT_EQ(bytes.size(), 120u);
  EXPECT_EQ(Bytes(bytes.begin() + 116, bytes.end()), Hex("FFFFFFFF"));
  // The negative width must leave the whole region and stroke adjust untouched.
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 116), Bytes(116, 0));
  const std::string text = p.toString();
  const std::string tail = "; stroke_adjust=STROKEADJUST_OFF; min_linewidth=-1";
  // Guards the subtraction below: with unsigned sizes a shorter text would wrap round to a huge
  // position and make substr throw.
  ASSERT_GE(text.size(), tail.size());
  EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
}

// Starts with lo greater in both later fields, then removes hi's advantages one at a time so that
// each next field has to decide.
TEST(PageRenderParams, TrapRegionDecidesBeforeStrokeAdjust) {
  PageRenderParams lo;
  lo.setStrokeAdjust(STROKEADJUST_AUTO);
  lo.setMinLinewidth(100);
  PageRenderParams hi;
  TrapRegion region;
  region.setTrappingEnabled(true);
  hi.setTrapregionParams(region);
  ExpectStrictlyOrdered(lo, hi);
  hi.setTrapregionParams(TrapRegion());
  ExpectStrictlyOrdered(hi, lo);  // then stroke adjust: off below auto
  hi.setStrokeAdjust(STROKEADJUST_AUTO);
  // Stroke adjust ties now, leaving 0 against 100.
  ExpectStrictlyOrdered(hi, lo);  // then the line width
}

}  // namespace
}  // namespace tarn::iface::brix::testing
