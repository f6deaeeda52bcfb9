// SPDX-License-Identifier: Apache-2.0
// The eight list types: one wire rule (an int32 count, then the elements),
// the text "[a, b]", and decoding that trusts no count.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "brix/PlacedObject.h"
#include "brix/PlotCommand.h"
#include "fixtures.h"
#include "record_checks.h"

namespace tarn::iface::brix::testing {
namespace {

using kelpa::wirro::StreamError;

// The named lists are types of their own; the lists of records are the plain
// lists that accessors take and return.
static_assert(!std::is_same_v<TintCurve, std::vector<std::int32_t>>);
// Both hold strings, but they must stay distinct types: ListCase is specialised once for each of
// them below, and two specialisations for the same type would not compile.
static_assert(!std::is_same_v<FontPathList, InfoBarFields>);
// These five are only other names for a vector, so ListCase<ColorMap> is really a specialisation
// for std::vector<ColorMapEntry>. Two of these lists with the same element type would collide
// there.
static_assert(std::is_same_v<ColorMap, std::vector<ColorMapEntry>>);
static_assert(std::is_same_v<SpotMap, std::vector<SpotMapEntry>>);
static_assert(std::is_same_v<SpotTable, std::vector<SpotTableEntry>>);
static_assert(std::is_same_v<PlotCommandList, std::vector<PlotCommand>>);
static_assert(std::is_same_v<PlacedObjectList, std::vector<PlacedObject>>);

// The text of a default-constructed PlacedObject: a matrix of zeros, then four absent optionals.
// ListCase<PlacedObjectList> repeats it once per element.
const std::string kPlacedObjectText =
    "PlacedObject; ctm=Transformation; a=0; b=0; c=0; d=0; tx=0; ty=0; pdf_page='none'; "
    "info_bar='none'; path='none'; text='none'";

// Per list type: its codec, a value of two or more elements with its golden
// text and bytes, and a way to change the first element in place.
template <class L>
struct ListCase;

template <>
struct ListCase<ColorMap> {
  using Codec = ColorMapMarshaller;
  // The first entry has an rgb colour and no cmyk, the second has neither, so both states of the
  // rgb flag appear in one value.
  static ColorMap Value() {
    return {MakeEntry(MakeRgb(1, 0, 0), std::nullopt, 0, "R"), ColorMapEntry()};
  }
  static std::string Text() {
    return "[ColorMapEntry; rgb_color=Rgb; r=1; g=0; b=0; cmyk_color='none'; tolerance=0; name=R, "
           "ColorMapEntry; rgb_color='none'; cmyk_color='none'; tolerance=0; name=]";
  }
  // 57 bytes: 4 for the count, 39 for the first entry (1 + 24 + 1 for the colours, 8 for the
  // tolerance, 4 + 1 for the name) and 14 for the default one. The doubles are little-endian, so
  // 1.0 ends in F03F.
  static std::string HexBytes() {
    return "02000000"                                                   // count
           " 01 000000000000F03F 0000000000000000 0000000000000000 00"  // rgb, no cmyk
           " 0000000000000000 01000000 52"                              // tolerance, "R"
           " 00 00 0000000000000000 00000000";                          // default entry
  }
  static void ChangeFirst(ColorMap& list) { list.front().setName("changed"); }
};

template <>
struct ListCase<SpotMap> {
  using Codec = SpotMapMarshaller;
  static SpotMap Value() { return {Sample<SpotMapEntry>::Full(), SpotMapEntry()}; }
  static std::string Text() {
    return "[SpotMapEntry; spot=Orange; name=Spot 1, SpotMapEntry; spot=; name=]";
  }
  // Each string carries its own length, so the default entry still takes 8 bytes: 4 + 20 + 8 = 32
  // in all.
  static std::string HexBytes() {
    return "02000000"                                      // count
           " 06000000 4F72616E6765 06000000 53706F742031"  // "Orange", "Spot 1"
           " 00000000 00000000";                           // "", ""
  }
  static void ChangeFirst(SpotMap& list) { list.front().setSpot("changed"); }
};

template <>
struct ListCase<SpotTable> {
  using Codec = SpotTableMarshaller;
  // A list within a list: each tint curve writes its own count after the spot name. Curves of
  // three values and one value show that the inner count is read anew for each entry.
  static SpotTable Value() {
    return {Sample<SpotTableEntry>::Full(), MakeSpotTableEntry("K", TintCurve{-1})};
  }
  static std::string Text() {
    return "[SpotTableEntry; spot=Orange; tint=[0, 50, 100], SpotTableEntry; spot=K; tint=[-1]]";
  }
  static std::string HexBytes() {
    return "02000000"                                                    // count
           " 06000000 4F72616E6765 03000000 00000000 32000000 64000000"  // Orange [0, 50, 100]
           " 01000000 4B 01000000 FFFFFFFF";                             // K [-1]
  }
  static void ChangeFirst(SpotTable& list) { list.front().setTint(TintCurve{7}); }
};

template <>
struct ListCase<TintCurve> {
  using Codec = TintCurveMarshaller;
  // The negative value checks that elements are signed: -1 travels as FFFFFFFF and prints as -1.
  static TintCurve Value() { return {-1, 2, 50}; }
  static std::string Text() { return "[-1, 2, 50]"; }
  static std::string HexBytes() { return "03000000 FFFFFFFF 02000000 32000000"; }
  static void ChangeFirst(TintCurve& list) { list.front() = 9; }
};

template <>
struct ListCase<FontPathList> {
  using Codec = FontPathListMarshaller;
  static FontPathList Value() { return {"/fonts", "a, b"}; }
  // A path holding ", " cannot be told apart in the text.
  static std::string Text() { return "[/fonts, a, b]"; }
  // On the wire the second path is one string of length 4, 612C2062, so decoding gives back two
  // paths where the text seems to show three.
  static std::string HexBytes() { return "02000000 06000000 2F666F6E7473 04000000 612C2062"; }
  static void ChangeFirst(FontPathList& list) { list.front() += "!"; }
};

template <>
struct ListCase<InfoBarFields> {
  using Codec = InfoBarFieldsMarshaller;
  // The empty second field leaves nothing after the separator in the text, yet takes 4 zero bytes
  // on the wire.
  static InfoBarFields Value() { return {"A", ""}; }
  static std::string Text() { return "[A, ]"; }
  static std::string HexBytes() { return "02000000 01000000 41 00000000"; }  // 13 bytes
  static void ChangeFirst(InfoBarFields& list) { list.front() += "!"; }
};

template <>
struct ListCase<PlotCommandList> {
  using Codec = PlotCommandListMarshaller;
  static PlotCommandList Value() {
    return {MakePlotCommand(PLOTTYPE_MOVE_TO, 0, 0), MakePlotCommand(PLOTTYPE_DRAW_TO, 10, 0)};
  }
  static std::string Text() {
    return "[PlotCommand; type=PLOTTYPE_MOVE_TO; x=0; y=0, "
           "PlotCommand; type=PLOTTYPE_DRAW_TO; x=10; y=0]";
  }
  // x and y are optional, so a flag byte 01 precedes each double, even a zero one. A command takes
  // 4 + 9 + 9 = 22 bytes. The 10 is 0x4024000000000000, lowest byte first.
  static std::string HexBytes() {
    return "02000000"                                            // count
           " 00000000 01 0000000000000000 01 0000000000000000"   // move to (0, 0)
           " 01000000 01 0000000000002440 01 0000000000000000";  // draw to (10, 0)
  }
  // Clearing x turns a present 0 into an absent value, which is enough to make the lists unequal.
  static void ChangeFirst(PlotCommandList& list) { list.front().clearX(); }
};

template <>
struct ListCase<PlacedObjectList> {
  using Codec = PlacedObjectListMarshaller;
  static PlacedObjectList Value() { return {PlacedObject(), PlacedObject()}; }
  static std::string Text() { return "[" + kPlacedObjectText + ", " + kPlacedObjectText + "]"; }
  // 4 + 2 x 52: the matrix and four absent descriptions, twice.
  static std::string HexBytes() { return "02000000" + std::string(2 * 2 * 52, '0'); }
  // The default matrix is all zeros, so setting a to 1 is a visible change. The matrix is replaced
  // as a whole through setCtm.
  static void ChangeFirst(PlacedObjectList& list) {
    Transformation ctm;
    ctm.setA(1);
    list.front().setCtm(ctm);
  }
};

// Fixture that maps a list type to its ListCase and codec. The typed tests reach both names
// through TestFixture, because the base class depends on the type parameter.
template <class L>
class ListCodec : public ::testing::Test {
 protected:
  using Case = ListCase<L>;
  using Codec = typename Case::Codec;
};

using ListTypes = ::testing::Types<ColorMap, SpotMap, SpotTable, TintCurve, FontPathList,
                                   InfoBarFields, PlotCommandList, PlacedObjectList>;
// Runs each TYPED_TEST below once per list type. A type added to ListTypes needs a ListCase
// specialisation with all its members, or the tests do not compile.
TYPED_TEST_SUITE(ListCodec, ListTypes);

TYPED_TEST(ListCodec, EmptyListIsItsCountZero) {
  ExpectGolden<typename TestFixture::Codec>(TypeParam(), "[]", Hex("00000000"));
}

// A negative count is taken as an empty list, not as a fault, unlike a negative string length. The
// three bytes after the count must stay unread, since they belong to whatever follows the list.
TYPED_TEST(ListCodec, CountBelowOneDecodesEmptyAndReadsNothingMore) {
  using Codec = typename TestFixture::Codec;
  for (const char* count : {"FFFFFFFF", "00000080", "9CFFFFFF"}) {  // -1, INT32_MIN, -100
    std::size_t remaining = 0;
    const TypeParam list = Decoded<Codec>(Hex(std::string(count) + " ABCDEF"), &remaining);
    EXPECT_TRUE(list.empty()) << count;
    EXPECT_EQ(remaining, 3u) << count;
  }
}

TYPED_TEST(ListCodec, GoldenTextAndBytes) {
  using Case = typename TestFixture::Case;
  ExpectGolden<typename TestFixture::Codec>(Case::Value(), Case::Text(), Hex(Case::HexBytes()));
}

TYPED_TEST(ListCodec, CountBeyondTheDataFailsAfterTheElementsPresent) {
  using Case = typename TestFixture::Case;
  using Codec = typename TestFixture::Codec;
  Bytes bytes = Hex(Case::HexBytes());
  // The count is little-endian, so its low byte comes first. The golden counts are 2 or 3, so
  // adding one cannot carry into the next byte.
  bytes[0] += 1;  // one more element than the data holds
  // The stream is made here rather than inside Decoded so that its position can still be read
  // after the exception.
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(bytes);
  EXPECT_THROW(Codec::Decode(stream, nullptr), StreamError);
  EXPECT_EQ(stream->Remaining(), 0u);  // the elements present were consumed

  // The largest count: nothing is reserved from it, so the decoder fails as
  // soon as the data runs out rather than allocating for two billion values.
  Bytes huge = Hex(Case::HexBytes());
  // The bytes FF FF FF 7F are 2147483647. Only the count changes; the elements behind it stay
  // valid.
  huge[0] = 0xFF;
  huge[1] = 0xFF;
  huge[2] = 0xFF;
  huge[3] = 0x7F;
  EXPECT_THROW(Decoded<Codec>(huge), StreamError);
}

TYPED_TEST(ListCodec, EveryTruncationIsAStreamFault) {
  using Case = typename TestFixture::Case;
  using Codec = typename TestFixture::Codec;
  const Bytes golden = Hex(Case::HexBytes());
  // Cuts fall inside the count, inside elements and exactly between elements, where only the count
  // tells that something is missing. The whole message is left out because it is valid: the 16
  // bytes of the TintCurve give cuts of 0 to 15.
  for (std::size_t size = 0; size < golden.size(); ++size) {
    const Bytes cut(golden.begin(), golden.begin() + static_cast<std::ptrdiff_t>(size));
    EXPECT_THROW(Decoded<Codec>(cut), StreamError) << "first " << size << " bytes";
  }
}

// Covers copy construction and copy assignment. The inequality proves that ChangeFirst really
// altered the copy; without it, an unchanged original would prove nothing.
TYPED_TEST(ListCodec, CopiesAreDeep) {
  using Case = typename TestFixture::Case;
  const TypeParam original = Case::Value();
  TypeParam copy = original;
  Case::ChangeFirst(copy);
  EXPECT_NE(copy, original);
  EXPECT_EQ(TextOf(original), Case::Text());
  TypeParam assigned;
  assigned = original;
  Case::ChangeFirst(assigned);
  EXPECT_EQ(TextOf(original), Case::Text());
}

TYPED_TEST(ListCodec, TextIgnoresTheFormattingOfTheStream) {
  using Case = typename TestFixture::Case;
  std::ostringstream out;
  // Elements that wrote their numbers straight to this stream would show the flags: the 50 in the
  // tint curve would come out as 32 in hexadecimal.
  out << std::hex << std::showpos << std::uppercase << std::fixed << std::setprecision(1)
      << std::boolalpha << std::setfill('#');
  out << Case::Value();
  EXPECT_EQ(out.str(), Case::Text());
}

TEST(Lists, NamedListsBehaveAsPlainLists) {
  TintCurve tint{1, 2};
  tint.push_back(3);
  EXPECT_EQ(tint.size(), 3u);
  EXPECT_EQ(tint[2], 3);
  // Taken before tint[0] is overwritten, so it must still hold 1 afterwards.
  const TintCurve copy = tint;
  tint[0] = 100;
  EXPECT_EQ(copy[0], 1);
  FontPathList paths(2, "p");
  EXPECT_EQ(paths.back(), "p");
  InfoBarFields fields;
  EXPECT_TRUE(fields.empty());
}

// The brackets enclose an empty string, so the text equals that of a list without elements. The
// bytes tell them apart: count 1 and length 0 make 8 bytes, against 4 for an empty list.
TEST(Lists, OneEmptyPathPrintsAsAnEmptyListButIsLongerOnTheWire) {
  const FontPathList one{""};
  EXPECT_EQ(TextOf(one), "[]");
  EXPECT_EQ(Encoded<FontPathListMarshaller>(one), Hex("01000000 00000000"));
  EXPECT_EQ(FontPathListMarshaller::SizeOf(one), 8);
  EXPECT_EQ(Decoded<FontPathListMarshaller>(Hex("01000000 00000000")).size(), 1u);
}

// 4 bytes of count plus 2 x 14: two absent flags, an 8-byte tolerance and a 4-byte name length.
// The string of zeros has two hex digits per byte.
TEST(Lists, TwoDefaultColourMapEntriesAre32Bytes) {
  const ColorMap map{ColorMapEntry(), ColorMapEntry()};
  EXPECT_EQ(ColorMapMarshaller::SizeOf(map), 32);
  EXPECT_EQ(Encoded<ColorMapMarshaller>(map), Hex("02000000" + std::string(2 * 2 * 14, '0')));
}

// The first message has a path of length -1. In the second, the spot is a valid empty string and
// the name has length -2, so the check must hold for a later field too.
TEST(Lists, NegativeStringLengthInsideAListIsAStreamFault) {
  EXPECT_THROW(Decoded<FontPathListMarshaller>(Hex("01000000 FFFFFFFF 00")), StreamError);
  EXPECT_THROW(Decoded<SpotMapMarshaller>(Hex("01000000 00000000 FEFFFFFF")), StreamError);
}

}  // namespace
}  // namespace tarn::iface::brix::testing
