// SPDX-License-Identifier: Apache-2.0
// The global set-up and job records: exact wire layouts, texts, field-order
// comparison and deep copies of the nested records and the font path list.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/TagParams.h"
#include "brix/TraceParams.h"
#include "fixtures.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

// The default texts are built from one another, and strings of one source file are initialised
// from top to bottom. The box text therefore has to stay above the trace text, which copies it
// while it is being built. Moved below, it would still be an unconstructed string at that moment.
const std::string kDefaultBoxText = "Box; min=PairXY; x=0; y=0; max=PairXY; x=0; y=0";
const std::string kDefaultTraceText =
    "TraceParams; band_level=0; doc_level=0; page_level=0; color_level=0; xobject_level=0; "
    "job_level=0; frame_level=0; mark_level=0; transfer_level=0; adobe_level=0; mark_box=" +
    kDefaultBoxText;
// Shared by the band record's own expectation and by the tail of the global record's text, so a
// change to the default band text is made here once. The enumeration names printed are those of
// value zero, which matches the all-zero default bytes further down.
const std::string kDefaultBandText =
    "GlobalBandParams; marker_type=MARKERTYPE_ADOBE; height=0; max_width=0; num_colors=0; "
    "tagged=0; num_bands=0; lossy=0; transfer_type=TRANSFERTYPE_BUFFER";
const std::string kDefaultTagText =
    "TagParams; tag_byte_background=0; tag_byte_text=0; tag_byte_stroke=0; tag_byte_fill=0; "
    "tag_byte_image=0";

}  // namespace

// The specialisations stand outside the unnamed namespace because an explicit specialisation must
// be declared in a namespace that encloses its primary template. They also have to precede the
// suite instantiation below, which is the first place that could need them.
template <>
struct Golden<TraceParams> {
  // Ten four-byte levels and the four eight-byte doubles of the mark box give 40 + 32 = 72 bytes.
  // A new level would move the box and also change the global record, which starts with these 72
  // bytes.
  static Bytes DefaultBytes() { return Bytes(72, 0); }
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() { return kDefaultTraceText; }
};

template <>
struct Golden<Limits> {
  static Bytes DefaultBytes() { return Bytes(8, 0); }
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() { return "Limits; max_mem=0; max_disk=0"; }
};

template <>
struct Golden<GlobalBandParams> {
  // Seven four-byte values and the one-byte tagged flag make 7 * 4 + 1 = 29. There is no padding
  // after the flag, so the fields behind it sit at odd offsets.
  static Bytes DefaultBytes() { return Bytes(29, 0); }
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() { return kDefaultBandText; }
};

template <>
struct Golden<GlobalParams> {
  // The sum is 72 for the trace, 4 for each empty text's length (three texts), 4 for the empty
  // font path's count, 4 for enable gpu, 1 for system fonts, 8 for each of the two limits and 29
  // for the band: 72 + 12 + 4 + 4 + 1 + 16 + 29 = 138.
  static Bytes DefaultBytes() { return Bytes(138, 0); }
  // The three texts and the font path grow with their contents, so 138 bytes is the size of a
  // default record and not of every record.
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() {
    // Nested records print their whole text, type name included, straight after the field name.
    // That is why the expectation can be assembled from the shared default texts.
    return "GlobalParams; trace_params=" + kDefaultTraceText +
           "; root_dir=; tmp_dir=; font_path=[]; xcmm=; enable_gpu=0; use_system_fonts=0; "
           "dl_limits=Limits; max_mem=0; max_disk=0; cache_limits=Limits; max_mem=0; "
           "max_disk=0; band_params=" +
           kDefaultBandText;
  }
};

template <>
struct Golden<TagParams> {
  static Bytes DefaultBytes() { return Bytes(20, 0); }
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() { return kDefaultTagText; }
};

template <>
struct Golden<JobParams> {
  // Three one-byte flags, four four-byte values and the 20 bytes of the tag record add up to 3 +
  // 16 + 20 = 39.
  static Bytes DefaultBytes() { return Bytes(39, 0); }
  static constexpr bool kFixedSize = true;
  static std::string DefaultText() {
    return "JobParams; emulate_fonts=0; marker_type=MARKERTYPE_ADOBE; tag_params=" +
           kDefaultTagText +
           "; tag_text=0; cache_mode=CACHEMODE_OFF; timeout=0; multiple_output_profiles=0; "
           "output_format=OUTPUTFORMAT_TARN";
  }
};

using GlobalAndJobRecords =
    ::testing::Types<TraceParams, Limits, GlobalBandParams, GlobalParams, TagParams, JobParams>;
// Runs the shared record checks once for each type in the list. A record class added to the list
// also needs a Golden specialisation above, or the suite has no expected bytes and text for it.
INSTANTIATE_TYPED_TEST_SUITE_P(GlobalAndJob, RecordContract, GlobalAndJobRecords);

namespace {

// ---- wire layouts ---------------------------------------------------------------

TEST(TraceParamsWire, LevelsInOrderThenMarkBox) {
  // The sample gives the levels the distinct values 1 to 10, so two levels swapped in the codec
  // change the bytes. With equal values such a swap would go unnoticed.
  TraceParams trace = FullTraceParams();
  // Integers and doubles are both written low byte first. The double 1.5 has the bit pattern
  // 3FF8000000000000 and so appears as six zero bytes followed by F8 3F.
  ExpectWire<TraceParamsMarshaller>(trace, Hex("01 00 00 00"                 // band level 1
                                               "02 00 00 00"                 // doc level 2
                                               "03 00 00 00"                 // page level 3
                                               "04 00 00 00"                 // color level 4
                                               "05 00 00 00"                 // xobject level 5
                                               "06 00 00 00"                 // job level 6
                                               "07 00 00 00"                 // frame level 7
                                               "08 00 00 00"                 // mark level 8
                                               "09 00 00 00"                 // transfer level 9
                                               "0A 00 00 00"                 // adobe level 10
                                               "00 00 00 00 00 00 F8 3F"     // min x 1.5
                                               "00 00 00 00 00 00 02 C0"     // min y -2.25
                                               "00 00 00 00 00 CC 72 40"     // max x 300.75
                                               "00 00 00 00 00 02 79 40"));  // max y 400.125
}

TEST(LimitsWire, MaxMemThenMaxDisk) {
  Limits limits;
  // A negative number shows that the field is a signed 32-bit value in two's complement: -1
  // becomes four FF bytes. The second field uses 300, or 0x12C, because it needs two bytes and so
  // reveals the byte order as 2C 01.
  limits.setMaxMem(-1);
  limits.setMaxDisk(300);
  ExpectWire<LimitsMarshaller>(limits, Hex("FF FF FF FF"     // max mem -1
                                           "2C 01 00 00"));  // max disk 300
}

TEST(GlobalBandParamsWire, EveryFieldAtItsOffset) {
  ExpectWire<GlobalBandParamsMarshaller>(FullGlobalBandParams(),
                                         Hex("03 00 00 00"     // marker type TARN_RL_NEW
                                             "80 00 00 00"     // height 128
                                             "00 20 00 00"     // max width 8192
                                             "04 00 00 00"     // num colors 4
                                             "01"              // tagged
                                             "40 00 00 00"     // num bands 64
                                             "03 00 00 00"     // lossy 3
                                             "01 00 00 00"));  // transfer type FILE
}

TEST(GlobalBandParamsWire, TaggedIsTheSingleByteAtOffset16) {
  GlobalBandParams band;
  band.setTagged(true);
  Bytes expected(29, 0);
  // Marker type, height, max width and num colors take 4 * 4 = 16 bytes, so the flag is byte 16.
  // Comparing the whole buffer also proves that the flag does not spill into the num bands value
  // that starts at byte 17.
  expected[16] = 1;
  ExpectWire<GlobalBandParamsMarshaller>(band, expected);
}

TEST(GlobalParamsWire, VariableFieldsBetweenTheFixedRecords) {
  GlobalParams global;
  // The texts have different lengths or letters, so the length prefixes and contents cannot be
  // exchanged without changing the bytes. A text is written as a four-byte count and then its
  // characters, with no terminator.
  global.setRootDir("r");
  global.setTmpDir("tt");
  global.setFontPath(FontPathList{"a", "b"});
  global.setXcmm("x");
  // The value -1 needs all four bytes, which shows that enable gpu is a number on the wire, unlike
  // the one-byte system fonts flag written right after it.
  global.setEnableGpu(-1);
  global.setUseSystemFonts(true);
  Limits dl;
  dl.setMaxMem(1);
  dl.setMaxDisk(2);
  global.setDlLimits(dl);
  Limits cache;
  cache.setMaxMem(3);
  cache.setMaxDisk(4);
  global.setCacheLimits(cache);
  // The font path is a count of 2 followed by two texts of the same length-and-characters form.
  // The two limits records follow each other with nothing between them, so their numbers 1 to 4
  // tell which record and which field each group of bytes belongs to.
  ExpectWire<GlobalParamsMarshaller>(
      global, Concat({Bytes(72, 0),                                      // default trace params
                      Hex("01 00 00 00 72"),                             // root dir "r"
                      Hex("02 00 00 00 74 74"),                          // tmp dir "tt"
                      Hex("02 00 00 00 01 00 00 00 61 01 00 00 00 62"),  // font path [a, b]
                      Hex("01 00 00 00 78"),                             // xcmm "x"
                      Hex("FF FF FF FF"),                                // enable gpu -1
                      Hex("01"),                                         // use system fonts
                      Hex("01 00 00 00 02 00 00 00"),                    // dl limits 1, 2
                      Hex("03 00 00 00 04 00 00 00"),                    // cache limits 3, 4
                      Bytes(29, 0)}));                                   // default band params
  // 138 for a default record, plus the text lengths and 10 for the two paths.
  EXPECT_EQ(GlobalParamsMarshaller::SizeOf(global), 138 + 1 + 2 + 1 + 10);
}

TEST(GlobalParamsWire, FontPathOfTwoEntriesAddsTenBytes) {
  GlobalParams global;
  global.setFontPath(FontPathList{"a", "b"});
  // The four-byte count is already part of the default 138. Each one-letter path adds a four-byte
  // length and one character, so two of them add 2 * (4 + 1) = 10 and the total is 148.
  EXPECT_EQ(GlobalParamsMarshaller::SizeOf(global), 148);
  EXPECT_NE(global.toString().find("; font_path=[a, b]; "), std::string::npos);
}

TEST(TagParamsWire, TagValuesAreFullInt32s) {
  // The sample values go beyond what one byte can hold in both directions. Had the codec cut them
  // to a byte, 300 would come back as 44, and -1 could not be told from 255.
  TagParams tags = FullTagParams();
  ExpectWire<TagParamsMarshaller>(tags, Hex("01 00 00 00"     // background 1
                                            "2C 01 00 00"     // text 300
                                            "FF FF FF FF"     // stroke -1
                                            "04 00 00 00"     // fill 4
                                            "FF 00 00 00"));  // image 255
  EXPECT_EQ(tags.getTagByteText(), 300);
  EXPECT_EQ(tags.getTagByteStroke(), -1);
}

TEST(JobParamsWire, EveryFieldAtItsOffset) {
  // The tag record is embedded as its plain 20 bytes, without a length or marker before it. The
  // timeout 30000 is 0x7530 and therefore reads 30 75 00 00.
  ExpectWire<JobParamsMarshaller>(FullJobParams(),
                                  Hex("01"           // emulate fonts
                                      "01 00 00 00"  // marker type TARN
                                      "01 00 00 00 2C 01 00 00 FF FF FF FF 04 00 00 00 "
                                      "FF 00 00 00"     // tag params
                                      "01"              // tag text
                                      "01 00 00 00"     // cache mode AUTO
                                      "30 75 00 00"     // timeout 30000
                                      "01"              // multiple output profiles
                                      "02 00 00 00"));  // output format HT_MKRO
}

TEST(JobParamsWire, TagTextIsTheSingleByteAtOffset25) {
  JobParams job;
  job.setTagText(true);
  Bytes expected(39, 0);
  // One byte for emulate fonts, four for the marker type and 20 for the tag record come first, so
  // tag text is byte 1 + 4 + 20 = 25.
  expected[25] = 1;
  ExpectWire<JobParamsMarshaller>(job, expected);
}

// ---- enumeration values outside their enumerations --------------------------------

TEST(GlobalAndJobEnums, UnlistedNumbersTravelAndPrintAsUnknown) {
  GlobalBandParams band;
  // The casts produce numbers for which the enumerations have no name. Such a value must be kept,
  // written and read back as the same number; a codec that rejected it or replaced it by a default
  // would break the byte comparison below.
  band.setMarkerType(static_cast<MarkerType>(7));
  band.setTransferType(static_cast<TransferType>(-2));
  // The 21 zero bytes cover height, max width, num colors, the one-byte flag, num bands and lossy:
  // 5 * 4 + 1. With four bytes on either side they make up the 29 bytes of the record.
  const Bytes expected = Concat({Hex("07 00 00 00"),    // marker type 7
                                 Bytes(21, 0),          // height to lossy
                                 Hex("FE FF FF FF")});  // transfer type -2
  ExpectWire<GlobalBandParamsMarshaller>(band, expected);
  EXPECT_EQ(Decoded<GlobalBandParamsMarshaller>(expected).getMarkerType(), 7);
  // The marker type is followed by another field, so the searched text ends in a separator. The
  // transfer type is the last field and has none, so the next search stops at the name.
  EXPECT_NE(band.toString().find("; marker_type=unknown MarkerType; "), std::string::npos);
  EXPECT_NE(band.toString().find("; transfer_type=unknown TransferType"), std::string::npos);

  JobParams job;
  job.setCacheMode(static_cast<CacheMode>(5));
  job.setOutputFormat(static_cast<OutputFormat>(4));
  const Bytes bytes = Encoded<JobParamsMarshaller>(job);
  // Cache mode follows the tag text flag at byte 25 and so fills bytes 26 to 29; the end iterator
  // is one past the last of them.
  EXPECT_EQ(Bytes(bytes.begin() + 26, bytes.begin() + 30), Hex("05 00 00 00"));
  EXPECT_EQ(Decoded<JobParamsMarshaller>(bytes).getCacheMode(), 5);
  EXPECT_NE(job.toString().find("; cache_mode=unknown CacheMode; "), std::string::npos);
  EXPECT_NE(job.toString().find("; output_format=unknown OutputFormat"), std::string::npos);
}

// ---- texts ------------------------------------------------------------------------

TEST(GlobalAndJobText, EveryFieldInDeclarationOrder) {
  // The whole line is compared, so a field that is added, renamed or reordered must be changed
  // here too. Flags print as 0 or 1, and the fields after the tag record follow its text with
  // nothing to mark where it ended.
  EXPECT_EQ(FullJobParams().toString(),
            "JobParams; emulate_fonts=1; marker_type=MARKERTYPE_TARN; tag_params=TagParams; "
            "tag_byte_background=1; tag_byte_text=300; tag_byte_stroke=-1; tag_byte_fill=4; "
            "tag_byte_image=255; tag_text=1; cache_mode=CACHEMODE_AUTO; timeout=30000; "
            "multiple_output_profiles=1; output_format=OUTPUTFORMAT_HT_MKRO");
  EXPECT_EQ(FullGlobalBandParams().toString(),
            "GlobalBandParams; marker_type=MARKERTYPE_TARN_RL_NEW; height=128; max_width=8192; "
            "num_colors=4; tagged=1; num_bands=64; lossy=3; transfer_type=TRANSFERTYPE_FILE");
  EXPECT_EQ(FullTraceParams().toString(),
            "TraceParams; band_level=1; doc_level=2; page_level=3; color_level=4; "
            "xobject_level=5; job_level=6; frame_level=7; mark_level=8; transfer_level=9; "
            "adobe_level=10; mark_box=Box; min=PairXY; x=1.5; y=-2.25; max=PairXY; x=300.75; "
            "y=400.125");
}

TEST(GlobalAndJobText, GlobalParamsNestsWholeTextsWithoutBrackets) {
  // The nested parts are taken from the records' own toString, so this test checks how the parts
  // are joined, while the tests above pin the wording of the trace and band texts themselves.
  EXPECT_EQ(FullGlobalParams().toString(),
            "GlobalParams; trace_params=" + FullTraceParams().toString() +
                "; root_dir=/opt/rip/root; tmp_dir=/var/tmp/rip; "
                "font_path=[/opt/rip/fonts, /usr/share/fonts/truetype]; xcmm=lcms; enable_gpu=2; "
                "use_system_fonts=1; dl_limits=Limits; max_mem=1024; max_disk=4097; "
                "cache_limits=Limits; max_mem=2048; max_disk=8193; band_params=" +
                FullGlobalBandParams().toString());
}

TEST(GlobalAndJobText, StringsAreStoredAndPrintedUnchanged) {
  GlobalParams global;
  // The value holds the separators of the record text, a line break and quotes. Since toString
  // does not escape them, its output is for reading and cannot be split back into fields reliably.
  const std::string awkward = "a; b=c\n'none'";
  global.setRootDir(awkward);
  EXPECT_EQ(global.getRootDir(), awkward);
  EXPECT_NE(global.toString().find("; root_dir=" + awkward + "; tmp_dir="), std::string::npos);
  EXPECT_EQ(Decoded<GlobalParamsMarshaller>(Encoded<GlobalParamsMarshaller>(global)).getRootDir(),
            awkward);

  // Feeding a getter's result back to the setter of the same field must leave the value whole. The
  // root dir is checked afterwards because it is the field that is not empty here.
  global.setXcmm(global.getXcmm());
  global.setRootDir(global.getRootDir());
  EXPECT_EQ(global.getRootDir(), awkward);
}

// ---- ordering ---------------------------------------------------------------------

template <class R>
struct OrderCase {
  // Points at a string literal in the tables below. It is used for failure messages and takes no
  // part in the comparison.
  const char* label;
  R lesser;
  R greater;
};

// The record type is named at the call because it cannot be deduced from a braced list of cases.
template <class R>
void ExpectAllOrdered(const std::vector<OrderCase<R>>& cases) {
  for (const auto& c : cases) {
    // Without the label a failure would point at the same line for every case, as the comparison
    // itself sits in one shared loop.
    SCOPED_TRACE(c.label);
    ExpectStrictlyOrdered(c.lesser, c.greater);
  }
}

// Sets just the memory half of both limits and leaves the rest at default, so two results can
// differ in nothing but the two limits fields.
GlobalParams WithLimits(std::int32_t dlMem, std::int32_t cacheMem) {
  GlobalParams global;
  Limits dl;
  dl.setMaxMem(dlMem);
  global.setDlLimits(dl);
  Limits cache;
  cache.setMaxMem(cacheMem);
  global.setCacheLimits(cache);
  return global;
}

TEST(GlobalParamsOrder, FieldsDecideInDeclarationOrder) {
  // Starts from a default record and applies one change, so the fields a case does not mention are
  // equal on both sides and cannot decide the result.
  auto with = [](auto&& set) {
    GlobalParams global;
    set(global);
    return global;
  };
  // Several cases are built so that a wrong rule would reverse them. The record with root dir z is
  // less than one with a filled trace, though its text is greater. The byte 0x7F is less than
  // 0x80, which would be -128 as a signed char. Limits of 1 and 9 come before 2 and 0, because the
  // first pair that differs decides.
  ExpectAllOrdered<GlobalParams>({
      {"cache limits decide after equal dl limits", WithLimits(5, 1), WithLimits(5, 2)},
      {"dl limits decide whatever the cache limits", WithLimits(1, 9), WithLimits(2, 0)},
      {"trace params come before every later field",
       with([](GlobalParams& g) { g.setRootDir("z"); }),
       with([](GlobalParams& g) { g.setTraceParams(FullTraceParams()); })},
      {"strings compare as unsigned bytes", with([](GlobalParams& g) { g.setRootDir("\x7f"); }),
       with([](GlobalParams& g) { g.setRootDir("\x80"); })},
      {"a shorter prefix is less", with([](GlobalParams& g) { g.setTmpDir("tmp"); }),
       with([](GlobalParams& g) { g.setTmpDir("tmp2"); })},
      {"a font path that is a proper prefix is less",
       with([](GlobalParams& g) { g.setFontPath(FontPathList{"a"}); }), with([](GlobalParams& g) {
         // The added entry is an empty text, so nothing but the number of entries separates the
         // two lists.
         g.setFontPath(FontPathList{"a", ""});
       })},
      {"font paths compare element-wise before length", with([](GlobalParams& g) {
         // Three entries against one: the first entries a and b already differ, so the length is
         // never consulted.
         g.setFontPath(FontPathList{"a", "z", "z"});
       }),
       with([](GlobalParams& g) { g.setFontPath(FontPathList{"b"}); })},
      {"enable gpu is signed", with([](GlobalParams& g) { g.setEnableGpu(-1); }),
       with([](GlobalParams& g) { g.setEnableGpu(0); })},
      {"false before true", GlobalParams(),
       with([](GlobalParams& g) { g.setUseSystemFonts(true); })},
      {"band params last", GlobalParams(),
       with([](GlobalParams& g) { g.setBandParams(FullGlobalBandParams()); })},
  });
}

TEST(TraceParamsOrder, EqualLevelsAreOrderedByTheMarkBox) {
  TraceParams small = FullTraceParams();
  small.setMarkBox(MakeBox(0, 0, 1, 1));
  TraceParams large = FullTraceParams();
  // The boxes agree in three coordinates and differ in max y, the last of them, 1 against 2.
  // Everything compared before it has to be equal for this difference to decide.
  large.setMarkBox(MakeBox(0, 0, 1, 2));
  ExpectStrictlyOrdered(small, large);

  TraceParams lowLevel = large;
  // The record keeps the greater box but gets adobe level -1 against 10. The level is compared
  // first, so the order of the pair is now the opposite of what the boxes alone would give.
  lowLevel.setAdobeLevel(-1);
  ExpectStrictlyOrdered(lowLevel, small);
}

TEST(TraceParamsOrder, NaNInTheMarkBoxMakesRecordsUnequalAndUnordered) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  TraceParams withNaN;
  withNaN.setMarkBox(MakeBox(nan, 0, 0, 0));
  // A NaN is unequal to itself, so the record must be unequal to itself too. A shortcut in
  // operator== that returned true for the same object, or for a shared value, would fail here.
  EXPECT_FALSE(withNaN == withNaN);
  EXPECT_TRUE(withNaN != withNaN);
  ExpectUnorderedAndUnequal(withNaN, TraceParams());

  // The NaN travels unchanged, and the copy is as unequal as the original.
  const Bytes bytes = Encoded<TraceParamsMarshaller>(withNaN);
  const TraceParams decoded = Decoded<TraceParamsMarshaller>(bytes);
  EXPECT_TRUE(std::isnan(decoded.getMarkBox().getMin().getX()));
  // The encoded bytes are compared because comparing the records would give unequal even for a
  // perfect copy. The bytes also show that the NaN's bit pattern survived the trip.
  EXPECT_EQ(Encoded<TraceParamsMarshaller>(decoded), bytes);
}

TEST(JobParamsOrder, FieldsDecideInDeclarationOrder) {
  JobParams lowTags = FullJobParams();
  TagParams low = lowTags.getTagParams();
  // This record keeps the sample's larger values in the later fields, such as tag text 300 and
  // timeout 30000. It must still be the lesser one, since background 0 against 1 is the first
  // difference.
  low.setTagByteBackground(0);
  lowTags.setTagParams(low);
  JobParams highTags;
  // Emulate fonts and marker type are set to the sample's values to make the earlier fields equal.
  // Left at default they would decide the comparison before the tag record was reached.
  highTags.setEmulateFonts(true);
  highTags.setMarkerType(MARKERTYPE_TARN);
  TagParams high;
  high.setTagByteBackground(1);
  highTags.setTagParams(high);

  auto with = [](auto&& set) {
    JobParams job;
    set(job);
    return job;
  };
  // Marker type -1 sorts before the default 0; compared as unsigned it would be the largest value.
  // In the next case the output format is greater on the lesser side, which shows that the first
  // field outranks the last.
  ExpectAllOrdered<JobParams>({
      {"tag params decide after equal earlier fields, whatever the later ones", lowTags, highTags},
      {"marker type is signed", with([](JobParams& j) { j.setMarkerType(MarkerType(-1)); }),
       JobParams()},
      {"emulate fonts first", with([](JobParams& j) { j.setOutputFormat(OUTPUTFORMAT_GRAY); }),
       with([](JobParams& j) { j.setEmulateFonts(true); })},
      {"output format last", JobParams(),
       with([](JobParams& j) { j.setOutputFormat(OUTPUTFORMAT_HT_MLL); })},
  });
}

TEST(TagAndBandOrder, IntegersAreSigned) {
  TagParams negative;
  negative.setTagByteImage(-300);
  ExpectStrictlyOrdered(negative, TagParams());
  GlobalBandParams untagged = FullGlobalBandParams();
  untagged.setTagged(false);
  // The band count is raised from 64 to 1000 so that it argues for the opposite order. The flag is
  // compared earlier, and false before true settles the matter.
  untagged.setNumBands(1000);
  ExpectStrictlyOrdered(untagged, FullGlobalBandParams());
}

// ---- deep copies ------------------------------------------------------------------

TEST(GlobalParamsCopies, NestedRecordsAndListElementsAreNotShared) {
  const GlobalParams original = FullGlobalParams();
  GlobalParams copy = original;

  // The changes below reach a nested record inside a nested record, a list element and a plain
  // nested record. A copy that duplicated just the outer level would let one of them show in the
  // original.
  TraceParams trace = copy.getTraceParams();
  trace.setMarkBox(MakeBox(9, 9, 9, 9));
  // A getter hands out a copy: changing it changes neither record.
  EXPECT_EQ(copy, original);
  copy.setTraceParams(trace);
  FontPathList fonts = copy.getFontPath();
  fonts[0] = "/elsewhere";
  copy.setFontPath(fonts);
  Limits cache = copy.getCacheLimits();
  cache.setMaxDisk(-7);
  copy.setCacheLimits(cache);

  // Compares with a freshly built sample, so damage to any field would be seen, not just to the
  // three that were changed in the copy. The two checks after it name the likeliest fields for a
  // clearer failure.
  EXPECT_EQ(original, FullGlobalParams());
  EXPECT_EQ(original.getTraceParams().getMarkBox(), FullTraceParams().getMarkBox());
  EXPECT_EQ(original.getFontPath()[0], "/opt/rip/fonts");
  EXPECT_EQ(copy.getCacheLimits().getMaxDisk(), -7);
  EXPECT_NE(copy, original);
}

TEST(JobParamsCopies, NestedTagParamsAreNotShared) {
  JobParams original = FullJobParams();
  JobParams assigned;
  // Assigns to an existing record, where the test above constructs the copy, so the other copying
  // route is covered as well.
  assigned = original;
  TagParams tags = assigned.getTagParams();
  tags.setTagByteFill(99);
  assigned.setTagParams(tags);
  EXPECT_EQ(original.getTagParams().getTagByteFill(), 4);
  EXPECT_EQ(assigned.getTagParams().getTagByteFill(), 99);

  // Setting from a record keeps a copy, not the caller's object.
  tags.setTagByteFill(100);
  EXPECT_EQ(assigned.getTagParams().getTagByteFill(), 99);
}

}  // namespace
}  // namespace tarn::iface::brix::testing
