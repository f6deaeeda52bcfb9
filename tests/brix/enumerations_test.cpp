// SPDX-License-Identifier: Apache-2.0
// The own enumerations: numbers, names, wire form, and the text conversions
// both ways, including the fatal report of a text that names no value.
#include "brix/Enumerations.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iomanip>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "brix/ToString.h"
#include "vesk/vesk.h"
#include "wire_helpers.h"

namespace brix = tarn::iface::brix;
namespace vesk = tarn::kelpa::vesk;
using tarn::iface::brix::testing::Bytes;
using tarn::iface::brix::testing::CapturedReports;
using tarn::iface::brix::testing::TextOf;
using tarn::kelpa::wirro::ByteStream;
using tarn::kelpa::wirro::StreamError;

namespace {

// Expects exactly one record: FromString's fatal report at `line` with `text`.
void ExpectOneFromStringReport(const CapturedReports& capture, int line, const std::string& text) {
  // ASSERT_EQ returns from this helper when the count is not one, which keeps front() from being
  // called on an empty list. It leaves only the helper: the calling test goes on.
  ASSERT_EQ(capture.records().size(), 1u);
  const vesk::Record& record = capture.records().front();
  EXPECT_EQ(record.kind, vesk::Record::Kind::Fatal);
  // File, function and tag are the same for each enumeration; line and text are what tell one
  // enumeration's report from another's.
  EXPECT_EQ(record.file, "src\\brix_toString");
  EXPECT_EQ(record.line, line);
  EXPECT_EQ(record.function, "tarn::iface::brix::FromString");
  EXPECT_EQ(record.tag, "BRIX");
  EXPECT_EQ(record.text, text);
}

// One row of an expected table. The name points to a string literal, so rows can be copied and
// returned by value without owning it.
template <class E>
struct Value {
  E value;
  std::int32_t number;
  const char* name;
};

// What the interface promises for each enumeration, written independently of
// the library's own tables.
template <class E>
struct Expected;

// The typed tests reach Marshaller, kType, kLine and Values() by these names, so each
// specialization has to supply them. The primary template is declared but not defined, so an
// enumeration without a specialization fails to compile.
template <>
struct Expected<brix::CacheMode> {
  using Marshaller = brix::CacheModeMarshaller;
  static constexpr const char* kType = "CacheMode";
  // The line number the fatal report must carry. It differs for each enumeration here, so a report
  // raised by the wrong conversion is noticed.
  static constexpr int kLine = 527;
  // Rows must run upward from 0 without gaps: Count() is taken as the first number outside the
  // enumeration, and back() as the row with the highest, nonzero number.
  static std::vector<Value<brix::CacheMode>> Values() {
    return {{brix::CACHEMODE_OFF, 0, "CACHEMODE_OFF"},
            {brix::CACHEMODE_AUTO, 1, "CACHEMODE_AUTO"},
            {brix::CACHEMODE_ON, 2, "CACHEMODE_ON"}};
  }
};

// Three of these names begin alike, each one extending the one before it, so a conversion that
// compared only beginnings would confuse them.
template <>
struct Expected<brix::MarkerType> {
  using Marshaller = brix::MarkerTypeMarshaller;
  static constexpr const char* kType = "MarkerType";
  static constexpr int kLine = 564;
  static std::vector<Value<brix::MarkerType>> Values() {
    return {{brix::MARKERTYPE_ADOBE, 0, "MARKERTYPE_ADOBE"},
            {brix::MARKERTYPE_TARN, 1, "MARKERTYPE_TARN"},
            {brix::MARKERTYPE_TARN_RL, 2, "MARKERTYPE_TARN_RL"},
            {brix::MARKERTYPE_TARN_RL_NEW, 3, "MARKERTYPE_TARN_RL_NEW"}};
  }
};

// MITER is 0 here and in TrapEndStyle too, but the names carry their type's prefix, so the text of
// one is no name in the other.
template <>
struct Expected<brix::TrapJoinStyle> {
  using Marshaller = brix::TrapJoinStyleMarshaller;
  static constexpr const char* kType = "TrapJoinStyle";
  static constexpr int kLine = 596;
  static std::vector<Value<brix::TrapJoinStyle>> Values() {
    return {{brix::TRAPJOINSTYLE_MITER, 0, "TRAPJOINSTYLE_MITER"},
            {brix::TRAPJOINSTYLE_ROUND, 1, "TRAPJOINSTYLE_ROUND"},
            {brix::TRAPJOINSTYLE_BEVEL, 2, "TRAPJOINSTYLE_BEVEL"}};
  }
};

// With two values, the numbers tried as unlisted start at 2 and 3, which are listed in some of the
// larger enumerations.
template <>
struct Expected<brix::TrapEndStyle> {
  using Marshaller = brix::TrapEndStyleMarshaller;
  static constexpr const char* kType = "TrapEndStyle";
  static constexpr int kLine = 623;
  static std::vector<Value<brix::TrapEndStyle>> Values() {
    return {{brix::TRAPENDSTYLE_MITER, 0, "TRAPENDSTYLE_MITER"},
            {brix::TRAPENDSTYLE_OVERLAP, 1, "TRAPENDSTYLE_OVERLAP"}};
  }
};

template <>
struct Expected<brix::TrapPlacement> {
  using Marshaller = brix::TrapPlacementMarshaller;
  static constexpr const char* kType = "TrapPlacement";
  static constexpr int kLine = 660;
  static std::vector<Value<brix::TrapPlacement>> Values() {
    return {{brix::TRAPPLACEMENT_CENTER, 0, "TRAPPLACEMENT_CENTER"},
            {brix::TRAPPLACEMENT_CHOKE, 1, "TRAPPLACEMENT_CHOKE"},
            {brix::TRAPPLACEMENT_SPREAD, 2, "TRAPPLACEMENT_SPREAD"},
            {brix::TRAPPLACEMENT_NORMAL, 3, "TRAPPLACEMENT_NORMAL"}};
  }
};

// The last name is TRANSFERTYPE_FILE, so the shortened text tried below is TRANSFERTYPE_FIL.
template <>
struct Expected<brix::TransferType> {
  using Marshaller = brix::TransferTypeMarshaller;
  static constexpr const char* kType = "TransferType";
  static constexpr int kLine = 687;
  static std::vector<Value<brix::TransferType>> Values() {
    return {{brix::TRANSFERTYPE_BUFFER, 0, "TRANSFERTYPE_BUFFER"},
            {brix::TRANSFERTYPE_FILE, 1, "TRANSFERTYPE_FILE"}};
  }
};

template <>
struct Expected<brix::OutputFormat> {
  using Marshaller = brix::OutputFormatMarshaller;
  static constexpr const char* kType = "OutputFormat";
  static constexpr int kLine = 724;
  static std::vector<Value<brix::OutputFormat>> Values() {
    return {{brix::OUTPUTFORMAT_TARN, 0, "OUTPUTFORMAT_TARN"},
            {brix::OUTPUTFORMAT_HT_MLL, 1, "OUTPUTFORMAT_HT_MLL"},
            {brix::OUTPUTFORMAT_HT_MKRO, 2, "OUTPUTFORMAT_HT_MKRO"},
            {brix::OUTPUTFORMAT_GRAY, 3, "OUTPUTFORMAT_GRAY"}};
  }
};

// AUTO is 2 here but 1 in CacheMode, so numbers can't be carried over between enumerations with
// similar names.
template <>
struct Expected<brix::StrokeAdjust> {
  using Marshaller = brix::StrokeAdjustMarshaller;
  static constexpr const char* kType = "StrokeAdjust";
  static constexpr int kLine = 756;
  static std::vector<Value<brix::StrokeAdjust>> Values() {
    return {{brix::STROKEADJUST_OFF, 0, "STROKEADJUST_OFF"},
            {brix::STROKEADJUST_ON, 1, "STROKEADJUST_ON"},
            {brix::STROKEADJUST_AUTO, 2, "STROKEADJUST_AUTO"}};
  }
};

template <>
struct Expected<brix::BlackOverPrintValues> {
  using Marshaller = brix::BlackOverPrintValuesMarshaller;
  static constexpr const char* kType = "BlackOverPrintValues";
  static constexpr int kLine = 788;
  static std::vector<Value<brix::BlackOverPrintValues>> Values() {
    return {
        {brix::BLACKOVERPRINTVALUES_OFF, 0, "BLACKOVERPRINTVALUES_OFF"},
        {brix::BLACKOVERPRINTVALUES_FORCE_OVER_PRINT, 1, "BLACKOVERPRINTVALUES_FORCE_OVER_PRINT"},
        {brix::BLACKOVERPRINTVALUES_DISABLE_OVER_PRINT, 2,
         "BLACKOVERPRINTVALUES_DISABLE_OVER_PRINT"}};
  }
};

// Zero is PLOTTYPE_MOVE_TO, which is therefore also what a failed conversion from text yields.
template <>
struct Expected<brix::PlotType> {
  using Marshaller = brix::PlotTypeMarshaller;
  static constexpr const char* kType = "PlotType";
  static constexpr int kLine = 820;
  static std::vector<Value<brix::PlotType>> Values() {
    return {{brix::PLOTTYPE_MOVE_TO, 0, "PLOTTYPE_MOVE_TO"},
            {brix::PLOTTYPE_DRAW_TO, 1, "PLOTTYPE_DRAW_TO"},
            {brix::PLOTTYPE_CLOSE_PATH, 2, "PLOTTYPE_CLOSE_PATH"}};
  }
};

// The text holds the type but not the number, so 3 and 100 both print as "unknown CacheMode".
std::string Unknown(const char* type) { return std::string("unknown ") + type; }
// The article is fixed, which gives "Value is not a OutputFormat: " before a vowel as well; the
// comparison is exact, so it has to stay that way.
std::string NotA(const char* type, const std::string& text) {
  return std::string("Value is not a ") + type + ": " + text;
}

// The bytes are built by shifts, so the result doesn't depend on the machine's byte order. Going
// through an unsigned type keeps the shifts well defined for negative numbers: 2 gives 02 00 00
// 00, -1 gives FF FF FF FF, and the smallest number gives 00 00 00 80.
Bytes LittleEndian(std::int32_t number) {
  const auto bits = static_cast<std::uint32_t>(number);
  return {static_cast<std::uint8_t>(bits), static_cast<std::uint8_t>(bits >> 8),
          static_cast<std::uint8_t>(bits >> 16), static_cast<std::uint8_t>(bits >> 24)};
}

// The fixture is instantiated once for each type in OwnEnums and holds no state, just the helpers
// that derive test numbers from that type's Expected table. Test bodies have to name them through
// TestFixture, because the base class depends on the type parameter.
template <class E>
class OwnEnum : public ::testing::Test {
 protected:
  using Want = Expected<E>;
  static E As(std::int32_t number) { return static_cast<E>(number); }
  static std::int32_t Count() { return static_cast<std::int32_t>(Want::Values().size()); }
  // Numbers outside the enumeration: just past its last value, far past,
  // negative, and both ends of the 32-bit range.
  static std::vector<std::int32_t> Unlisted() {
    // For CacheMode, with three values, this gives 3, 4, 100, -1 and the two limits.
    return {Count(),
            Count() + 1,
            100,
            -1,
            std::numeric_limits<std::int32_t>::min(),
            std::numeric_limits<std::int32_t>::max()};
  }
};

using OwnEnums =
    ::testing::Types<brix::CacheMode, brix::MarkerType, brix::TrapJoinStyle, brix::TrapEndStyle,
                     brix::TrapPlacement, brix::TransferType, brix::OutputFormat,
                     brix::StrokeAdjust, brix::BlackOverPrintValues, brix::PlotType>;
// A further enumeration needs both an Expected specialization and an entry in this list; without
// the entry its table is never tested.
TYPED_TEST_SUITE(OwnEnum, OwnEnums);

// Each row is checked in both directions, value to name and name to value, so two swapped names
// are caught even though both exist.
TYPED_TEST(OwnEnum, ValuesHaveTheirNumbersAndNames) {
  // The casts between enumeration and number in these tests rely on this: with a narrower type the
  // 32-bit limits would not survive.
  static_assert(std::is_same_v<std::underlying_type_t<TypeParam>, std::int32_t>);
  CapturedReports capture;
  for (const auto& v : TestFixture::Want::Values()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(static_cast<std::int32_t>(v.value), v.number);
    EXPECT_EQ(brix::ToString(v.value), v.name);
    EXPECT_EQ(TextOf(v.value), v.name);
    EXPECT_EQ(brix::FromString<TypeParam>(v.name), v.value);
  }
  // The capture spans the whole loop, so a report from a conversion of any row would show up here.
  EXPECT_TRUE(capture.records().empty());
}

// Printing an unlisted number loses the number. The next test feeds the same fixed text to
// FromString and expects it to be refused.
TYPED_TEST(OwnEnum, UnlistedNumbersPrintTheFixedText) {
  const std::string unknown = Unknown(TestFixture::Want::kType);
  for (std::int32_t number : TestFixture::Unlisted()) {
    SCOPED_TRACE(number);
    EXPECT_EQ(brix::ToString(TestFixture::As(number)), unknown);
    EXPECT_EQ(TextOf(TestFixture::As(number)), unknown);
  }
}

// The texts are near misses of a real name, and the match has to be exact in case, length and
// surrounding white space.
TYPED_TEST(OwnEnum, TextsThatNameNoValueReportAndYieldZero) {
  using Want = typename TestFixture::Want;
  // The last row's number is nonzero in each table, so if a near miss were accepted as this name,
  // the result would differ from the expected zero.
  const std::string name = Want::Values().back().name;
  std::string lower = name;
  // The parameter is unsigned char because std::tolower is undefined for negative values other
  // than EOF.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // For CacheMode the list includes "cachemode_on", "CACHEMODE_ON ", "CACHEMODE_O", "unknown
  // CacheMode" and "2". Neither the text printed for unlisted numbers nor a number in digits is
  // read back as a value.
  const std::vector<std::string> texts{
      "",
      lower,
      name + " ",
      " " + name,
      name + "\n",
      name.substr(0, name.size() - 1),
      name + "_",
      Unknown(Want::kType),
      std::to_string(Want::Values().back().number),
      "OTHER_VALUE",
  };
  for (const auto& text : texts) {
    SCOPED_TRACE("text: '" + text + "'");
    // A new capture for each text, since the helper expects exactly one record.
    CapturedReports capture;
    // Zero is itself a listed value, CACHEMODE_OFF for CacheMode, so the result alone doesn't show
    // that the conversion failed; the report does.
    EXPECT_EQ(brix::FromString<TypeParam>(text), TestFixture::As(0));
    ExpectOneFromStringReport(capture, Want::kLine, NotA(Want::kType, text));
  }
}

// The name followed by a zero byte has another length, so it is no name;
// the report's text, formatted with %s, ends at the zero byte.
TYPED_TEST(OwnEnum, NameWithTrailingZeroByteIsNoName) {
  using Want = typename TestFixture::Want;
  const std::string name = Want::Values().back().name;
  CapturedReports capture;
  // Adding the character, not a literal, is what puts the zero byte into the string: CACHEMODE_ON
  // becomes 13 characters long instead of 12.
  EXPECT_EQ(brix::FromString<TypeParam>(name + '\0'), TestFixture::As(0));
  ExpectOneFromStringReport(capture, Want::kLine, NotA(Want::kType, name));
}

TYPED_TEST(OwnEnum, StreamInputConvertsEveryName) {
  CapturedReports capture;
  for (const auto& v : TestFixture::Want::Values()) {
    SCOPED_TRACE(v.name);
    std::istringstream in(v.name);
    // -7 is in no table, so a target left untouched can't pass for a converted one.
    TypeParam target = TestFixture::As(-7);
    in >> target;
    EXPECT_EQ(target, v.value);
  }
  EXPECT_TRUE(capture.records().empty());
}

// The codec doesn't check numbers against the enumeration: an unlisted one passes through
// unchanged in both directions, so code that decodes a value can't assume it is listed.
TYPED_TEST(OwnEnum, CodecCarriesAnyNumberInFourLittleEndianBytes) {
  using Marshaller = typename TestFixture::Want::Marshaller;
  std::vector<std::int32_t> numbers = TestFixture::Unlisted();
  for (const auto& v : TestFixture::Want::Values()) numbers.push_back(v.number);
  for (std::int32_t number : numbers) {
    SCOPED_TRACE(number);
    const TypeParam value = TestFixture::As(number);
    EXPECT_EQ(Marshaller::SizeOf(value), 4);
    auto out = std::make_shared<ByteStream>();
    Marshaller::Encode(out, value, nullptr);
    EXPECT_EQ(out->Bytes(), LittleEndian(number));

    // Decoding starts from bytes built by the test, not from Encode's output, so the same mistake
    // in both directions can't cancel out.
    auto in = std::make_shared<ByteStream>(LittleEndian(number));
    EXPECT_EQ(static_cast<std::int32_t>(Marshaller::Decode(in, nullptr)), number);
    EXPECT_EQ(in->Remaining(), 0u);
  }
}

// Three bytes are one short of a value. The bytes still remaining after the throw show that the
// length is checked before the read position moves.
TYPED_TEST(OwnEnum, CodecFailsOnAShortMessageWithoutConsuming) {
  using Marshaller = typename TestFixture::Want::Marshaller;
  auto in = std::make_shared<ByteStream>(Bytes{0x01, 0x00, 0x00});
  EXPECT_THROW(Marshaller::Decode(in, nullptr), StreamError);
  EXPECT_EQ(in->Remaining(), 3u);
}

// The report quotes the text in the case it was given. AUTO is 2, so the returned STROKEADJUST_OFF
// also shows that case is not ignored.
TEST(EnumFromString, ReportsTheGivenTextInTheFailureText) {
  CapturedReports capture;
  EXPECT_EQ(brix::FromString<brix::StrokeAdjust>("strokeadjust_auto"), brix::STROKEADJUST_OFF);
  ExpectOneFromStringReport(capture, 756, "Value is not a StrokeAdjust: strokeadjust_auto");
}

TEST(EnumFromString, NamesThatArePrefixesOfOthersAreToldApart) {
  CapturedReports capture;
  EXPECT_EQ(brix::FromString<brix::MarkerType>("MARKERTYPE_TARN"), brix::MARKERTYPE_TARN);
  EXPECT_EQ(brix::FromString<brix::MarkerType>("MARKERTYPE_TARN_RL"), brix::MARKERTYPE_TARN_RL);
  EXPECT_EQ(brix::FromString<brix::MarkerType>("MARKERTYPE_TARN_RL_NEW"),
            brix::MARKERTYPE_TARN_RL_NEW);
  EXPECT_TRUE(capture.records().empty());
  // This text is longer than MARKERTYPE_TARN_RL and one letter short of MARKERTYPE_TARN_RL_NEW. A
  // match by beginning, in either direction, would give 2 or 3 and not the 0 expected here.
  EXPECT_EQ(brix::FromString<brix::MarkerType>("MARKERTYPE_TARN_RL_NE"), brix::MARKERTYPE_ADOBE);
  EXPECT_EQ(capture.records().size(), 1u);
}

// The user's text is only ever an argument of the report's format, so
// conversion directives in it are written as they are.
TEST(EnumFromString, FormatDirectivesInTheTextAreReportedLiterally) {
  // If the text were used as the format itself, %s and %n would read arguments that were never
  // passed. The last text also starts with a full name, which must not be enough to match.
  for (const std::string text : {"%s%n%x", "%999999999d", "%%", "CACHEMODE_ON%n"}) {
    SCOPED_TRACE(text);
    CapturedReports capture;
    EXPECT_EQ(brix::FromString<brix::CacheMode>(text), brix::CACHEMODE_OFF);
    ExpectOneFromStringReport(capture, 527, "Value is not a CacheMode: " + text);
  }
}

// 5000 characters would show up a report that is cut to a short fixed buffer.
TEST(EnumFromString, LongTextIsReportedWhole) {
  const std::string text(5000, 'Z');
  CapturedReports capture;
  EXPECT_EQ(brix::FromString<brix::OutputFormat>(text), brix::OUTPUTFORMAT_TARN);
  ExpectOneFromStringReport(capture, 724, "Value is not a OutputFormat: " + text);
}

// Stream input converts the stream's whole stored text, whatever has been
// read of it, and leaves the read position and the state flags as they were.
TEST(EnumStreamInput, UsesTheWholeStoredTextAndLeavesTheStreamAlone) {
  CapturedReports capture;
  std::istringstream in("PLOTTYPE_CLOSE_PATH");
  char head[5] = {};
  // This moves the read position to 4, past "PLOT". An input that began there would see
  // "TYPE_CLOSE_PATH", which is no name.
  in.read(head, 4);
  const auto position = in.tellg();
  // The second round succeeds only if the first consumed nothing and left the flags alone.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    brix::PlotType target = brix::PLOTTYPE_MOVE_TO;
    std::istream& result = in >> target;
    EXPECT_EQ(&result, &in);
    EXPECT_EQ(target, brix::PLOTTYPE_CLOSE_PATH);
    EXPECT_EQ(in.tellg(), position);
    EXPECT_EQ(in.rdstate(), std::ios::goodbit);
  }
  EXPECT_TRUE(capture.records().empty());
}

// Reading the word to the end sets eofbit without failbit. Ordinary formatted input on such a
// stream would then add failbit and store nothing; this conversion still yields the value and
// leaves the flags exactly as they were.
TEST(EnumStreamInput, KeepsEndOfFileStateOfAStreamReadToItsEnd) {
  std::istringstream in("TRAPENDSTYLE_OVERLAP");
  std::string word;
  in >> word;
  ASSERT_EQ(in.rdstate(), std::ios::eofbit);
  brix::TrapEndStyle target = brix::TRAPENDSTYLE_MITER;
  in >> target;
  EXPECT_EQ(target, brix::TRAPENDSTYLE_OVERLAP);
  EXPECT_EQ(in.rdstate(), std::ios::eofbit);
}

// Ordinary word input would stop at the space or the newline and find a valid name. Here the whole
// text counts, so it is refused. The stream doesn't fail, so a caller that tests only the stream
// misses the error.
TEST(EnumStreamInput, TextBeyondTheNameReportsAndStoresZeroWithoutFailing) {
  for (const std::string text : {"TRAPENDSTYLE_OVERLAP 5", "TRAPENDSTYLE_OVERLAP\n", ""}) {
    SCOPED_TRACE(text);
    CapturedReports capture;
    std::istringstream in(text);
    // The target starts at 1, so reading 0 afterwards proves that it was overwritten.
    brix::TrapEndStyle target = brix::TRAPENDSTYLE_OVERLAP;
    in >> target;
    EXPECT_EQ(target, brix::TRAPENDSTYLE_MITER);
    EXPECT_FALSE(in.fail());
    ExpectOneFromStringReport(capture, 623, "Value is not a TrapEndStyle: " + text);
  }
}

// A name is one ordinary text insertion: width, fill and adjustment apply,
// and the width is spent on it as on any text.
TEST(EnumStreamOutput, HonoursWidthFillAndAdjustment) {
  // The format member is a plain function pointer, so the lambdas in the table can't capture
  // anything.
  struct Case {
    const char* label;
    void (*format)(std::ostream&);
    brix::CacheMode value;
    std::string text;
  };
  // CACHEMODE_ON has 12 characters, so width 16 adds four fill characters. "unknown CacheMode" has
  // 17, so width 20 adds three dots. A width of 3 cuts nothing from the 14 characters of
  // CACHEMODE_AUTO.
  const std::vector<Case> cases{
      {"right by default", [](std::ostream& o) { o << std::setw(16); }, brix::CACHEMODE_ON,
       "    CACHEMODE_ON"},
      {"left with fill",
       [](std::ostream& o) { o << std::left << std::setfill('*') << std::setw(16); },
       brix::CACHEMODE_ON, "CACHEMODE_ON****"},
      {"narrower than the name", [](std::ostream& o) { o << std::setw(3); }, brix::CACHEMODE_AUTO,
       "CACHEMODE_AUTO"},
      {"unlisted number", [](std::ostream& o) { o << std::setfill('.') << std::setw(20); },
       static_cast<brix::CacheMode>(3), "...unknown CacheMode"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case needs its own stream, because fill and adjustment stay set after an insertion;
    // only the width goes back to 0.
    std::ostringstream out;
    c.format(out);
    out << c.value;
    EXPECT_EQ(out.str(), c.text);
    EXPECT_EQ(out.width(), 0);
  }
}

// The '|' between the values would expose a stray space, quote or line break on either side.
TEST(EnumStreamOutput, WritesNothingButTheName) {
  std::ostringstream out;
  out << brix::TRAPPLACEMENT_NORMAL << '|' << brix::STROKEADJUST_AUTO;
  EXPECT_EQ(out.str(), "TRAPPLACEMENT_NORMAL|STROKEADJUST_AUTO");
}

}  // namespace
