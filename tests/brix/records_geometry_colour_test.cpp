// SPDX-License-Identifier: Apache-2.0
// The geometry, colour value and colour parameter records: their default and
// full forms as text and bytes, and the behaviour particular to each.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "fixtures.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

// Golden texts and bytes, one field to a group; doubles are written as their
// eight little-endian bytes (1.0 is 000000000000F03F).
constexpr std::string_view kDefaultEntryText =
    "ColorMapEntry; rgb_color='none'; cmyk_color='none'; tolerance=0; name=";
// Fourteen bytes in all: an absent colour is a single 00 flag with no room kept for its value, 8
// bytes of tolerance follow, then a 4-byte length with no characters after it.
constexpr std::string_view kDefaultEntryHex =
    "00 00"              // no rgb, no cmyk
    " 0000000000000000"  // tolerance 0
    " 00000000";         // name ""
// A nested record prints its own name and fields with the same "; " separator and no closing mark,
// so the entry's fields simply run on after the last colour component.
constexpr std::string_view kFullEntryText =
    "ColorMapEntry; rgb_color=Rgb; r=1; g=0.5; b=0.25; cmyk_color=Cmyk; c=0.25; m=0.5; y=1; "
    "k=2; tolerance=0.05; name=Red";
// A present colour is an 01 flag with its doubles straight after it: 1 + 24 bytes for rgb, 1 + 32
// for cmyk. With 8 for the tolerance and 4 + 3 for the name this makes 73 bytes. The name is a
// little-endian byte count and then the characters, with no terminator.
constexpr std::string_view kFullEntryHex =
    "01"                                                   // rgb present
    " 000000000000F03F 000000000000E03F 000000000000D03F"  // 1, 0.5, 0.25
    " 01"                                                  // cmyk present
    " 000000000000D03F 000000000000E03F 000000000000F03F"  // 0.25, 0.5, 1
    " 0000000000000040"                                    // 2
    " 9A9999999999A93F"                                    // tolerance 0.05
    " 03000000 526564";                                    // "Red"
// An empty string leaves nothing between '=' and ';', unlike an absent optional, which prints
// 'none'. PageColorParams embeds this text twice, once for rgb and once for cmyk.
constexpr std::string_view kDefaultInputText =
    "InputColorParams; profile_path=; intent=RENDERINGINTENT_PERCEPTUAL; "
    "overrule=OVERRULEEMBEDDEDPROFILEINTENT_NO; color_map=[]";
constexpr std::string_view kDefaultOverprintText =
    "OverprintParams; overprint_simulation=0; black_text_overprint=BLACKOVERPRINTVALUES_OFF; "
    "black_lineart_overprint=0; white_text_knockout=0";

// The path is the only part that varies, so one function serves both members of the full
// PageColorParams. It becomes a std::string first because operator+ does not join a std::string
// and a std::string_view before C++26.
std::string FullInputText(std::string_view path) {
  return "InputColorParams; profile_path=" + std::string(path) +
         "; intent=RENDERINGINTENT_SATURATION; overrule=OVERRULEEMBEDDEDPROFILEINTENT_YES; "
         "color_map=[" +
         std::string(kFullEntryText) + ", " + std::string(kDefaultEntryText) + "]";
}

// The path must come with its 4-byte length already in front, as in the two constants below. For
// "rgb.icc" the result is 11 + 12 + 73 + 14 = 110 bytes: path, three 4-byte numbers, full entry,
// default entry.
std::string FullInputHex(std::string_view pathHex) {
  return std::string(pathHex) +
         " 02000000"   // intent: saturation
         " 01000000"   // overrule: yes
         " 02000000 "  // two colour map entries
         + std::string(kFullEntryHex) + " " + std::string(kDefaultEntryHex);
}

// The count in front must match the characters: 7 for "rgb.icc" here, 8 for "cmyk.icc" below.
constexpr std::string_view kRgbPathHex = "07000000 7267622E696363";     // "rgb.icc"
constexpr std::string_view kCmykPathHex = "08000000 636D796B2E696363";  // "cmyk.icc"

}  // namespace

// The unnamed namespace is closed before these specialisations because an explicit specialisation
// must stand in a namespace that encloses its primary template. The texts and bytes are written
// out by hand rather than produced by the marshallers, so a change of format shows up as a
// mismatch.
template <>
struct Golden<PairXY> {
  static std::string DefaultText() { return "PairXY; x=0; y=0"; }
  // Two doubles of 8 bytes each, and 0.0 has no bit set.
  static Bytes DefaultBytes() { return Bytes(16, 0); }
  static std::string FullText() { return "PairXY; x=1.5; y=-2"; }
  // 1.5 is 0x3FF8 followed by zeros and -2 is 0xC000 followed by zeros; in little-endian order the
  // sign and exponent come last in each group.
  static Bytes FullBytes() { return Hex("000000000000F83F 00000000000000C0"); }
};

// A box is its two corners one after the other, without any tag or length between them: 2 x 16 =
// 32 bytes.
template <>
struct Golden<Box> {
  static std::string DefaultText() { return "Box; min=PairXY; x=0; y=0; max=PairXY; x=0; y=0"; }
  static Bytes DefaultBytes() { return Bytes(32, 0); }
  // Min above Max in x: stored, printed and sent as given.
  static std::string FullText() { return "Box; min=PairXY; x=1; y=2; max=PairXY; x=-3; y=0.5"; }
  static Bytes FullBytes() {
    return Hex(
        "000000000000F03F 0000000000000040"     // min 1, 2
        " 00000000000008C0 000000000000E03F");  // max -3, 0.5
  }
};

template <>
struct Golden<Transformation> {
  // All zero, not the identity.
  static std::string DefaultText() { return "Transformation; a=0; b=0; c=0; d=0; tx=0; ty=0"; }
  // Six doubles of 8 bytes.
  static Bytes DefaultBytes() { return Bytes(48, 0); }
  static std::string FullText() { return "Transformation; a=1; b=2; c=3; d=4; tx=0.5; ty=-1"; }
  // Each coefficient has a different value, so two fields swapped in the encoding would change
  // these bytes.
  static Bytes FullBytes() {
    return Hex(
        "000000000000F03F 0000000000000040 0000000000000840"     // a 1, b 2, c 3
        " 0000000000001040 000000000000E03F 000000000000F0BF");  // d 4, tx 0.5, ty -1
  }
};

template <>
struct Golden<Rgb> {
  static std::string DefaultText() { return "Rgb; r=0; g=0; b=0"; }
  static Bytes DefaultBytes() { return Bytes(24, 0); }
  static std::string FullText() { return "Rgb; r=1; g=0.5; b=0.25"; }
  static Bytes FullBytes() { return Hex("000000000000F03F 000000000000E03F 000000000000D03F"); }
};

// k is 2, above the usual 0 to 1, so a marshaller or printer that clamped components would fail
// here.
template <>
struct Golden<Cmyk> {
  static std::string DefaultText() { return "Cmyk; c=0; m=0; y=0; k=0"; }
  static Bytes DefaultBytes() { return Bytes(32, 0); }
  static std::string FullText() { return "Cmyk; c=0.25; m=0.5; y=1; k=2"; }
  static Bytes FullBytes() {
    return Hex("000000000000D03F 000000000000E03F 000000000000F03F 0000000000000040");
  }
};

// The texts and bytes come from the shared constants, which the colour maps of the larger records
// also use, so an entry has the same expected form alone and inside a list.
template <>
struct Golden<ColorMapEntry> {
  static std::string DefaultText() { return std::string(kDefaultEntryText); }
  static Bytes DefaultBytes() { return Hex(kDefaultEntryHex); }
  static std::string FullText() { return std::string(kFullEntryText); }
  static Bytes FullBytes() { return Hex(kFullEntryHex); }
};

template <>
struct Golden<SpotMapEntry> {
  static std::string DefaultText() { return "SpotMapEntry; spot=; name="; }
  // Two empty strings, each just its 4-byte length of 0.
  static Bytes DefaultBytes() { return Hex("00000000 00000000"); }
  static std::string FullText() { return "SpotMapEntry; spot=Orange; name=Spot 1"; }
  static Bytes FullBytes() {
    return Hex(
        "06000000 4F72616E6765"     // spot "Orange"
        " 06000000 53706F742031");  // name "Spot 1"
  }
};

template <>
struct Golden<SpotTableEntry> {
  static std::string DefaultText() { return "SpotTableEntry; spot=; tint=[]"; }
  // The first group is the length of the empty spot name, the second the number of tint values;
  // both are 4 bytes wide.
  static Bytes DefaultBytes() { return Hex("00000000 00000000"); }
  static std::string FullText() { return "SpotTableEntry; spot=Orange; tint=[0, 50, 100]"; }
  // The tint's count is followed by 4-byte integers: 50 is 0x32 and 100 is 0x64, low byte first.
  // The record takes 10 + 4 + 12 = 26 bytes.
  static Bytes FullBytes() {
    return Hex(
        "06000000 4F72616E6765"                   // spot "Orange"
        " 03000000 00000000 32000000 64000000");  // tint [0, 50, 100]
  }
};

template <>
struct Golden<InputColorParams> {
  static std::string DefaultText() { return std::string(kDefaultInputText); }
  static Bytes DefaultBytes() {
    return Hex(
        "00000000"     // profile path ""
        " 00000000"    // intent 0
        " 00000000"    // overrule 0
        " 00000000");  // empty colour map
  }
  // The path given here must spell the same name as the hex constant used in FullBytes.
  static std::string FullText() { return FullInputText("rgb.icc"); }
  static Bytes FullBytes() { return Hex(FullInputHex(kRgbPathHex)); }
};

template <>
struct Golden<OverprintParams> {
  static std::string DefaultText() { return std::string(kDefaultOverprintText); }
  // A bool takes one byte and the enum four, so the record is 1 + 4 + 1 + 1 = 7 bytes with no
  // padding between fields.
  static Bytes DefaultBytes() { return Hex("00 00000000 00 00"); }
  static std::string FullText() {
    return "OverprintParams; overprint_simulation=1; "
           "black_text_overprint=BLACKOVERPRINTVALUES_FORCE_OVER_PRINT; "
           "black_lineart_overprint=1; white_text_knockout=1";
  }
  static Bytes FullBytes() { return Hex("01 01000000 01 01"); }
};

template <>
struct Golden<PageColorParams> {
  static std::string DefaultText() {
    return "PageColorParams; output_intent_path='none'; rgb=" + std::string(kDefaultInputText) +
           "; cmyk=" + std::string(kDefaultInputText) +
           "; spot_map=[]; spot_table=[]; overprint=" + std::string(kDefaultOverprintText) +
           "; ignore_blend_space=0";
  }
  // 1 + 2 x 16 + 4 + 4 + 7 + 1 = 49 bytes: every empty list is its count 0.
  static Bytes DefaultBytes() { return Bytes(49, 0); }
  // The rgb and cmyk members differ only in their paths, so members written in the wrong order
  // still show up.
  static std::string FullText() {
    return "PageColorParams; output_intent_path=intent.icc; rgb=" + FullInputText("rgb.icc") +
           "; cmyk=" + FullInputText("cmyk.icc") +
           "; spot_map=[SpotMapEntry; spot=Orange; name=Spot 1]"
           "; spot_table=[SpotTableEntry; spot=Orange; tint=[0, 50, 100]]"
           "; overprint=" +
           Golden<OverprintParams>::FullText() + "; ignore_blend_space=1";
  }
  // The lone "01000000" groups are the list counts, one entry each. The sum is 15 for the path
  // with its flag, 110 for rgb, 111 for cmyk, 4 + 20 for the spot map, 4 + 26 for the spot table,
  // 7 for overprint and 1 for the last flag: 298 bytes.
  static Bytes FullBytes() {
    return Concat({Hex("01 0A000000 696E74656E742E696363"),  // output intent path "intent.icc"
                   Hex(FullInputHex(kRgbPathHex)), Hex(FullInputHex(kCmykPathHex)), Hex("01000000"),
                   Golden<SpotMapEntry>::FullBytes(),                     // spot map
                   Hex("01000000"), Golden<SpotTableEntry>::FullBytes(),  // spot table
                   Golden<OverprintParams>::FullBytes(),                  // overprint
                   Hex("01")});                                           // ignore blend space
  }
};

using GeometryColourRecords =
    ::testing::Types<PairXY, Box, Transformation, Rgb, Cmyk, ColorMapEntry, SpotMapEntry,
                     SpotTableEntry, InputColorParams, OverprintParams, PageColorParams>;
// Runs the tests of GoldenForms once for each type in the list; a new record needs both a Golden
// specialisation and a place in that list. The specialisations have to come first, since one
// declared after a use that instantiates the template is ill-formed.
INSTANTIATE_TYPED_TEST_SUITE_P(GeometryColourRecord, GoldenForms, GeometryColourRecords);

namespace {

// ---- geometry ---------------------------------------------------------------------

TEST(Geometry, RealNumbersPrintInGeneralNotationWithSixDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // The values sit on both sides of the switch to an exponent, which happens below 1e-4 and from
  // 1e6 up: 0.0001 and 123456 stay plain, while 0.00001 and 1234567 do not. 1234567 is also
  // rounded to six significant digits, giving 1.23457e+06, and trailing zeros are dropped.
  const Case cases[] = {
      {1, "1"},
      {0.25, "0.25"},
      {0.0001, "0.0001"},
      {0.00001, "1e-05"},
      {123456, "123456"},
      {1234567, "1.23457e+06"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.333333"},
      {-0.0, "-0"},
      {1e100, "1e+100"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
  };
  // Only x varies, so a failure points to the number's formatting; the expected text is streamed
  // to tell which case failed.
  for (const auto& c : cases) {
    EXPECT_EQ(MakePair(c.value, 0).toString(), std::string("PairXY; x=") + c.text + "; y=0")
        << c.text;
  }
}

TEST(Geometry, IdentityHasOnesOnTheDiagonal) {
  // A default transformation is all zeros, so the two ones must be set by hand, and the result
  // must differ from the default.
  Transformation t;
  t.setA(1);
  t.setD(1);
  EXPECT_EQ(t.toString(), "Transformation; a=1; b=0; c=0; d=1; tx=0; ty=0");
  EXPECT_NE(t, Transformation());
}

TEST(Geometry, NegativeZeroEqualsZeroButKeepsItsSign) {
  const PairXY negative = MakePair(-0.0, 0);
  // Equality and both directions of less-than have to agree here: neither value is less, so the
  // two are equivalent as keys, even though their text and bytes differ.
  EXPECT_TRUE(negative == PairXY());
  EXPECT_FALSE(negative < PairXY());
  EXPECT_FALSE(PairXY() < negative);
  EXPECT_EQ(negative.toString(), "PairXY; x=-0; y=0");
  EXPECT_EQ(Encoded<PairXYMarshaller>(negative),
            Hex("0000000000000080 0000000000000000"));  // sign bit kept
  // Comparing getX() with -0.0 would also pass for plain zero, so the sign is read with signbit.
  EXPECT_TRUE(std::signbit(Decoded<PairXYMarshaller>(Encoded<PairXYMarshaller>(negative)).getX()));
}

TEST(Geometry, BoxesOrderByMinThenMax) {
  // Equal Min: Max decides.
  ExpectStrictlyOrdered(MakeBox(1, 1, 5, 5), MakeBox(1, 1, 5, 6));
  // Max.x decides, 4 against 5, although Max.y would order them the other way, 9 against 0.
  ExpectStrictlyOrdered(MakeBox(1, 1, 4, 9), MakeBox(1, 1, 5, 0));
  // A smaller Min.x is less whatever the other coordinates hold.
  ExpectStrictlyOrdered(MakeBox(0, 100, 100, 100), MakeBox(1, -100, -100, -100));
  // Then Min.y, before Max.
  ExpectStrictlyOrdered(MakeBox(1, 0, 100, 100), MakeBox(1, 1, -100, -100));
}

TEST(Geometry, ACornerIsChangedOnlyBySettingIt) {
  Box box = MakeBox(1, 2, 3, 4);
  // A copy of the corner, so the setX below cannot reach the box until setMin stores it back.
  PairXY min = box.getMin();
  min.setX(10);
  EXPECT_EQ(box.getMin().getX(), 1);
  box.setMin(min);
  EXPECT_EQ(box.getMin().getX(), 10);
  min.setX(20);  // the box holds its own copy
  EXPECT_EQ(box.getMin().getX(), 10);
}

TEST(Geometry, TransformationComparesCoefficientsInOrder) {
  // Builds a transformation with one coefficient set and the other five left at zero. The index
  // follows the order of the setter table, a, b, c, d, tx, ty, and must lie in 0 to 5.
  auto with = [](int index, double value) {
    Transformation t;
    void (Transformation::*setters[])(double) = {&Transformation::setA,  &Transformation::setB,
                                                 &Transformation::setC,  &Transformation::setD,
                                                 &Transformation::setTx, &Transformation::setTy};
    (t.*setters[index])(value);
    return t;
  };
  // Goes through the 15 pairs of coefficients. With earlier 0 and later 5, lo has tx and ty as 0
  // and 100 and a as 0, while hi has a as 1: the 1 in the earlier place must outweigh the 100 in
  // the later one.
  for (int earlier = 0; earlier < 6; ++earlier) {
    for (int later = earlier + 1; later < 6; ++later) {
      Transformation lo = with(later, 100);
      Transformation hi = with(earlier, 1);
      ExpectStrictlyOrdered(lo, hi);
    }
  }
}

// ---- colour values ----------------------------------------------------------------

TEST(ColourValues, ComponentsOutsideAnyRangeAreKept) {
  // NaN is unequal to itself, so this test cannot compare whole records; it checks the other
  // components by value, this one with isnan, and the round trip through the bytes.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Rgb rgb = MakeRgb(-1, 250, nan);
  EXPECT_EQ(rgb.toString(), "Rgb; r=-1; g=250; b=nan");
  const Bytes bytes = Encoded<RgbMarshaller>(rgb);
  // -1 is 0xBFF0, 250 is 0x406F40 and the quiet NaN 0x7FF8, each followed by zeros and stored low
  // byte first.
  EXPECT_EQ(bytes, Hex("000000000000F0BF 0000000000406F40 000000000000F87F"));
  const Rgb back = Decoded<RgbMarshaller>(bytes);
  EXPECT_EQ(back.getR(), -1);
  EXPECT_EQ(back.getG(), 250);
  EXPECT_TRUE(std::isnan(back.getB()));
  // Encoding the decoded record again must give the same bytes, the NaN's bits included.
  EXPECT_EQ(Encoded<RgbMarshaller>(back), bytes);

  const Cmyk cmyk = MakeCmyk(101, -0.5, 1e9, nan);
  EXPECT_EQ(cmyk.toString(), "Cmyk; c=101; m=-0.5; y=1e+09; k=nan");
  EXPECT_EQ(Encoded<CmykMarshaller>(Decoded<CmykMarshaller>(Encoded<CmykMarshaller>(cmyk))),
            Encoded<CmykMarshaller>(cmyk));
}

TEST(ColorMapEntry, TheTwoColoursAreIndependent) {
  // Sets the two colours in turn and then clears the first, checking after each step that the
  // other keeps its state and value.
  ColorMapEntry entry;
  entry.setRgbColor(MakeRgb(1, 0, 0));
  EXPECT_TRUE(entry.hasRgbColor());
  EXPECT_FALSE(entry.hasCmykColor());
  entry.setCmykColor(MakeCmyk(0, 1, 1, 0));
  EXPECT_TRUE(entry.hasRgbColor());
  EXPECT_EQ(entry.getRgbColor(), MakeRgb(1, 0, 0));
  entry.clearRgbColor();
  EXPECT_FALSE(entry.hasRgbColor());
  EXPECT_EQ(entry.getCmykColor(), MakeCmyk(0, 1, 1, 0));
  EXPECT_EQ(entry.toString(),
            "ColorMapEntry; rgb_color='none'; cmyk_color=Cmyk; c=0; m=1; y=1; k=0; tolerance=0; "
            "name=");
}

TEST(ColorMapEntry, OnlyRgbExampleText) {
  EXPECT_EQ(MakeEntry(MakeRgb(1, 0, 0), std::nullopt, 0.05, "Red").toString(),
            "ColorMapEntry; rgb_color=Rgb; r=1; g=0; b=0; cmyk_color='none'; tolerance=0.05; "
            "name=Red");
}

TEST(ColorMapEntry, BothColoursAdd56BytesRgbFirst) {
  const ColorMapEntry neither = MakeEntry(std::nullopt, std::nullopt, 0.5, "Blue");
  const ColorMapEntry both = MakeEntry(MakeRgb(0, 0, 1), MakeCmyk(1, 1, 0, 0), 0.5, "Blue");
  // Two absent flags, the 8-byte tolerance, the name's length and the four characters of "Blue":
  // 18 bytes.
  EXPECT_EQ(ColorMapEntryMarshaller::SizeOf(neither), 2 + 8 + 4 + 4);
  // The flags are counted in both sizes, so only the values add: 3 x 8 for rgb and 4 x 8 for cmyk,
  // which gives 74.
  EXPECT_EQ(ColorMapEntryMarshaller::SizeOf(both), ColorMapEntryMarshaller::SizeOf(neither) + 56);
  // With rgb absent, the cmyk flag is already the second byte; a decoder must read each flag
  // before it knows where the next field starts.
  const ColorMapEntry onlyCmyk = MakeEntry(std::nullopt, MakeCmyk(0.25, 0, 0, 0), 0, "");
  EXPECT_EQ(Encoded<ColorMapEntryMarshaller>(onlyCmyk),
            Hex("00"                                                      // no rgb
                " 01 000000000000D03F 0000000000000000 0000000000000000"  // cmyk
                " 0000000000000000"                                       //
                " 0000000000000000"                                       // tolerance
                " 00000000"));                                            // name
}

TEST(ColorMapEntry, ClearingAnAbsentColourChangesNothing) {
  // The other fields are filled in so that a clear reaching beyond its own colour would be
  // noticed.
  ColorMapEntry entry = MakeEntry(std::nullopt, MakeCmyk(1, 0, 0, 0), 0.1, "x");
  const ColorMapEntry before = entry;
  entry.clearRgbColor();
  EXPECT_EQ(entry, before);
  EXPECT_EQ(entry.toString(), before.toString());
}

TEST(ColorMapEntry, GetOrDefaultReturnsTheValueOrTheArgument) {
  ColorMapEntry entry;
  const Rgb fallbackRgb = MakeRgb(0.1, 0.2, 0.3);
  const Cmyk fallbackCmyk = MakeCmyk(0.1, 0.2, 0.3, 0.4);
  // With no colour set the argument comes back; once one is set the same argument must be ignored,
  // and after clearing it is used again.
  EXPECT_EQ(entry.getOrDefaultRgbColor(fallbackRgb), fallbackRgb);
  EXPECT_EQ(entry.getOrDefaultCmykColor(fallbackCmyk), fallbackCmyk);
  entry.setRgbColor(MakeRgb(1, 1, 1));
  entry.setCmykColor(MakeCmyk(1, 1, 1, 1));
  EXPECT_EQ(entry.getOrDefaultRgbColor(fallbackRgb), MakeRgb(1, 1, 1));
  EXPECT_EQ(entry.getOrDefaultCmykColor(fallbackCmyk), MakeCmyk(1, 1, 1, 1));
  entry.clearRgbColor();
  entry.clearCmykColor();
  EXPECT_FALSE(entry.hasRgbColor());
  EXPECT_FALSE(entry.hasCmykColor());
  EXPECT_EQ(entry.getOrDefaultRgbColor(fallbackRgb), fallbackRgb);
  EXPECT_EQ(entry.getOrDefaultCmykColor(fallbackCmyk), fallbackCmyk);
  // A cleared colour must leave no trace in the comparison: the entry equals one that never held a
  // value.
  EXPECT_EQ(entry, ColorMapEntry());
}

TEST(ColorMapEntry, AbsentColourGettersReportAndThrow) {
  const ColorMapEntry entry = MakeEntry(std::nullopt, std::nullopt, 0.5, "n");
  // The getter is called inside a lambda so that the helper can run it and observe the failure;
  // the cast to void discards a result that is not wanted. The doubled backslash is a single one
  // in the expected string.
  ExpectAbsentOptionalReport([&] { (void)entry.getRgbColor(); }, "src\\ColorMapEntry", 39,
                             "tarn::iface::brix::ColorMapEntry::getRgbColor");
  ExpectAbsentOptionalReport([&] { (void)entry.getCmykColor(); }, "src\\ColorMapEntry", 65,
                             "tarn::iface::brix::ColorMapEntry::getCmykColor");
  // A failed read must not have created a default colour in the entry.
  EXPECT_EQ(entry, MakeEntry(std::nullopt, std::nullopt, 0.5, "n"));
}

TEST(ColorMapEntry, AbsentColourIsLessThanAnyPresentOne) {
  // Whatever the present value and the later fields hold.
  ExpectStrictlyOrdered(MakeEntry(std::nullopt, std::nullopt, 9, "zzz"),
                        MakeEntry(Rgb(), std::nullopt, 0, ""));
  // Rgb is compared first, and its absence on the left settles the order, however large the left
  // side's cmyk and however negative the right side's rgb.
  ExpectStrictlyOrdered(MakeEntry(std::nullopt, MakeCmyk(9, 9, 9, 9), 9, "zzz"),
                        MakeEntry(MakeRgb(-9, -9, -9), std::nullopt, 0, ""));
  ExpectStrictlyOrdered(MakeEntry(Rgb(), std::nullopt, 9, "zzz"),
                        MakeEntry(Rgb(), MakeCmyk(-1, 0, 0, 0), 0, ""));
  // Present values compare by value; then tolerance; then name byte-wise.
  ExpectStrictlyOrdered(MakeEntry(MakeRgb(0, 1, 0), std::nullopt, 9, ""),
                        MakeEntry(MakeRgb(0, 1, 0.5), std::nullopt, 0, ""));
  // The tolerance decides, 0.1 against 0.2, though the names would order the other way.
  ExpectStrictlyOrdered(MakeEntry(std::nullopt, std::nullopt, 0.1, "zz"),
                        MakeEntry(std::nullopt, std::nullopt, 0.2, "a"));
  // Where one name is the beginning of the other, the shorter is less.
  ExpectStrictlyOrdered(MakeEntry(std::nullopt, std::nullopt, 0, "Re"),
                        MakeEntry(std::nullopt, std::nullopt, 0, "Red"));
  EXPECT_EQ(MakeEntry(std::nullopt, std::nullopt, 0, "a"),
            MakeEntry(std::nullopt, std::nullopt, 0, "a"));
}

TEST(SpotEntries, SpotDecidesBeforeName) {
  ExpectStrictlyOrdered(MakeSpotMapEntry("A", "z"), MakeSpotMapEntry("B", "a"));
  ExpectStrictlyOrdered(MakeSpotMapEntry("A", "a"), MakeSpotMapEntry("A", "b"));
  // Bytes compare as unsigned characters.
  ExpectStrictlyOrdered(MakeSpotMapEntry("A", "z"), MakeSpotMapEntry("A", "\xE9"));
  // The spot name decides before the tint: an empty curve would otherwise come before {100}.
  ExpectStrictlyOrdered(MakeSpotTableEntry("A", TintCurve{100}), MakeSpotTableEntry("B", {}));
}

TEST(SpotEntries, TintCurvesOrderLexicographicallyBySignedValue) {
  // The curves below are measured against {1, 2}: {1, 2, 0} is greater because it goes on after
  // equal values, while {1, -5, 9} is less at its second value despite being longer. Compared as
  // unsigned, -5 would be above 2 and that case would fail.
  const SpotTableEntry base = MakeSpotTableEntry("Orange", TintCurve{1, 2});
  ExpectStrictlyOrdered(base, MakeSpotTableEntry("Orange", TintCurve{1, 2, 0}));
  ExpectStrictlyOrdered(MakeSpotTableEntry("Orange", TintCurve{1, -5, 9}), base);
  ExpectStrictlyOrdered(MakeSpotTableEntry("Orange", TintCurve{}), base);
  EXPECT_EQ(base, MakeSpotTableEntry("Orange", TintCurve{1, 2}));
}

TEST(SpotEntries, TextAndBytesKeepAnyContent) {
  // Negative tint values, and strings with separators and non-ASCII bytes.
  const SpotTableEntry entry = MakeSpotTableEntry("a; b=c", TintCurve{-1, 2147483647});
  // The text is not escaped, so "a; b=c" reads like two fields. The text alone does not show where
  // a string ends; the bytes do, through the length in front.
  EXPECT_EQ(entry.toString(), "SpotTableEntry; spot=a; b=c; tint=[-1, 2147483647]");
  EXPECT_EQ(Encoded<SpotTableEntryMarshaller>(entry),
            Hex("06000000 613B20623D63"           // spot
                " 02000000 FFFFFFFF FFFFFF7F"));  // tint
  // Spot length and 6 characters, tint count and two 4-byte values: 22 bytes.
  EXPECT_EQ(SpotTableEntryMarshaller::SizeOf(entry), 4 + 6 + 4 + 2 * 4);
}

// ---- colour parameters ------------------------------------------------------------

TEST(InputColorParams, PlenumValuesAreKeptAndPrintedByPlenum) {
  // The casts give enum values outside the listed names, one positive and one negative. The text
  // loses the number, the bytes keep it: -2 travels as FEFFFFFF.
  const InputColorParams p = MakeInput("", static_cast<plenum::RenderingIntent>(9),
                                       static_cast<plenum::OverruleEmbeddedProfileIntent>(-2), {});
  EXPECT_EQ(p.toString(),
            "InputColorParams; profile_path=; intent=unknown RenderingIntent; overrule=unknown "
            "OverruleEmbeddedProfileIntent; color_map=[]");
  EXPECT_EQ(Encoded<InputColorParamsMarshaller>(p), Hex("00000000 09000000 FEFFFFFF 00000000"));
  const InputColorParams back =
      Decoded<InputColorParamsMarshaller>(Hex("00000000 09000000 FEFFFFFF 00000000"));
  // Cast back to int so that the numbers themselves are compared, which the text could not tell
  // apart from other unknown values.
  EXPECT_EQ(static_cast<int>(back.getIntent()), 9);
  EXPECT_EQ(static_cast<int>(back.getOverrule()), -2);
}

TEST(InputColorParams, OrdersByPathIntentOverruleThenColourMap) {
  const auto intent = plenum::RENDERINGINTENT_PERCEPTUAL;
  const auto overrule = plenum::OVERRULEEMBEDDEDPROFILEINTENT_NO;
  const ColorMapEntry red = MakeEntry(MakeRgb(1, 0, 0), std::nullopt, 0, "Red");
  const ColorMapEntry blue = MakeEntry(MakeRgb(0, 0, 1), std::nullopt, 0, "Blue");
  // In this and the next two checks the left record is greater in the fields after the deciding
  // one, so a comparison that took the fields in another order would fail.
  ExpectStrictlyOrdered(MakeInput("a", plenum::RENDERINGINTENT_ABSOLUTE_COLORIMETRIC,
                                  plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES, {red}),
                        MakeInput("b", intent, overrule, {}));
  // The intent is compared as a signed number: -1 comes below perceptual, which is 0.
  ExpectStrictlyOrdered(MakeInput("a", static_cast<plenum::RenderingIntent>(-1),
                                  plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES, {red}),
                        MakeInput("a", intent, overrule, {}));
  ExpectStrictlyOrdered(MakeInput("a", intent, overrule, {red}),
                        MakeInput("a", intent, plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES, {}));
  // Colour maps: lexicographic by entry, a proper prefix being less.
  ExpectStrictlyOrdered(MakeInput("a", intent, overrule, {blue}),
                        MakeInput("a", intent, overrule, {blue, blue}));
  // The first entries decide, blue's r of 0 against red's 1, so the longer list is still the
  // lesser one.
  ExpectStrictlyOrdered(MakeInput("a", intent, overrule, {blue, red}),
                        MakeInput("a", intent, overrule, {red}));
  EXPECT_EQ(MakeInput("a", intent, overrule, {red, blue}),
            MakeInput("a", intent, overrule, {red, blue}));
}

TEST(OverprintParams, UnlistedBlackTextValueIsKept) {
  OverprintParams p;
  p.setBlackTextOverprint(static_cast<BlackOverPrintValues>(7));
  EXPECT_EQ(p.toString(),
            "OverprintParams; overprint_simulation=0; black_text_overprint=unknown "
            "BlackOverPrintValues; black_lineart_overprint=0; white_text_knockout=0");
  EXPECT_EQ(Encoded<OverprintParamsMarshaller>(p), Hex("00 07000000 00 00"));
  // FDFFFFFF is -3 in two's complement. The bools around it are 1, 0 and 1, so reading one of them
  // from a neighbour's place would show.
  const OverprintParams decoded = Decoded<OverprintParamsMarshaller>(Hex("01 FDFFFFFF 00 01"));
  EXPECT_EQ(static_cast<int>(decoded.getBlackTextOverprint()), -3);
  EXPECT_TRUE(decoded.getOverprintSimulation());
  EXPECT_FALSE(decoded.getBlackLineartOverprint());
  EXPECT_TRUE(decoded.getWhiteTextKnockout());
  EXPECT_EQ(Encoded<OverprintParamsMarshaller>(decoded), Hex("01 FDFFFFFF 00 01"));
  // Signed: -3 is below every listed value.
  ExpectStrictlyOrdered(decoded, MakeOverprint(true, BLACKOVERPRINTVALUES_OFF, false, true));
}

TEST(PageColorParams, EmptyOutputIntentPathIsPresent) {
  PageColorParams p;
  // Setting an empty string differs from never setting one: the flag becomes 01 and a zero length
  // follows, which keeps the two states apart after decoding.
  p.setOutputIntentPath("");
  EXPECT_TRUE(p.hasOutputIntentPath());
  EXPECT_EQ(p.getOutputIntentPath(), "");
  EXPECT_EQ(p.getOrDefaultOutputIntentPath("fallback"), "");
  const std::string text = p.toString();
  // rfind with position 0 can match only at the start, so this asks whether the text begins with
  // the given words.
  EXPECT_EQ(text.rfind("PageColorParams; output_intent_path=; rgb=InputColorParams;", 0), 0u)
      << text;
  const Bytes bytes = Encoded<PageColorParamsMarshaller>(p);
  // The default record's 49 bytes plus the path's length. This is an ASSERT because the iterator
  // arithmetic below needs at least five bytes.
  ASSERT_EQ(bytes.size(), 49u + 4u);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 5), Hex("01 00000000"));
  // What remains after the flag and the length is the rest of a default record: 49 - 1 = 48 zero
  // bytes.
  EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.end()), Bytes(48, 0));
  const PageColorParams back = Decoded<PageColorParamsMarshaller>(bytes);
  EXPECT_TRUE(back.hasOutputIntentPath());
  EXPECT_EQ(back, p);
  // Absent is less than present, even present and empty.
  ExpectStrictlyOrdered(PageColorParams(), p);
}

TEST(PageColorParams, ClearedOutputIntentPathIsOneZeroByte) {
  PageColorParams p = Sample<PageColorParams>::Full();
  const std::int32_t withPath = PageColorParamsMarshaller::SizeOf(p);
  p.clearOutputIntentPath();
  EXPECT_FALSE(p.hasOutputIntentPath());
  EXPECT_EQ(p.getOrDefaultOutputIntentPath("fallback"), "fallback");
  // The length and the ten characters of "intent.icc" go, while the flag byte stays and turns to
  // 0.
  EXPECT_EQ(PageColorParamsMarshaller::SizeOf(p), withPath - 4 - 10);
  const Bytes bytes = Encoded<PageColorParamsMarshaller>(p);
  // Stops the test here if nothing was encoded, as bytes[0] would then be out of range.
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(Bytes(bytes.begin() + 1, bytes.begin() + 5), Hex("07000000"));  // rgb's path length
  EXPECT_EQ(p.toString().rfind("PageColorParams; output_intent_path='none'; rgb=", 0), 0u);
  p.clearOutputIntentPath();  // already absent: nothing changes
  EXPECT_EQ(Encoded<PageColorParamsMarshaller>(p), bytes);
}

TEST(PageColorParams, AbsentOutputIntentPathReportsAndThrows) {
  const PageColorParams p;
  // The record is const and default, so the path has never been set; the check after this one
  // confirms that the failed read did not set it.
  ExpectAbsentOptionalReport([&] { (void)p.getOutputIntentPath(); }, "src\\PageColorParams", 39,
                             "tarn::iface::brix::PageColorParams::getOutputIntentPath");
  EXPECT_FALSE(p.hasOutputIntentPath());
}

TEST(PageColorParams, CmykColourMapsOrderOtherwiseEqualRecords) {
  // Both records start from the same full sample, so they differ only in what is changed below.
  const PageColorParams base = Sample<PageColorParams>::Full();
  PageColorParams lo = base;
  PageColorParams hi = base;
  // auto makes copies here, so a change has to be carried back step by step: the map into cmyk,
  // then cmyk into the record. back() needs a colour map that is not empty, which the full sample
  // must provide.
  auto cmyk = base.getCmyk();
  auto map = cmyk.getColorMap();
  map.back().setName("A");
  cmyk.setColorMap(map);
  lo.setCmyk(cmyk);
  map.back().setName("B");
  cmyk.setColorMap(map);
  hi.setCmyk(cmyk);
  // A later field that would order the other way does not matter.
  lo.setIgnoreBlendSpace(true);
  // lo now has true and hi false, so this field alone would put lo after hi; the name "A" against
  // "B" deep inside cmyk must win.
  hi.setIgnoreBlendSpace(false);
  ExpectStrictlyOrdered(lo, hi);
  // The Rgb member decides before the Cmyk member.
  auto rgb = lo.getRgb();
  // "z" sorts after the path hi still has, so the order turns round although lo's cmyk remains the
  // lesser.
  rgb.setProfilePath("z");
  lo.setRgb(rgb);
  ExpectStrictlyOrdered(hi, lo);
}

TEST(PageColorParams, RgbAndCmykAreInputColourParameters) {
  PageColorParams p;
  p.setRgb(MakeInput("in-rgb", plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC,
                     plenum::OVERRULEEMBEDDEDPROFILEINTENT_NO, {}));
  EXPECT_EQ(p.getRgb().getProfilePath(), "in-rgb");
  // The two members have the same type but separate storage: setting rgb leaves cmyk at its
  // default.
  EXPECT_EQ(p.getCmyk(), InputColorParams());
  p.setSpotMap({MakeSpotMapEntry("s", "n")});
  p.setSpotTable({MakeSpotTableEntry("s", {1})});
  EXPECT_EQ(p.getSpotMap().size(), 1u);
  EXPECT_EQ(p.getSpotTable().front().getTint(), TintCurve{1});
  // The 49 bytes already include the lengths and counts of the empty fields, so the path adds only
  // its 6 characters. The spot map entry adds two one-letter strings, 10 bytes, and the table
  // entry a string, a count and one value, 13 bytes: 78 in total.
  EXPECT_EQ(PageColorParamsMarshaller::SizeOf(p), 49 + 6 + (4 + 1 + 4 + 1) + (4 + 1 + 4 + 4));
}

}  // namespace
}  // namespace tarn::iface::brix::testing
