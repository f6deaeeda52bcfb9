// SPDX-License-Identifier: Apache-2.0
// The page content records and their lists: wire layouts with the optional
// coordinates and descriptions, the four independent descriptions of a
// placed object, ordering by the matrix first, list counts that lie, and
// deep copies through nested records and list elements.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "brix/InfoBarParams.h"
#include "brix/PathParams.h"
#include "brix/PdfPageParams.h"
#include "brix/PlacedObject.h"
#include "brix/PlotCommand.h"
#include "facet/TextParams.h"
#include "fixtures.h"
#include "record_checks.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {
namespace {

// Shared by the default texts of PdfPageParams and PathParams below, which both contain a box. The
// nested records print their own names and fields inline, which is why PairXY appears twice.
const std::string kDefaultBoxText = "Box; min=PairXY; x=0; y=0; max=PairXY; x=0; y=0";

// The first 44 bytes are zero: two empty texts of 4 length bytes each, a 4-byte page number and a
// clip of four 8-byte numbers. The two nested records follow, encoded by their own codecs, so this
// function fixes their order and not their content.
Bytes DefaultPdfPageBytes() {
  return Concat({Bytes(4 + 4 + 4 + 32, 0),  // pdf path, document id, page number, clip
                 Encoded<PageRenderParamsMarshaller>(PageRenderParams()),
                 Encoded<PageColorParamsMarshaller>(PageColorParams())});
}

}  // namespace

// The unnamed namespace is closed above and opened again further down because an explicit
// specialization must stand in a namespace that encloses its template, which an unnamed one inside
// it does not.
template <>
struct Golden<PdfPageParams> {
  static Bytes DefaultBytes() { return DefaultPdfPageBytes(); }
  // The two texts and the nested colour record make the encoded size depend on the value.
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() {
    return "PdfPageParams; pdf_path=; document_id=; page_number=0; clip=" + kDefaultBoxText +
           "; render_params=" + PageRenderParams().toString() +
           "; color_params=" + PageColorParams().toString();
  }
};

template <>
struct Golden<InfoBarParams> {
  // The 20 bytes are two 8-byte numbers for the size and a 4-byte count of zero fields.
  static Bytes DefaultBytes() { return Bytes(20, 0); }
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() { return "InfoBarParams; size=PairXY; x=0; y=0; fields=[]"; }
};

template <>
struct Golden<PlotCommand> {
  // The 6 bytes are the 4-byte type and one presence byte for each coordinate. An absent
  // coordinate takes no more than that byte.
  static Bytes DefaultBytes() { return Bytes(6, 0); }
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() {
    return "PlotCommand; type=PLOTTYPE_MOVE_TO; x='none'; y='none'";
  }
};

template <>
struct Golden<PathParams> {
  // The 39 bytes are the 32-byte clip box, a 4-byte count of zero path steps and three presence
  // bytes for the stroke width, stroke colour and fill colour.
  static Bytes DefaultBytes() { return Bytes(39, 0); }
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() {
    return "PathParams; clip_box=" + kDefaultBoxText +
           "; path=[]; stroke_width='none'; stroke_color='none'; fill_color='none'";
  }
};

template <>
struct Golden<PlacedObject> {
  // The 52 bytes are six 8-byte matrix numbers, 48 in all, and four presence bytes. A default
  // matrix is all zeros and not an identity matrix, as the text below shows.
  static Bytes DefaultBytes() { return Bytes(52, 0); }
  static constexpr bool kFixedSize = false;
  static std::string DefaultText() {
    return "PlacedObject; ctm=Transformation; a=0; b=0; c=0; d=0; tx=0; ty=0; pdf_page='none'; "
           "info_bar='none'; path='none'; text='none'";
  }
};

using PageRecords =
    ::testing::Types<PdfPageParams, InfoBarParams, PlotCommand, PathParams, PlacedObject>;
// The Golden specializations have to come before this line, because a specialization must be
// declared before anything would instantiate it implicitly. A record added to PageRecords needs
// its own Golden above.
INSTANTIATE_TYPED_TEST_SUITE_P(Page, RecordContract, PageRecords);

namespace {

using kelpa::wirro::ByteStream;
using kelpa::wirro::StreamError;

// Leaves the type at its default and x absent, which gives the tests a command in which the second
// coordinate is present without the first.
PlotCommand OnlyY(double y) {
  PlotCommand command;
  command.setY(y);
  return command;
}

// ---- wire layouts ---------------------------------------------------------------

TEST(PlotCommandWire, EachCoordinateBehindItsPresenceByte) {
  // An absent x still takes its presence byte, so the reader can tell which coordinate follows.
  // The record has 4 + 1 + 1 + 8 = 14 bytes, and 20.5 is stored as a double with its lowest byte
  // first.
  ExpectWire<PlotCommandMarshaller>(OnlyY(20.5), Hex("00 00 00 00"                    // MOVE_TO
                                                     "00"                             // no x
                                                     "01 00 00 00 00 00 80 34 40"));  // y 20.5
  // With both coordinates present the record grows to 4 + 9 + 9 = 22 bytes.
  ExpectWire<PlotCommandMarshaller>(MakePlotCommand(PLOTTYPE_CLOSE_PATH, 10, 20.5),
                                    Hex("02 00 00 00"                    // CLOSE_PATH
                                        "01 00 00 00 00 00 00 24 40"     // x 10
                                        "01 00 00 00 00 00 80 34 40"));  // y 20.5
}

// The codec carries the number 9 through unchanged, although PlotType has no name for it. Just the
// text falls back to a general wording, so the number can't be recovered from there.
TEST(PlotCommandWire, UnlistedTypeTravelsAndPrintsAsUnknown) {
  PlotCommand command;
  command.setType(static_cast<PlotType>(9));
  ExpectWire<PlotCommandMarshaller>(command, Hex("09 00 00 00 00 00"));
  EXPECT_EQ(command.toString(), "PlotCommand; type=unknown PlotType; x='none'; y='none'");
}

TEST(InfoBarParamsWire, SizeThenTheFieldList) {
  InfoBarParams bar;
  bar.setSize(MakePair(100, 20));
  bar.setFields(InfoBarFields{"Job", "Page 1"});
  // The strings carry a length and no terminator. The sum is 16 bytes for the size, 4 for the
  // count, 4 + 3 for "Job" and 4 + 6 for "Page 1", 37 in all.
  ExpectWire<InfoBarParamsMarshaller>(bar, Hex("00 00 00 00 00 00 59 40"           // width 100
                                               "00 00 00 00 00 00 34 40"           // height 20
                                               "02 00 00 00"                       // two fields
                                               "03 00 00 00 4A 6F 62"              // "Job"
                                               "06 00 00 00 50 61 67 65 20 31"));  // "Page 1"
  EXPECT_EQ(bar.toString(), "InfoBarParams; size=PairXY; x=100; y=20; fields=[Job, Page 1]");
}

// The list text puts nothing around an element, so a list with one empty string prints as [] just
// like an empty list. Equal text therefore does not mean equal records; the comparison and the
// codec still tell the two apart.
TEST(InfoBarParamsWire, OneEmptyFieldPrintsLikeNoneButTravels) {
  InfoBarParams bar;
  bar.setFields(InfoBarFields{""});
  EXPECT_EQ(bar.toString(), InfoBarParams().toString());
  // The default record's 20 bytes plus the 4-byte length of the empty string.
  EXPECT_EQ(InfoBarParamsMarshaller::SizeOf(bar), 24);
  EXPECT_NE(bar, InfoBarParams());
  EXPECT_EQ(Decoded<InfoBarParamsMarshaller>(Encoded<InfoBarParamsMarshaller>(bar)).getFields(),
            InfoBarFields{""});
}

TEST(PathParamsWire, ClipPathThenTheOptionals) {
  PathParams path;
  path.setClipBox(MakeBox(0, 0, 100, 20));
  path.setPath(PlotCommandList{MakePlotCommand(PLOTTYPE_MOVE_TO, 0, 0), OnlyY(10)});
  path.setStrokeWidth(0.5);
  path.setFillColor(FullCmyk(3));
  // Mixes present and absent parts to fix where each one goes. The steps differ in length, 22
  // bytes with both coordinates and 14 with y alone, and the absent stroke colour leaves one zero
  // byte between the stroke width and the fill colour.
  ExpectWire<PathParamsMarshaller>(
      path, Concat({Encoded<BoxMarshaller>(MakeBox(0, 0, 100, 20)),
                    Hex("02 00 00 00"),  // two steps
                    Hex("00 00 00 00 01 00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00"),
                    Hex("00 00 00 00 00 01 00 00 00 00 00 00 24 40"),    // y 10 only
                    Hex("01 00 00 00 00 00 00 E0 3F"),                   // stroke width 0.5
                    Hex("00"),                                           // no stroke colour
                    Hex("01"), Encoded<CmykMarshaller>(FullCmyk(3))}));  // fill colour
}

TEST(PathParamsWire, StrokeColourAloneAddsItsThirtyTwoBytes) {
  PathParams path;
  path.setStrokeColor(FullCmyk(2));
  // The presence byte is already among the 39 bytes of a default record, so setting the colour
  // adds just its 32 bytes of data.
  EXPECT_EQ(PathParamsMarshaller::SizeOf(path), 39 + 32);
  EXPECT_TRUE(PrintsField(path.toString(), "stroke_width", "'none'"));
  // Searching for the field together with its neighbour shows that the whole colour is printed
  // between the two separators and that the fill colour was not set along with it.
  EXPECT_NE(
      path.toString().find("; stroke_color=" + FullCmyk(2).toString() + "; fill_color='none'"),
      std::string::npos);
}

TEST(PdfPageParamsWire, TextsNumberClipAndNestedRecords) {
  PdfPageParams page;
  page.setPdfPath("a.pdf");
  page.setDocumentId("id");
  // A negative page number is not rejected or changed to zero. It travels as a signed 32-bit
  // number, lowest byte first, so -3 becomes FD FF FF FF.
  page.setPageNumber(-3);
  page.setClip(MakeBox(0, 0, 595.25, 841.5));
  page.setRenderParams(FullPageRenderParams(2));
  page.setColorParams(FullPageColorParams(2));
  ExpectWire<PdfPageParamsMarshaller>(
      page, Concat({Hex("05 00 00 00 61 2E 70 64 66"),  // pdf path "a.pdf"
                    Hex("02 00 00 00 69 64"),           // document id "id"
                    Hex("FD FF FF FF"),                 // page number -3
                    Hex("00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"
                        "00 00 00 00 00 9A 82 40 00 00 00 00 00 4C 8A 40"),  // clip
                    Encoded<PageRenderParamsMarshaller>(FullPageRenderParams(2)),
                    Encoded<PageColorParamsMarshaller>(FullPageColorParams(2))}));
  // Pins the nested record's size to a literal, so the total below does not rest wholly on what
  // the nested codec says about itself.
  EXPECT_EQ(PageRenderParamsMarshaller::SizeOf(FullPageRenderParams(2)), 120);
  // The terms follow the wire order: length and text of the path (4 + 5), length and text of the
  // id (4 + 2), page number, clip, render parameters and colour parameters.
  EXPECT_EQ(
      PdfPageParamsMarshaller::SizeOf(page),
      4 + 5 + 4 + 2 + 4 + 32 + 120 + PageColorParamsMarshaller::SizeOf(FullPageColorParams(2)));
}

// Calling rfind with position 0 can match at the very start or nowhere, so this is a test for a
// prefix. The rest of the long text is left to the Golden value above.
TEST(PdfPageParamsText, DefaultBeginsWithThePageAndItsTrapRegion) {
  EXPECT_EQ(PdfPageParams().toString().rfind(
                "PdfPageParams; pdf_path=; document_id=; page_number=0; clip=Box; min=PairXY; "
                "x=0; y=0; max=PairXY; x=0; y=0; render_params=PageRenderParams; "
                "trapregion_params=TrapRegion; trapping_enabled=0; ",
                0),
            0u);
}

TEST(PlacedObjectWire, MatrixThenFourPresenceBytes) {
  PlacedObject object;
  object.setCtm(FullTransformation(3));
  object.setInfoBar(FullInfoBarParams(2));
  object.setText(FullTextParams(1));
  // Sets the second and fourth descriptions and leaves out the other two, so the bytes show that
  // each presence byte stands directly before its own description and that the four are not
  // gathered in front.
  ExpectWire<PlacedObjectMarshaller>(
      object, Concat({Hex("00 00 00 00 00 00 F0 3F"    // a 1
                          "00 00 00 00 00 00 C0 3F"    // b 0.125
                          "00 00 00 00 00 00 C0 BF"    // c -0.125
                          "00 00 00 00 00 00 F0 3F"    // d 1
                          "00 00 00 00 00 00 3E 40"    // tx 30
                          "00 00 00 00 00 00 4E C0"),  // ty -60
                      Hex("00"),                       // no pdf page
                      Hex("01"), Encoded<InfoBarParamsMarshaller>(FullInfoBarParams(2)),
                      Hex("00"),  // no path
                      Hex("01"), Encoded<facet::TextParamsMarshaller>(FullTextParams(1))}));
  // The 4 stands for the presence bytes, which are there whether or not a description is. Only the
  // two that are set add to the size.
  EXPECT_EQ(PlacedObjectMarshaller::SizeOf(object),
            48 + 4 + InfoBarParamsMarshaller::SizeOf(FullInfoBarParams(2)) +
                facet::TextParamsMarshaller::SizeOf(FullTextParams(1)));
}

// The nested text is compared with what TextOf gives for the facet record alone, so this file does
// not repeat that library's format.
TEST(PlacedObjectText, TextIsTheSiblingLibrarysOwn) {
  PlacedObject object;
  object.setText(FullTextParams(2));
  EXPECT_TRUE(PrintsField(object.toString(), "text", TextOf(FullTextParams(2))));
  EXPECT_TRUE(PrintsField(object.toString(), "path", "'none'"));
}

// ---- optional fields ----------------------------------------------------------------

TEST(PageRecordsOptionals, EveryOptionalField) {
  using P = PlotCommand;
  using PD = OptionalField<P, double>;
  // The entries are the printed name, the five member functions in the order has, get, fallback
  // getter, set and clear, and then the place the getter reports when the field is absent. The
  // last argument is the value to set.
  ExpectOptionalField(PD{"x", &P::hasX, &P::getX, &P::getOrDefaultX, &P::setX, &P::clearX,
                         "src\\PlotCommand", 49, "tarn::iface::brix::PlotCommand::getX"},
                      2.5);
  ExpectOptionalField(PD{"y", &P::hasY, &P::getY, &P::getOrDefaultY, &P::setY, &P::clearY,
                         "src\\PlotCommand", 75, "tarn::iface::brix::PlotCommand::getY"},
                      -2.5);

  using A = PathParams;
  ExpectOptionalField(
      OptionalField<A, double>{"stroke_width", &A::hasStrokeWidth, &A::getStrokeWidth,
                               &A::getOrDefaultStrokeWidth, &A::setStrokeWidth,
                               &A::clearStrokeWidth, "src\\PathParams", 59,
                               "tarn::iface::brix::PathParams::getStrokeWidth"},
      1.5);
  using AC = OptionalField<A, Cmyk>;
  // Both colours have the same record and value types, so one loop can serve them. They still need
  // separate entries, as each getter reports its own place.
  for (const AC& f : {
           AC{"stroke_color", &A::hasStrokeColor, &A::getStrokeColor, &A::getOrDefaultStrokeColor,
              &A::setStrokeColor, &A::clearStrokeColor, "src\\PathParams", 85,
              "tarn::iface::brix::PathParams::getStrokeColor"},
           AC{"fill_color", &A::hasFillColor, &A::getFillColor, &A::getOrDefaultFillColor,
              &A::setFillColor, &A::clearFillColor, "src\\PathParams", 111,
              "tarn::iface::brix::PathParams::getFillColor"},
       }) {
    ExpectOptionalField(f, FullCmyk(7));
  }

  using O = PlacedObject;
  // From here on the values are whole nested records, and the last one comes from the facet
  // library, so the same contract is checked for optionals that are more than a number.
  ExpectOptionalField(
      OptionalField<O, PdfPageParams>{
          "pdf_page", &O::hasPdfPage, &O::getPdfPage, &O::getOrDefaultPdfPage, &O::setPdfPage,
          &O::clearPdfPage, "src\\PlacedObject", 50, "tarn::iface::brix::PlacedObject::getPdfPage"},
      FullPdfPageParams(5));
  ExpectOptionalField(
      OptionalField<O, InfoBarParams>{
          "info_bar", &O::hasInfoBar, &O::getInfoBar, &O::getOrDefaultInfoBar, &O::setInfoBar,
          &O::clearInfoBar, "src\\PlacedObject", 76, "tarn::iface::brix::PlacedObject::getInfoBar"},
      FullInfoBarParams(5));
  ExpectOptionalField(
      OptionalField<O, PathParams>{"path", &O::hasPath, &O::getPath, &O::getOrDefaultPath,
                                   &O::setPath, &O::clearPath, "src\\PlacedObject", 102,
                                   "tarn::iface::brix::PlacedObject::getPath"},
      FullPathParams(5, 3));
  ExpectOptionalField(
      OptionalField<O, facet::TextParams>{"text", &O::hasText, &O::getText, &O::getOrDefaultText,
                                          &O::setText, &O::clearText, "src\\PlacedObject", 128,
                                          "tarn::iface::brix::PlacedObject::getText"},
      FullTextParams(5));
}

// Setting one description does not replace another: an object may hold a page and a path at once,
// and clearing the page leaves the path as it was.
TEST(PlacedObjectOptionals, DescriptionsAreIndependent) {
  PlacedObject object;
  object.setPdfPage(FullPdfPageParams(1));
  object.setPath(FullPathParams(1, 3));
  EXPECT_TRUE(object.hasPdfPage());
  EXPECT_TRUE(object.hasPath());
  object.clearPdfPage();
  EXPECT_FALSE(object.hasPdfPage());
  EXPECT_EQ(object.getPath(), FullPathParams(1, 3));

  const InfoBarParams fallback = FullInfoBarParams(9);
  // The fallback getter hands back its argument without storing it, so the description is still
  // absent afterwards.
  EXPECT_EQ(object.getOrDefaultInfoBar(fallback), fallback);
  EXPECT_FALSE(object.hasInfoBar());
}

// ---- ordering ---------------------------------------------------------------------

TEST(PlotCommandOrder, AbsentCoordinatesComeFirst) {
  // The low value of -100 is chosen on purpose. By value this command would sort before y 20.5,
  // but x is compared first and an absent x comes before a present one, so it sorts after.
  PlotCommand both = MakePlotCommand(PLOTTYPE_MOVE_TO, -100, -100);
  ExpectStrictlyOrdered(PlotCommand(), OnlyY(20.5));
  ExpectStrictlyOrdered(OnlyY(20.5), both);
  // The type decides before the coordinates.
  PlotCommand draw;
  // This command has no coordinates, which would put it first among commands of one type. It still
  // sorts after `both`, because DRAW_TO comes after MOVE_TO and the type is looked at first.
  draw.setType(PLOTTYPE_DRAW_TO);
  ExpectStrictlyOrdered(both, draw);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN is not equal to itself, so neither is a record that holds it. Against x 0 it is neither
  // smaller nor greater, and the comparison must not go on to y, where 0 against 1 would give an
  // order.
  const PlotCommand nanX = MakePlotCommand(PLOTTYPE_MOVE_TO, nan, 0);
  EXPECT_FALSE(nanX == nanX);
  ExpectUnorderedAndUnequal(nanX, MakePlotCommand(PLOTTYPE_MOVE_TO, 0, 1));
}

TEST(PlacedObjectOrder, TheMatrixDecidesFirst) {
  PlacedObject richButLater = FullPlacedObject(2, 3);
  PlacedObject bareButEarlier;
  bareButEarlier.setCtm(FullTransformation(1));
  ExpectStrictlyOrdered(bareButEarlier, richButLater);
}

// The page is compared before the path. The object without a page therefore comes first, although
// it has a path that the other lacks and the other's page is just a default record.
TEST(PlacedObjectOrder, WithEqualMatricesTheOneWithoutAPdfPageComesFirst) {
  PlacedObject pathOnly;
  pathOnly.setCtm(FullTransformation(4));
  pathOnly.setPath(FullPathParams(4, 3));
  PlacedObject pageOnly;
  pageOnly.setCtm(FullTransformation(4));
  pageOnly.setPdfPage(PdfPageParams());
  ExpectStrictlyOrdered(pathOnly, pageOnly);
}

// The first string decides before the number: "a" comes before "b" even though 10 is greater than
// 1. The third object is built separately from the same arguments, so its equality with the first
// is one of values.
TEST(PlacedObjectOrder, TextsCompareByTheSiblingLibrarysRules) {
  PlacedObject a;
  a.setText(facet::TextParams("a", "F", 10));
  PlacedObject b;
  b.setText(facet::TextParams("b", "F", 1));
  ExpectStrictlyOrdered(a, b);
  PlacedObject same;
  same.setText(facet::TextParams("a", "F", 10));
  EXPECT_EQ(a, same);
}

// ---- the lists ------------------------------------------------------------------------

template <class Codec>
void ExpectEmptyListForms() {
  using List = decltype(Codec::Decode(nullptr, nullptr));
  // The list type is taken from the return type of the codec's Decode, so naming the codec is
  // enough to run these checks. An empty list is written as its count alone.
  ExpectWire<Codec>(List{}, Hex("00 00 00 00"));
  // A negative count is an empty list, and nothing after it is read.
  std::size_t remaining = 0;
  // The count is a signed number, so FF FF FF FF reads as -1. The 01 and 02 after it must stay in
  // the stream, which is where the 2 remaining bytes come from.
  EXPECT_TRUE(Decoded<Codec>(Hex("FF FF FF FF 01 02"), &remaining).empty());
  EXPECT_EQ(remaining, 2u);
  // This is the lowest 32-bit value, the one that has no positive counterpart, so a codec that
  // negated the count would go wrong here.
  EXPECT_TRUE(Decoded<Codec>(Hex("00 00 00 80"), &remaining).empty());
  EXPECT_EQ(remaining, 0u);
}

TEST(PageLists, EmptyAndNegativeCounts) {
  ExpectEmptyListForms<PlotCommandListMarshaller>();
  ExpectEmptyListForms<PlacedObjectListMarshaller>();
  ExpectEmptyListForms<InfoBarFieldsMarshaller>();
}

TEST(PageLists, ElementsFollowTheCount) {
  ExpectWire<PlotCommandListMarshaller>(PlotCommandList{PlotCommand()},
                                        Hex("01 00 00 00 00 00 00 00 00 00"));
  ExpectWire<InfoBarFieldsMarshaller>(InfoBarFields{"A", ""},
                                      Hex("02 00 00 00"     // two strings
                                          "01 00 00 00 41"  // "A"
                                          "00 00 00 00"));  // ""
  // Builds two default objects of 52 bytes each behind a 4-byte count, 108 bytes in total.
  EXPECT_EQ(PlacedObjectListMarshaller::SizeOf(PlacedObjectList(2)), 4 + 2 * 52);

  const PlacedObjectList rich = RichPlacedObjectList(3, 5);
  Bytes expected = Hex("03 00 00 00");
  // Puts the expected bytes together from the encoding of each element alone. The list codec may
  // thus add nothing between elements and must keep their order.
  for (const auto& object : rich) {
    const Bytes one = Encoded<PlacedObjectMarshaller>(object);
    expected.insert(expected.end(), one.begin(), one.end());
  }
  ExpectWire<PlacedObjectListMarshaller>(rich, expected);
}

// The count comes from the data and may promise more than is there. Decoding has to read what
// exists and then throw, without inventing default elements for the missing ones.
TEST(PageLists, ACountBeyondTheDataFailsAfterTheElementsThatAreThere) {
  const Bytes two = Encoded<PlacedObjectListMarshaller>(RichPlacedObjectList(2, 3));
  Bytes claimsThree = two;
  // The count is stored lowest byte first, so changing this one byte turns 2 into 3 and leaves the
  // elements untouched.
  claimsThree[0] = 3;
  auto stream = std::make_shared<ByteStream>(claimsThree);
  // Decode is called on a stream kept by the test, so the position it stopped at can be examined
  // after the exception.
  EXPECT_THROW(PlacedObjectListMarshaller::Decode(stream, nullptr), StreamError);
  // Both real elements were read; the third failed at its first field.
  EXPECT_EQ(stream->Remaining(), 0u);

  // A count far beyond the data fails just as cleanly.
  EXPECT_THROW(Decoded<PlotCommandListMarshaller>(Hex("FF FF FF 7F 00 00 00 00 00 00")),
               StreamError);
}

TEST(PageLists, TextIsTheElementsInBrackets) {
  EXPECT_EQ(TextOf(PlotCommandList{MakePlotCommand(PLOTTYPE_MOVE_TO, 0, 0),
                                   MakePlotCommand(PLOTTYPE_DRAW_TO, 10, 0)}),
            "[PlotCommand; type=PLOTTYPE_MOVE_TO; x=0; y=0, "
            "PlotCommand; type=PLOTTYPE_DRAW_TO; x=10; y=0]");
  EXPECT_EQ(TextOf(PlacedObjectList{}), "[]");
  EXPECT_EQ(TextOf(PlacedObjectList(2)),
            "[" + PlacedObject().toString() + ", " + PlacedObject().toString() + "]");
  // The separator is written between elements even when one is empty, which leaves a comma and a
  // space before the closing bracket.
  EXPECT_EQ(TextOf(InfoBarFields{"A", ""}), "[A, ]");
  EXPECT_TRUE(
      PrintsField(FullPathParams(1, 2).toString(), "path", TextOf(FullPlotCommandList(1, 2))));
}

// ---- deep copies ------------------------------------------------------------------

TEST(PageCopies, ListElementsAndNestedRecordsAreNotShared) {
  // Changes the copy at several depths and checks that the original keeps its value. The original
  // is const, so a change to it could come only through something shared with the copy.
  const PlacedObjectList original = RichPlacedObjectList(3, 4);
  PlacedObjectList copy = original;

  // The nested records are held in local variables, so a change reaches `copy` only when it is set
  // back, one level at a time: spot name, colour parameters, page, and finally the list element.
  PdfPageParams page = copy[1].getPdfPage();
  PageColorParams color = page.getColorParams();
  SpotMap spots = color.getSpotMap();
  spots[0].setName("changed");
  color.setSpotMap(spots);
  page.setColorParams(color);
  copy[1].setPdfPage(page);
  PathParams path = copy[2].getPath();
  PlotCommandList steps = path.getPath();
  // Removes a value deep inside the third object, in an element of a list within a nested record.
  // The set calls below carry the shortened step back up.
  steps[0].clearX();
  path.setPath(steps);
  copy[2].setPath(path);
  copy[0].clearText();

  // The expected list is built anew from the same arguments, so it does not depend on `original`
  // or `copy`.
  EXPECT_EQ(original, RichPlacedObjectList(3, 4));
  EXPECT_EQ(original[1].getPdfPage().getColorParams().getSpotMap()[0].getName(),
            FullSpotMap(2)[0].getName());
  EXPECT_TRUE(original[2].getPath().getPath()[0].hasX());
  EXPECT_TRUE(original[0].hasText());
  // Confirms that the change did arrive in the copy. Without this, the checks on the original
  // would also pass if the setters had done nothing.
  EXPECT_EQ(copy[1].getPdfPage().getColorParams().getSpotMap()[0].getName(), "changed");
  EXPECT_NE(copy, original);
}

}  // namespace
}  // namespace tarn::iface::brix::testing
