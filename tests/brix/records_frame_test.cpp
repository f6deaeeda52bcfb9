// SPDX-License-Identifier: Apache-2.0
// The frame records: wire layouts around the sibling library's enumerations,
// the optional paths and proof intent (presence, defaults, the fatal report
// of an absent value), field-order comparison and deep copies.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brix/CompressParams.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/RenderParams.h"
#include "fixtures.h"
#include "plenum/plenum.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

// The sibling library owns the text and wire form of its enumerations; the
// records only splice them in (its text is what TextOf writes).
Bytes PlenumBytes(plenum::RenderingIntent value) {
  // Overloading on the enumeration type lets an expected layout name just the enumerator. Since
  // the bytes come from the enumeration's own marshaller, the layouts below check where the value
  // sits between its neighbours, not how it is encoded.
  return Encoded<plenum::RenderingIntentMarshaller>(value);
}
Bytes PlenumBytes(plenum::BlackpointCompensation value) {
  return Encoded<plenum::BlackpointCompensationMarshaller>(value);
}
Bytes PlenumBytes(plenum::ImageMoireReduction value) {
  return Encoded<plenum::ImageMoireReductionMarshaller>(value);
}

// Six integers and one flag. The flag prints as 0, just like the integers, so the text alone does
// not tell the two kinds apart.
const std::string kDefaultFattenText =
    "FattenParams; text_fatten_x=0; text_fatten_y=0; line_fatten_x=0; line_fatten_y=0; "
    "fill_fatten_x=0; fill_fatten_y=0; round_linewidth=0";
// An absent optional path prints as the quoted word 'none', which differs from a present empty
// path: that one prints nothing after the equals sign.
const std::string kDefaultCompressText =
    "CompressParams; brightness=0; contrast=0; lossy=0; halftone_path='none'; "
    "transfercurve_path='none'";

std::string DefaultFrameColorText() {
  // prime_path is a plain text, so its empty default prints as nothing, while the five optionals
  // after it print 'none'. The braces on the enumeration give its zero value, which is what a
  // default record is expected to hold.
  return "FrameColorParams; prime_path=; prime_path_bw='none'; proof_path='none'; "
         "proof_ri='none'; output_intent_path='none'; ink_curves_path='none'; "
         "max_text_coverage=0; max_graphics_coverage=0; max_image_coverage=0; "
         "use_pdf_transfer_curve=0; bpc_type=" +
         TextOf(plenum::BlackpointCompensation{}) +
         "; black_preservation=0; CMYK_saturation_intent_ICC_compliant=0";
}

std::string DefaultRenderText() {
  // A nested record is spliced in with its type name and no brackets, using the same "; "
  // separator as the outer fields. The x and y after size=PairXY therefore belong to the size, and
  // the outer list simply resumes after them.
  return "RenderParams; size=PairXY; x=0; y=0; resolution=PairXY; x=0; y=0; low_res_flatten=0; "
         "shade_resolution=PairXY; x=0; y=0; image_smoothing=0; image_moire_reduction=" +
         TextOf(plenum::ImageMoireReduction{}) +
         "; convert_text_to_outlines=0; rasterize_regions_having_multiple_text=0; "
         "global_rasterization=0; fatten_params=" +
         kDefaultFattenText + "; render_large_text_as_graphics=0; render_thick_lines_as_graphics=0";
}

Bytes DefaultFrameColorBytes() {
  // Adds up to 24 bytes plus the enumeration: 4 for the length of an empty text, 5 presence bytes
  // with nothing behind them, 3 integers of 4 bytes each, and 3 single-byte flags split around the
  // enumeration.
  return Concat({Bytes(4, 0),   // empty prime path
                 Bytes(5, 0),   // five absent optionals
                 Bytes(12, 0),  // three coverages
                 Bytes(1, 0),   // use pdf transfer curve
                 PlenumBytes(plenum::BlackpointCompensation{}),
                 Bytes(2, 0)});  // black preservation, CMYK saturation intent
}

Bytes DefaultRenderBytes() {
  // The enumeration sits between 50 and 36 zero bytes. The 50 are size 16, resolution 16,
  // low-resolution flag 1, shade resolution 16 and smoothing flag 1; the 36 are three flags, the
  // 25 bytes of the fatten record and two integers of 4 bytes.
  return Concat({Bytes(16 + 16 + 1 + 16 + 1, 0),  // size to image smoothing
                 PlenumBytes(plenum::ImageMoireReduction{}),
                 Bytes(3 + 25 + 8, 0)});  // flags, fatten params, two integers
}

}  // namespace

// These specializations stand outside the unnamed namespace because they must be declared in a
// scope enclosing the primary template. They must also come before the suite is instantiated
// below, or the primary template would be used for these types first.
template <>
struct Golden<FrameColorParams> {
  static Bytes DefaultBytes() { return DefaultFrameColorBytes(); }
  // False because texts and optionals make the length depend on the values: setting the prime path
  // to "p" adds one byte to the default encoding.
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() { return DefaultFrameColorText(); }
};

template <>
struct Golden<FattenParams> {
  // Six integers of 4 bytes and a flag of 1 byte: 6 * 4 + 1 = 25.
  static Bytes DefaultBytes() { return Bytes(25, 0); }
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() { return kDefaultFattenText; }
};

template <>
struct Golden<RenderParams> {
  static Bytes DefaultBytes() { return DefaultRenderBytes(); }
  // The record holds no text and no optional, so any two values encode to the same length, even
  // though that length includes the enumeration's own size.
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() { return DefaultRenderText(); }
};

template <>
struct Golden<CompressParams> {
  // Three integers and two absent paths: 3 * 4 + 2 = 14. A present path adds its 4-byte length and
  // its characters, hence the varying size.
  static Bytes DefaultBytes() { return Bytes(14, 0); }
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() { return kDefaultCompressText; }
};

template <>
struct Golden<FrameParams> {
  static Bytes DefaultBytes() {
    // The parts follow each other with no header, count or length between them, so a change to the
    // default layout of one part has to be made here as well if it touches the 14 compress bytes.
    return Concat({DefaultFrameColorBytes(), DefaultRenderBytes(), Bytes(14, 0)});
  }
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() {
    return "FrameParams; color_params=" + DefaultFrameColorText() +
           "; render_params=" + DefaultRenderText() + "; compress_params=" + kDefaultCompressText;
  }
};

using FrameRecords =
    ::testing::Types<FrameColorParams, FattenParams, RenderParams, CompressParams, FrameParams>;
// Runs the shared contract tests once for each listed type. A record added to the list also needs
// a Golden specialization above this line.
INSTANTIATE_TYPED_TEST_SUITE_P(Frame, RecordContract, FrameRecords);

namespace {

// ---- wire layouts ---------------------------------------------------------------

TEST(FrameColorParamsWire, OptionalsAsPresenceBytesAroundTheEnumerations) {
  // Black preservation stays at its default while the flag after it is set, so the expected bytes
  // end in 00 01 and exchanging the two flags would be noticed. The mix of absent, filled and
  // empty optionals shows the three forms: one byte, five bytes plus characters, and exactly five
  // bytes.
  FrameColorParams color;
  color.setPrimePath("p");
  color.setPrimePathBw("b");
  color.setProofRi(plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC);
  color.setOutputIntentPath("");
  color.setMaxTextCoverage(320);
  color.setMaxGraphicsCoverage(300);
  color.setMaxImageCoverage(-1);
  color.setUsePdfTransferCurve(true);
  color.setBpcType(plenum::BLACKPOINTCOMPENSATION_ON);
  color.setCMYKSaturationIntentICCCompliant(true);
  // Integers are little-endian and signed: 320 is 0x140 and becomes 40 01 00 00, while -1 becomes
  // four FF bytes. The coverages take three different values so that a swapped pair cannot pass.
  ExpectWire<FrameColorParamsMarshaller>(
      color,
      Concat({Hex("01 00 00 00 70"),     // prime path "p"
              Hex("01 01 00 00 00 62"),  // prime path bw "b"
              Hex("00"),                 // no proof path
              Hex("01"), PlenumBytes(plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC),
              Hex("01 00 00 00 00"),  // output intent path, present and empty
              Hex("00"),              // no ink curves path
              Hex("40 01 00 00"),     // max text coverage 320
              Hex("2C 01 00 00"),     // max graphics coverage 300
              Hex("FF FF FF FF"),     // max image coverage -1
              Hex("01"),              // use pdf transfer curve
              PlenumBytes(plenum::BLACKPOINTCOMPENSATION_ON),
              Hex("00"),     // black preservation
              Hex("01")}));  // CMYK saturation intent ICC compliant
}

TEST(FattenParamsWire, SixIntegersThenTheFlag) {
  // The six integers are 1 to 6 in wire order, so exchanging any two of them, such as an x with
  // its y, changes the bytes.
  ExpectWire<FattenParamsMarshaller>(FullFattenParams(), Hex("01 00 00 00"  // text x
                                                             "02 00 00 00"  // text y
                                                             "03 00 00 00"  // line x
                                                             "04 00 00 00"  // line y
                                                             "05 00 00 00"  // fill x
                                                             "06 00 00 00"  // fill y
                                                             "01"));        // round linewidth
}

TEST(RenderParamsWire, EveryFieldInOrder) {
  RenderParams render = FullRenderParams();
  // With these overrides the five flags alternate 1, 0, 1, 0, 1 along the wire, so exchanging two
  // neighbouring flags changes the expected bytes.
  render.setImageSmoothing(false);
  render.setRasterizeRegionsHavingMultipleText(false);
  render.setImageMoireReduction(plenum::IMAGEMOIREREDUCTION_LOW);
  render.setRenderLargeTextAsGraphics(7);
  ExpectWire<RenderParamsMarshaller>(
      render,
      Concat({Hex("00 00 00 00 00 4C 8A 40 00 00 00 00 00 9A 82 40"),  // size 841.5, 595.25
              Hex("00 00 00 00 00 C0 92 40 00 00 00 00 00 C0 82 40"),  // resolution 1200, 600
              Hex("01"),                                               // low res flatten
              Hex("00 00 00 00 00 C0 72 40 00 00 00 00 00 C0 62 40"),  // shade 300, 150
              Hex("00"),                                               // image smoothing
              PlenumBytes(plenum::IMAGEMOIREREDUCTION_LOW),
              Hex("01"),  // convert text to outlines
              Hex("00"),  // rasterize regions having multiple text
              Hex("01"),  // global rasterization
              Encoded<FattenParamsMarshaller>(FullFattenParams()),
              Hex("07 00 00 00"),     // render large text as graphics 7
              Hex("0C 00 00 00")}));  // render thick lines as graphics 12
  // The 86 bytes besides the enumeration are 48 for three pairs of doubles, 5 for the flags, 25
  // for the fatten record and 8 for the two integers.
  EXPECT_EQ(RenderParamsMarshaller::SizeOf(render),
            86 + plenum::ImageMoireReductionMarshaller::SizeOf(render.getImageMoireReduction()));
}

TEST(CompressParamsWire, IntegersThenTheOptionalPaths) {
  // Lossy is left at 0 and the curve path absent, so the result is 12 bytes of integers, 6 for the
  // path "h" (presence, length, character) and a lone 00: 19 bytes in all.
  CompressParams compress;
  compress.setBrightness(-5);
  compress.setContrast(7);
  compress.setHalftonePath("h");
  ExpectWire<CompressParamsMarshaller>(compress, Hex("FB FF FF FF"        // brightness -5
                                                     "07 00 00 00"        // contrast 7
                                                     "00 00 00 00"        // lossy 0
                                                     "01 01 00 00 00 68"  // halftone path "h"
                                                     "00"));              // no transfer curve
}

TEST(FrameParamsWire, TheThreeRecordsInline) {
  const FrameParams frame = FullFrameParams();
  // The expectation is built from the parts' own encoders, so this checks their order and that
  // nothing stands between them; the layout of each part is covered by its own test.
  EXPECT_EQ(Encoded<FrameParamsMarshaller>(frame),
            Concat({Encoded<FrameColorParamsMarshaller>(FullFrameColorParams()),
                    Encoded<RenderParamsMarshaller>(FullRenderParams()),
                    Encoded<CompressParamsMarshaller>(FullCompressParams())}));
  EXPECT_EQ(FrameParamsMarshaller::SizeOf(frame),
            FrameColorParamsMarshaller::SizeOf(FullFrameColorParams()) +
                RenderParamsMarshaller::SizeOf(FullRenderParams()) +
                CompressParamsMarshaller::SizeOf(FullCompressParams()));

  // The nested records are not optional: storing a default one gives the same value as never
  // setting it. An optional path differs here, since setting it to empty text makes it present.
  FrameParams assembled;
  assembled.setColorParams(FrameColorParams());
  assembled.setRenderParams(RenderParams());
  assembled.setCompressParams(CompressParams());
  EXPECT_EQ(assembled, FrameParams());
}

TEST(FrameRecordsWire, AnyNonzeroPresenceByteIsPresentAndReencodesAsOne) {
  const Bytes sent =
      Hex("00 00 00 00 00 00 00 00 00 00 00 00"  // three integers
          "02 01 00 00 00 68"                    // halftone "h", presence 2
          "FF 00 00 00 00");                     // empty curve, presence FF
  // Starts at a nonzero value so that the check for 0 also fails if decoding never writes the
  // count.
  std::size_t remaining = 1;
  const CompressParams compress = Decoded<CompressParamsMarshaller>(sent, &remaining);
  EXPECT_EQ(remaining, 0u);
  // The fallback text shows which case was taken. The second path is present with length 0, so it
  // must yield the empty text and not "absent"; testing for emptiness instead of presence would
  // confuse the two.
  EXPECT_EQ(compress.getOrDefaultHalftonePath("absent"), "h");
  EXPECT_EQ(compress.getOrDefaultTransfercurvePath("absent"), "");
  EXPECT_EQ(Encoded<CompressParamsMarshaller>(compress),
            Hex("00 00 00 00 00 00 00 00 00 00 00 00 01 01 00 00 00 68 01 00 00 00 00"));
}

// ---- optional fields ----------------------------------------------------------------

TEST(FrameRecordsOptionals, EveryOptionalField) {
  using F = FrameColorParams;
  using S = OptionalField<F, std::string>;
  // All pointers in a row must belong to the field it names. The text optionals of a record share
  // the same signatures, so a pointer copied from another row still compiles.
  for (const S& f : {
           S{"prime_path_bw", &F::hasPrimePathBw, &F::getPrimePathBw, &F::getOrDefaultPrimePathBw,
             &F::setPrimePathBw, &F::clearPrimePathBw, "src\\FrameColorParams", 49,
             "tarn::iface::brix::FrameColorParams::getPrimePathBw"},
           S{"proof_path", &F::hasProofPath, &F::getProofPath, &F::getOrDefaultProofPath,
             &F::setProofPath, &F::clearProofPath, "src\\FrameColorParams", 75,
             "tarn::iface::brix::FrameColorParams::getProofPath"},
           S{"output_intent_path", &F::hasOutputIntentPath, &F::getOutputIntentPath,
             &F::getOrDefaultOutputIntentPath, &F::setOutputIntentPath, &F::clearOutputIntentPath,
             "src\\FrameColorParams", 127,
             "tarn::iface::brix::FrameColorParams::getOutputIntentPath"},
           S{"ink_curves_path", &F::hasInkCurvesPath, &F::getInkCurvesPath,
             &F::getOrDefaultInkCurvesPath, &F::setInkCurvesPath, &F::clearInkCurvesPath,
             "src\\FrameColorParams", 153, "tarn::iface::brix::FrameColorParams::getInkCurvesPath"},
       }) {
    ExpectOptionalField(f, std::string("some/path.icc"));
  }
  // Kept out of the loop because the value type is the enumeration, which makes this a different
  // OptionalField type from the text rows.
  ExpectOptionalField(
      OptionalField<F, plenum::RenderingIntent>{"proof_ri", &F::hasProofRi, &F::getProofRi,
                                                &F::getOrDefaultProofRi, &F::setProofRi,
                                                &F::clearProofRi, "src\\FrameColorParams", 101,
                                                "tarn::iface::brix::FrameColorParams::getProofRi"},
      plenum::RENDERINGINTENT_SATURATION);

  using C = CompressParams;
  using CS = OptionalField<C, std::string>;
  // Both paths go through the same check as the frame colour paths, with CompressParams as the
  // owner in the member pointers.
  for (const CS& f : {
           CS{"halftone_path", &C::hasHalftonePath, &C::getHalftonePath,
              &C::getOrDefaultHalftonePath, &C::setHalftonePath, &C::clearHalftonePath,
              "src\\CompressParams", 69, "tarn::iface::brix::CompressParams::getHalftonePath"},
           CS{"transfercurve_path", &C::hasTransfercurvePath, &C::getTransfercurvePath,
              &C::getOrDefaultTransfercurvePath, &C::setTransfercurvePath,
              &C::clearTransfercurvePath, "src\\CompressParams", 95,
              "tarn::iface::brix::CompressParams::getTransfercurvePath"},
       }) {
    ExpectOptionalField(f, std::string("screens/am.hft"));
  }
}

TEST(FrameColorParamsOptionals, ProofIntentKeepsAnyNumber) {
  FrameColorParams color;
  // The setter and the round trip over the wire must pass the number on as it is. Clamping it or
  // replacing an unfamiliar value with a default would lose the -3.
  color.setProofRi(static_cast<plenum::RenderingIntent>(-3));
  EXPECT_EQ(color.getProofRi(), -3);
  EXPECT_EQ(
      Decoded<FrameColorParamsMarshaller>(Encoded<FrameColorParamsMarshaller>(color)).getProofRi(),
      -3);
}

TEST(FrameColorParamsOptionals, EmptyProofPathIsFollowedDirectlyByTheAbsentIntent) {
  FrameColorParams color;
  color.setProofPath("");
  // The search text includes the start of the next field, so it proves that nothing, not even
  // quotes, is printed for the empty path, and that the absent intent still prints 'none'.
  EXPECT_NE(color.toString().find("; proof_path=; proof_ri='none'; "), std::string::npos);
  // Offsets 0 to 3 hold the zero length of the prime path and offset 4 the zero presence byte of
  // the bw path, so the proof path starts at 5 and the presence byte of the intent follows at 10.
  const Bytes bytes = Encoded<FrameColorParamsMarshaller>(color);
  // Prime path, no bw path, then the proof path: presence 1 and length 0.
  EXPECT_EQ(Bytes(bytes.begin() + 5, bytes.begin() + 10), Hex("01 00 00 00 00"));
}

TEST(FrameColorParamsOptionals, SettingOneLeavesTheOthersAbsent) {
  FrameColorParams color;
  // The last optional in wire order is set, so a presence mark shared with an earlier field would
  // show up in the checks below.
  color.setInkCurvesPath("ink");
  EXPECT_FALSE(color.hasPrimePathBw());
  EXPECT_FALSE(color.hasProofPath());
  EXPECT_FALSE(color.hasProofRi());
  EXPECT_FALSE(color.hasOutputIntentPath());
  // The prime path has no presence state, so an unset one reads as empty text.
  EXPECT_EQ(color.getPrimePath(), "");
}

// ---- integers that are not flags --------------------------------------------------

TEST(RenderParamsFields, GraphicsThresholdsAreIntegers) {
  // Values other than 0 and 1 are needed here: if either field passed through a bool, 7 and -2
  // would both come back as 1.
  RenderParams render;
  render.setRenderLargeTextAsGraphics(7);
  render.setRenderThickLinesAsGraphics(-2);
  EXPECT_EQ(render.getRenderLargeTextAsGraphics(), 7);
  const std::string text = render.toString();
  EXPECT_NE(text.find("; render_large_text_as_graphics=7; render_thick_lines_as_graphics=-2"),
            std::string::npos);
  // The text check above does not cover the wire, so both numbers are also taken through an encode
  // and decode, including the sign of -2.
  const RenderParams back =
      Decoded<RenderParamsMarshaller>(Encoded<RenderParamsMarshaller>(render));
  EXPECT_EQ(back.getRenderLargeTextAsGraphics(), 7);
  EXPECT_EQ(back.getRenderThickLinesAsGraphics(), -2);
}

// ---- ordering ---------------------------------------------------------------------

TEST(RenderParamsOrder, EqualSizesAreOrderedByResolution) {
  // Apart from size and resolution, the high record holds defaults, and its resolution has the
  // smaller y. It must still be the greater one, because 600 < 1200 in x settles the order before
  // y or a later field is looked at.
  RenderParams low = FullRenderParams();
  low.setResolution(MakePair(600, 600));
  RenderParams high;
  high.setSize(low.getSize());
  high.setResolution(MakePair(1200, 0));
  ExpectStrictlyOrdered(low, high);
}

TEST(RenderParamsOrder, NaNInTheFirstDifferingFieldLeavesThemUnordered) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // In the first field NaN against 0 is neither less nor greater, nor equal. The comparison has to
  // stop there; going on to the resolutions would find 1 < 2 and wrongly order the records.
  RenderParams a;
  a.setSize(MakePair(nan, 0));
  a.setResolution(MakePair(1, 1));
  RenderParams b;
  b.setResolution(MakePair(2, 2));
  ExpectUnorderedAndUnequal(a, b);
  EXPECT_FALSE(a == a);
}

TEST(FrameRecordsOrder, FieldsDecideInDeclarationOrder) {
  // In most pairs below, the record expected to be less holds larger values in later fields, so a
  // comparison that visits fields in another order gives the opposite result.
  FrameColorParams noInk;
  FrameColorParams emptyInk;
  emptyInk.setInkCurvesPath("");
  ExpectStrictlyOrdered(noInk, emptyInk);

  // The prime path comes first, whatever the optionals hold.
  FrameColorParams primeA = FullFrameColorParams();
  // Even with its optionals filled in, this record is less than one with none, since "a" < "b" is
  // decided first.
  primeA.setPrimePath("a");
  FrameColorParams primeB;
  primeB.setPrimePath("b");
  ExpectStrictlyOrdered(primeA, primeB);

  // Coverages are signed, and BpcType comes before the last two flags.
  FrameColorParams lowCoverage;
  // The value -1 must sort below the default 0; compared as unsigned it would be the largest
  // value. The flag set next comes later in the order and must not outweigh it.
  lowCoverage.setMaxImageCoverage(-1);
  lowCoverage.setCMYKSaturationIntentICCCompliant(true);
  ExpectStrictlyOrdered(lowCoverage, FrameColorParams());
  FrameColorParams bpc;
  bpc.setBpcType(plenum::BLACKPOINTCOMPENSATION_ON);
  FrameColorParams flags;
  flags.setBlackPreservation(true);
  flags.setCMYKSaturationIntentICCCompliant(true);
  // The record with both flags set is the lesser one: its bpc type is still the zero default, and
  // that field is compared before either flag.
  ExpectStrictlyOrdered(flags, bpc);

  FattenParams fatten;
  fatten.setFillFattenY(1);
  FattenParams round;
  round.setRoundLinewidth(true);
  // The fill value 0 against 1 decides before the linewidth flag, which is the last field.
  ExpectStrictlyOrdered(round, fatten);

  CompressParams halftone;
  halftone.setHalftonePath("z");
  CompressParams lossy;
  lossy.setLossy(1);
  // Lossy 0 against 1 decides before the halftone path, although a present path would otherwise be
  // greater than an absent one.
  ExpectStrictlyOrdered(halftone, lossy);

  FrameParams byColor;
  byColor.setColorParams(emptyInk);
  FrameParams byRender;
  byRender.setRenderParams(FullRenderParams());
  byRender.setCompressParams(FullCompressParams());
  // The colour records differ just by a present empty ink path, which already outweighs the filled
  // render and compress records that follow.
  ExpectStrictlyOrdered(byRender, byColor);
}

// ---- deep copies ------------------------------------------------------------------

TEST(FrameParamsCopies, NestedRecordsAreNotShared) {
  const FrameParams original = FullFrameParams();
  FrameParams copy(original);

  // The nested values are local copies, so a change has to be carried back level by level: fatten
  // into render, then render into the frame. Leaving out either setter would leave the copy as it
  // was.
  RenderParams render = copy.getRenderParams();
  FattenParams fatten = render.getFattenParams();
  fatten.setLineFattenY(-40);
  render.setFattenParams(fatten);
  copy.setRenderParams(render);
  FrameColorParams color = copy.getColorParams();
  color.clearProofPath();
  copy.setColorParams(color);

  // Comparing with a newly built record catches a change in any field of the original; the checks
  // after it pin the two edited fields, line y still 4 and the proof path still present.
  EXPECT_EQ(original, FullFrameParams());
  EXPECT_EQ(original.getRenderParams().getFattenParams().getLineFattenY(), 4);
  EXPECT_TRUE(original.getColorParams().hasProofPath());
  // Confirms that the edits did reach the copy. Without this, the checks on the original would
  // also pass if the setters had done nothing.
  EXPECT_EQ(copy.getRenderParams().getFattenParams().getLineFattenY(), -40);
  EXPECT_FALSE(copy.getColorParams().hasProofPath());
}

}  // namespace
}  // namespace tarn::iface::brix::testing
