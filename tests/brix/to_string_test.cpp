// SPDX-License-Identifier: Apache-2.0
// ToString: the one text of every value of the interface, taken from its
// stream output in a fresh default stream.
#include "brix/ToString.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <locale>
#include <sstream>
#include <string>

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/CompressParams.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
#include "brix/InfoBarParams.h"
#include "brix/InputColorParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/Lists.h"
#include "brix/OverprintParams.h"
#include "brix/PageColorParams.h"
#include "brix/PageRenderParams.h"
#include "brix/PairXY.h"
#include "brix/PathParams.h"
#include "brix/PdfPageParams.h"
#include "brix/PlacedObject.h"
#include "brix/PlotCommand.h"
#include "brix/RenderParams.h"
#include "brix/Rgb.h"
#include "brix/SpotMapEntry.h"
#include "brix/SpotTableEntry.h"
#include "brix/TagParams.h"
#include "brix/TraceParams.h"
#include "brix/Transformation.h"
#include "brix/TrapRegion.h"
#include "brix/TrappingParams.h"
#include "facet/TextParams.h"
#include "fixtures.h"
#include "idle_interfaces.h"

namespace brix = tarn::iface::brix;
using namespace std::string_literals;

namespace {

// What a fresh default stream writes for `value`, for the texts the
// interface leaves to the platform (NaN, pointers).
template <class T>
std::string PlatformText(const T& value) {
  // Default-constructed each time, so it has the standard flags, six digits of precision and
  // whichever global locale is in force at this moment. The locale test relies on that last point
  // to prove its locale took effect.
  std::ostringstream out;
  out << value;
  return out.str();
}

TEST(ToString, Integers) {
  // The value is held in 64 bits so that one row can feed both the 32-bit and the 64-bit
  // conversion.
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // These rows must fit 32 bits, since the loop narrows each with a cast; a larger value would be
  // changed before the conversion saw it.
  for (const Case& c : std::initializer_list<Case>{
           {0, "0"},
           {-5, "-5"},
           {1234567, "1234567"},
           {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
           {std::numeric_limits<std::int32_t>::max(), "2147483647"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(brix::ToString(static_cast<std::int32_t>(c.value)), c.text);
    EXPECT_EQ(brix::ToString(c.value), c.text);
  }
  // These rows do not fit 32 bits, so only the 64-bit conversion gets them. 9007199254740993 is
  // 2^53 + 1, which a double cannot hold: a detour through floating point would end in 992.
  for (const Case& c : std::initializer_list<Case>{
           {std::int64_t{1} << 40, "1099511627776"},
           {9007199254740993, "9007199254740993"},
           {std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
           {std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(brix::ToString(c.value), c.text);
  }
}

// General notation keeps six significant digits, drops trailing zeros and turns to an exponent
// when the decimal exponent is below -4 or at least 6. So 999999 stays plain while 1e6 becomes
// 1e+06, 0.0001 stays while 0.00001 becomes 1e-05, and 1234567 rounds to 1.23457e+06. Digits
// beyond the sixth are lost, so these texts cannot restore every value.
TEST(ToString, DoublesInGeneralNotationWithSixDigits) {
  struct Case {
    double value;
    const char* text;
  };
  for (const Case& c : std::initializer_list<Case>{
           {0.0, "0"},
           {-0.0, "-0"},
           {1.0, "1"},
           {0.5, "0.5"},
           {0.1, "0.1"},
           {100.0, "100"},
           {-2.25, "-2.25"},
           {1.0 / 3.0, "0.333333"},
           {123456.0, "123456"},
           {999999.0, "999999"},
           {1e6, "1e+06"},
           {1234567.0, "1.23457e+06"},
           {0.0001, "0.0001"},
           {0.00001, "1e-05"},
           {1e100, "1e+100"},
           {-1.5e-300, "-1.5e-300"},
       }) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(brix::ToString(c.value), c.text);
  }
}

TEST(ToString, DoublesThatAreNoNumbersAsTheStreamWritesThem) {
  for (double value :
       {std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
        std::numeric_limits<double>::quiet_NaN()}) {
    // Comparing texts also works for NaN, which compares unequal to itself as a number.
    EXPECT_EQ(brix::ToString(value), PlatformText(value));
  }
  // A literal expectation for one of them, because the loop only shows that two outputs agree.
  EXPECT_EQ(brix::ToString(std::numeric_limits<double>::infinity()), "inf");
}

// A default stream has boolalpha off, hence digits and not words.
TEST(ToString, FlagsAsDigits) {
  EXPECT_EQ(brix::ToString(true), "1");
  EXPECT_EQ(brix::ToString(false), "0");
}

// An unsigned char goes to a stream as a character, so 65 gives "A" and not "65". Code that wants
// the number must widen the value first.
TEST(ToString, ByteIsOneCharacter) {
  EXPECT_EQ(brix::ToString(static_cast<unsigned char>(65)), "A");
  // The s suffix keeps the length at one. As a plain literal the expectation would end at its
  // first null and compare as an empty string.
  EXPECT_EQ(brix::ToString(static_cast<unsigned char>(0)), "\0"s);
  EXPECT_EQ(brix::ToString(static_cast<unsigned char>(0xFF)), "\xFF"s);
}

TEST(ToString, StringsAsTheyAre) {
  // The percent signs would show a text being used as a format, and the embedded null would show
  // one being cut at a C string's end: "a\0b"s has three characters.
  for (const std::string& text : {""s, "a; b"s, "x=\"q\"\n"s, "%s%n"s, "a\0b"s}) {
    EXPECT_EQ(brix::ToString(text), text);
  }
}

// A number set in the process's global locale, with grouping and a decimal
// comma, must not change any text.
class GroupingPunctuation : public std::numpunct<char> {
 protected:
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The string holds the byte 3, not the digit: groups of three, the last size repeating to the
  // left, so 1234567 is written 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

// Scope guard for process-wide state: setting the global locale returns the one it replaces, which
// the destructor puts back. It also runs when a failed ASSERT leaves the test early, so later
// tests keep their locale. Copying is deleted because a second owner would restore a second time.
class GlobalLocale {
 public:
  explicit GlobalLocale(const std::locale& locale) : previous_(std::locale::global(locale)) {}
  ~GlobalLocale() { std::locale::global(previous_); }
  GlobalLocale(const GlobalLocale&) = delete;
  GlobalLocale& operator=(const GlobalLocale&) = delete;

 private:
  std::locale previous_;
};

TEST(ToString, GlobalLocaleDoesNotReachTheText) {
  // The locale takes ownership of the facet, so the bare new needs no delete. Everything but the
  // number punctuation stays classic.
  GlobalLocale grouping(std::locale(std::locale::classic(), new GroupingPunctuation));
  // An ASSERT, since without the locale in force the checks below would pass without testing
  // anything.
  ASSERT_EQ(PlatformText(1234567), "1.234.567");  // the locale is in force
  EXPECT_EQ(brix::ToString(std::int32_t{1234567}), "1234567");
  EXPECT_EQ(brix::ToString(std::int64_t{-9876543210}), "-9876543210");
  EXPECT_EQ(brix::ToString(0.5), "0.5");
  EXPECT_EQ(brix::ToString(123456.0), "123456");
  // This stream is built under the grouping locale, so a plain double in it would come out as
  // 1.234,5. The record's own output has to keep that away from its size field.
  std::ostringstream text;
  text << tarn::iface::facet::TextParams("t", "F", 1234.5);
  EXPECT_EQ(text.str(), "TextParams(text=t; font=F; size=1234.5)");
}

TEST(ToString, EnumerationsByName) {
  EXPECT_EQ(brix::ToString(brix::TRAPPLACEMENT_NORMAL), "TRAPPLACEMENT_NORMAL");
  EXPECT_EQ(brix::ToString(brix::BLACKOVERPRINTVALUES_DISABLE_OVER_PRINT),
            "BLACKOVERPRINTVALUES_DISABLE_OVER_PRINT");
  // A value without an enumerator gives a fixed text with the type's name; the number itself does
  // not appear.
  EXPECT_EQ(brix::ToString(static_cast<brix::PlotType>(9)), "unknown PlotType");
}

TEST(ToString, NamedLists) {
  EXPECT_EQ(brix::ToString(brix::TintCurve{}), "[]");
  EXPECT_EQ(brix::ToString(brix::TintCurve{0, 50, 100}), "[0, 50, 100]");
  // List elements follow the integer rules: sign kept, no grouping.
  EXPECT_EQ(brix::ToString(brix::TintCurve{-1, 1234567}), "[-1, 1234567]");
  EXPECT_EQ(brix::ToString(brix::FontPathList{}), "[]");
  // Elements are neither quoted nor escaped, so an empty last one shows only as the separator
  // before the bracket. The text is for reading, not for parsing back.
  EXPECT_EQ(brix::ToString(brix::FontPathList{"/fonts/a b", ""}), "[/fonts/a b, ]");
  EXPECT_EQ(brix::ToString(brix::InfoBarFields{"job 7"}), "[job 7]");
}

TEST(ToString, RecordsByTheirText) {
  EXPECT_EQ(brix::ToString(brix::PairXY{}), "PairXY; x=0; y=0");
  brix::PairXY point;
  point.setX(1234567.0);
  point.setY(-0.25);
  // The literal on the next line pins the format; this check alone would also pass if both sides
  // changed together.
  EXPECT_EQ(brix::ToString(point), point.toString());
  EXPECT_EQ(brix::ToString(point), "PairXY; x=1.23457e+06; y=-0.25");
}

// The tree nests records and lists by indent, each field with its key and
// the same text ToString gives a plain value; list elements by position.
TEST(ToTreeString, RecordsAndListsNestByIndent) {
  // Only max is set, so min shows that default fields are written too and not skipped.
  brix::Box box;
  brix::PairXY corner;
  corner.setX(1234567.0);
  corner.setY(-0.25);
  box.setMax(corner);
  EXPECT_EQ(brix::ToTreeString(box),
            "Box\n"
            "  min: PairXY\n"
            "    x: 0\n"
            "    y: 0\n"
            "  max: PairXY\n"
            "    x: 1.23457e+06\n"
            "    y: -0.25\n");
  // The second argument is the starting indent in spaces: 2 shifts the heading by two and the
  // elements by two more. An empty element still keeps the space after its colon.
  EXPECT_EQ(brix::ToTreeString(brix::FontPathList{"/fonts/a b", ""}, 2),
            "  list of 2\n"
            "    [0]: /fonts/a b\n"
            "    [1]: \n");
  EXPECT_EQ(brix::ToTreeString(brix::TintCurve{}), "list of 0\n");
}

// Every record and every list of records converts through its stream
// output, which is the record's own text.
template <class R>
class RecordToString : public ::testing::Test {};

using Records = ::testing::Types<
    brix::PairXY, brix::Box, brix::Transformation, brix::Rgb, brix::Cmyk, brix::ColorMapEntry,
    brix::SpotMapEntry, brix::SpotTableEntry, brix::InputColorParams, brix::OverprintParams,
    brix::PageColorParams, brix::TrappingParams, brix::TrapRegion, brix::PageRenderParams,
    brix::PdfPageParams, brix::InfoBarParams, brix::PlotCommand, brix::PathParams,
    brix::PlacedObject, brix::TraceParams, brix::Limits, brix::GlobalBandParams, brix::GlobalParams,
    brix::TagParams, brix::JobParams, brix::FrameColorParams, brix::FattenParams,
    brix::RenderParams, brix::CompressParams, brix::FrameParams>;
// The suite runs once per type in Records. A new record type is covered only after it is added to
// that list.
TYPED_TEST_SUITE(RecordToString, Records);

TYPED_TEST(RecordToString, IsTheRecordsText) {
  // A const object without an initializer compiles only if the type's default constructor or
  // member initializers give every field a value, so this line also checks that for each record.
  const TypeParam record;
  EXPECT_EQ(brix::ToString(record), record.toString());
  EXPECT_EQ(brix::ToString(record), PlatformText(record));
}

// Records with every field set, nested records, optionals and lists included.
TEST(ToString, FilledRecordsAreTheirText) {
  namespace fill = brix::testing;
  const brix::GlobalParams global = fill::FullGlobalParams();
  const brix::JobParams job = fill::FullJobParams();
  const brix::FrameParams frame = fill::FullFrameParams();
  const brix::PlacedObject placed = fill::FullPlacedObject(3, 4);
  EXPECT_EQ(brix::ToString(global), global.toString());
  EXPECT_EQ(brix::ToString(job), job.toString());
  EXPECT_EQ(brix::ToString(frame), frame.toString());
  EXPECT_EQ(brix::ToString(placed), placed.toString());
  // Guards against a fixture or conversion that ignores the fields, where the equalities above
  // would still hold.
  EXPECT_NE(brix::ToString(frame), brix::ToString(brix::FrameParams{}));
}

template <class L>
class RecordListToString : public ::testing::Test {};

using RecordLists = ::testing::Types<brix::ColorMap, brix::SpotMap, brix::SpotTable,
                                     brix::PlotCommandList, brix::PlacedObjectList>;
TYPED_TEST_SUITE(RecordListToString, RecordLists);

TYPED_TEST(RecordListToString, IsTheElementTextsInBrackets) {
  // A default element is enough here, as the brackets and separator are under test. The sizes
  // zero, one and two show that the separator stands only between elements.
  const typename TypeParam::value_type element;
  EXPECT_EQ(brix::ToString(TypeParam{}), "[]");
  EXPECT_EQ(brix::ToString(TypeParam{element}), "[" + element.toString() + "]");
  EXPECT_EQ(brix::ToString(TypeParam{element, element}),
            "[" + element.toString() + ", " + element.toString() + "]");
}

// Exists only to have an object with an address; the address test does not call its method, so the
// null result is not used.
class SilentRip : public brix::IDistributedRip {
 public:
  std::shared_ptr<brix::IBitmapSurfaceManager> registerBitmapSurfaceProvider(
      std::shared_ptr<brix::IBitmapSurfaceProvider>) override {
    return {};
  }
};

// A reference is written as the stream writes the object's untyped address,
// and a null reference as the stream's null pointer.
template <class I>
void ExpectAddressText(const std::shared_ptr<I>& object) {
  const std::shared_ptr<I> none;
  EXPECT_EQ(brix::ToString(none), PlatformText(static_cast<const void*>(nullptr)));
  // The address is that of the interface I, taken from the reference itself. The cast to const
  // void* selects the stream's pointer output.
  EXPECT_EQ(brix::ToString(object), PlatformText(static_cast<const void*>(object.get())));
  EXPECT_NE(brix::ToString(object), brix::ToString(none));
}

TEST(ToString, InterfaceReferencesAsAddresses) {
  // The interface is named explicitly because deduction would pick the implementing class from the
  // shared pointer, and the conversion for the interface's own reference type would go untested.
  ExpectAddressText<brix::IDistributedRip>(std::make_shared<SilentRip>());
  ExpectAddressText<brix::IBitmapSurfaceManager>(std::make_shared<brix::testing::IdleManager>());
  ExpectAddressText<brix::IBitmapSurfaceProvider>(std::make_shared<brix::testing::IdleProvider>());
}

TEST(ToString, ListsOfRecords) {
  brix::ColorMapEntry named;
  // The name contains the list separator on purpose: it comes through unchanged, so a comma in the
  // output does not always mark a new element.
  named.setName("spot, 1");
  EXPECT_EQ(brix::ToString(brix::ColorMap{}), "[]");
  EXPECT_EQ(brix::ToString(brix::ColorMap{named, brix::ColorMapEntry{}}),
            "[" + named.toString() + ", " + brix::ColorMapEntry{}.toString() + "]");

  // Written out in full to pin how unset optional coordinates read inside a list: as 'none', not
  // as zero.
  EXPECT_EQ(brix::ToString(brix::PlotCommandList{brix::PlotCommand{}, brix::PlotCommand{}}),
            "[PlotCommand; type=PLOTTYPE_MOVE_TO; x='none'; y='none', "
            "PlotCommand; type=PLOTTYPE_MOVE_TO; x='none'; y='none']");

  // The two objects are filled with different arguments so that a list written in the wrong order,
  // or one repeating an element, fails.
  const brix::PlacedObject first = brix::testing::FullPlacedObject(1, 3);
  const brix::PlacedObject second = brix::testing::FullPlacedObject(2, 2);
  EXPECT_EQ(brix::ToString(brix::PlacedObjectList{first, second}),
            "[" + first.toString() + ", " + second.toString() + "]");
}

}  // namespace
