// Samples and wire helpers for the tests of the geometry, colour and trapping
// records and of the lists: for each record one value with every field set
// unlike its default (every optional present, every list non-empty, nested
// records filled too), a way to change the deepest part of a value through
// its accessors, and the byte-level helpers the tests share.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <typeinfo>
#include <vector>

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/Enumerations.h"
#include "brix/InputColorParams.h"
#include "brix/Lists.h"
#include "brix/OverprintParams.h"
#include "brix/PageColorParams.h"
#include "brix/PageRenderParams.h"
#include "brix/PairXY.h"
#include "brix/Rgb.h"
#include "brix/SpotMapEntry.h"
#include "brix/SpotTableEntry.h"
#include "brix/Transformation.h"
#include "brix/TrapRegion.h"
#include "brix/TrappingParams.h"
#include "plenum/plenum.h"
#include "vesk/vesk.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::samples {

using Bytes = std::vector<std::uint8_t>;

// ---- bytes ----------------------------------------------------------------------

// Bytes from hex digits; white space between them is ignored, so golden bytes
// can be written one field to a line.
inline Bytes Hex(std::string_view digits) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c == ' ' || c == '\n') return -1;
    throw std::invalid_argument("not a hex digit");
  };
  Bytes bytes;
  int high = -1;
  for (char c : digits) {
    const int value = nibble(c);
    if (value < 0) continue;
    if (high < 0) {
      high = value;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high << 4 | value));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// Encodes `value` into a stream allocated at exactly its SizeOf, and checks
// that Encode wrote that many bytes.
template <class Codec, class V>
Bytes Encoded(const V& value) {
  const std::int32_t size = Codec::SizeOf(value);
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(static_cast<std::size_t>(size));
  Codec::Encode(stream, value, nullptr);
  EXPECT_EQ(stream->Size(), static_cast<std::size_t>(size)) << "Encode and SizeOf disagree";
  return stream->Bytes();
}

// Decodes one value from `bytes`; `remaining` receives the bytes left unread.
template <class Codec>
auto Decoded(const Bytes& bytes, std::size_t* remaining = nullptr) {
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(bytes);
  auto value = Codec::Decode(stream, nullptr);
  if (remaining != nullptr) *remaining = stream->Remaining();
  return value;
}

// ---- fatal reports --------------------------------------------------------------

// Collects every record written to the tracing library while it lives and
// restores the default sink when it goes, also when a test fails early.
class CapturedReports {
 public:
  CapturedReports() {
    kelpa::vesk::SetSink([this](const kelpa::vesk::Record& r) { records_.push_back(r); });
  }
  ~CapturedReports() { kelpa::vesk::SetSink({}); }
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  const std::vector<kelpa::vesk::Record>& records() const { return records_; }

 private:
  std::vector<kelpa::vesk::Record> records_;
};

// The getter of an absent optional: exactly one fatal report from the given
// site, then the bad-cast exception with its fixed message.
template <class Get>
void ExpectAbsentOptionalReport(Get&& get, const char* file, int line, const char* function) {
  CapturedReports reports;
  bool threw = false;
  try {
    get();
  } catch (const std::bad_cast& e) {
    threw = true;
    EXPECT_STREQ(e.what(), "bad cast");
  }
  EXPECT_TRUE(threw) << function << " returned for an absent value";
  ASSERT_EQ(reports.records().size(), 1u);
  const auto& report = reports.records().front();
  EXPECT_EQ(report.kind, kelpa::vesk::Record::Kind::Fatal);
  EXPECT_EQ(report.file, file);
  EXPECT_EQ(report.line, line);
  EXPECT_EQ(report.function, function);
  EXPECT_EQ(report.tag, "BRIX");
  EXPECT_EQ(report.text, "Optional not assigned");
}

// ---- ordering -------------------------------------------------------------------

// `lo` < `hi`, and every operator agrees with that.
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

// Unequal, yet neither is less than the other: what a NaN in the first
// differing field makes of two records. <= and >= follow from < alone.
template <class R>
void ExpectUnorderedAndUnequal(const R& a, const R& b) {
  EXPECT_FALSE(a < b);
  EXPECT_FALSE(b < a);
  EXPECT_FALSE(a > b);
  EXPECT_FALSE(b > a);
  EXPECT_TRUE(a <= b);
  EXPECT_TRUE(a >= b);
  EXPECT_FALSE(a == b);
  EXPECT_TRUE(a != b);
}

// ---- makers ---------------------------------------------------------------------

inline PairXY MakePair(double x, double y) {
  PairXY p;
  p.setX(x);
  p.setY(y);
  return p;
}

inline Box MakeBox(double minX, double minY, double maxX, double maxY) {
  Box b;
  b.setMin(MakePair(minX, minY));
  b.setMax(MakePair(maxX, maxY));
  return b;
}

inline Rgb MakeRgb(double r, double g, double b) {
  Rgb v;
  v.setR(r);
  v.setG(g);
  v.setB(b);
  return v;
}

inline Cmyk MakeCmyk(double c, double m, double y, double k) {
  Cmyk v;
  v.setC(c);
  v.setM(m);
  v.setY(y);
  v.setK(k);
  return v;
}

inline ColorMapEntry MakeEntry(std::optional<Rgb> rgb, std::optional<Cmyk> cmyk, double tolerance,
                               const std::string& name) {
  ColorMapEntry e;
  if (rgb) e.setRgbColor(*rgb);
  if (cmyk) e.setCmykColor(*cmyk);
  e.setTolerance(tolerance);
  e.setName(name);
  return e;
}

inline SpotMapEntry MakeSpotMapEntry(const std::string& spot, const std::string& name) {
  SpotMapEntry e;
  e.setSpot(spot);
  e.setName(name);
  return e;
}

inline SpotTableEntry MakeSpotTableEntry(const std::string& spot, const TintCurve& tint) {
  SpotTableEntry e;
  e.setSpot(spot);
  e.setTint(tint);
  return e;
}

inline InputColorParams MakeInput(const std::string& path, plenum::RenderingIntent intent,
                                  plenum::OverruleEmbeddedProfileIntent overrule,
                                  const ColorMap& map) {
  InputColorParams p;
  p.setProfilePath(path);
  p.setIntent(intent);
  p.setOverrule(overrule);
  p.setColorMap(map);
  return p;
}

inline OverprintParams MakeOverprint(bool simulation, BlackOverPrintValues blackText,
                                     bool blackLineart, bool whiteKnockout) {
  OverprintParams p;
  p.setOverprintSimulation(simulation);
  p.setBlackTextOverprint(blackText);
  p.setBlackLineartOverprint(blackLineart);
  p.setWhiteTextKnockout(whiteKnockout);
  return p;
}

// ---- one sample per record --------------------------------------------------------

// Specialised per record:
//   Full()          every field unlike its default, optionals present, lists
//                   non-empty, nested records themselves full;
//   ChangeDeep(r)   changes r in its most deeply nested reachable part (a
//                   nested record's field or a list element's field), by
//                   reading, changing and setting back each level;
//   TouchCopies(r)  changes, in place, every value r's getters hand out, down
//                   to the deepest level; r itself must stay as it was.
template <class R>
struct Sample;

template <>
struct Sample<PairXY> {
  using Codec = PairXYMarshaller;
  static PairXY Full() { return MakePair(1.5, -2); }
  static void ChangeDeep(PairXY& r) { r.setY(r.getY() + 1); }
  static void TouchCopies(const PairXY&) {}
};

template <>
struct Sample<Box> {
  using Codec = BoxMarshaller;
  static Box Full() { return MakeBox(1, 2, -3, 0.5); }
  static void ChangeDeep(Box& r) {
    auto max = r.getMax();
    max.setY(max.getY() + 1);
    r.setMax(max);
  }
  static void TouchCopies(const Box& r) {
    r.getMin().setX(99);
    r.getMax().setY(99);
  }
};

template <>
struct Sample<Transformation> {
  using Codec = TransformationMarshaller;
  static Transformation Full() {
    Transformation t;
    t.setA(1);
    t.setB(2);
    t.setC(3);
    t.setD(4);
    t.setTx(0.5);
    t.setTy(-1);
    return t;
  }
  static void ChangeDeep(Transformation& r) { r.setTy(r.getTy() + 1); }
  static void TouchCopies(const Transformation&) {}
};

template <>
struct Sample<Rgb> {
  using Codec = RgbMarshaller;
  static Rgb Full() { return MakeRgb(1, 0.5, 0.25); }
  static void ChangeDeep(Rgb& r) { r.setB(r.getB() + 1); }
  static void TouchCopies(const Rgb&) {}
};

template <>
struct Sample<Cmyk> {
  using Codec = CmykMarshaller;
  static Cmyk Full() { return MakeCmyk(0.25, 0.5, 1, 2); }
  static void ChangeDeep(Cmyk& r) { r.setK(r.getK() + 1); }
  static void TouchCopies(const Cmyk&) {}
};

template <>
struct Sample<ColorMapEntry> {
  using Codec = ColorMapEntryMarshaller;
  static ColorMapEntry Full() {
    return MakeEntry(Sample<Rgb>::Full(), Sample<Cmyk>::Full(), 0.05, "Red");
  }
  static void ChangeDeep(ColorMapEntry& r) {
    auto cmyk = r.getCmykColor();
    cmyk.setK(cmyk.getK() + 1);
    r.setCmykColor(cmyk);
  }
  static void TouchCopies(const ColorMapEntry& r) {
    r.getRgbColor().setR(99);
    r.getCmykColor().setC(99);
    r.getOrDefaultRgbColor(Rgb()).setG(99);
    r.getOrDefaultCmykColor(Cmyk()).setM(99);
    r.getName().append("!");
  }
};

template <>
struct Sample<SpotMapEntry> {
  using Codec = SpotMapEntryMarshaller;
  static SpotMapEntry Full() { return MakeSpotMapEntry("Orange", "Spot 1"); }
  static void ChangeDeep(SpotMapEntry& r) { r.setName(r.getName() + "!"); }
  static void TouchCopies(const SpotMapEntry& r) {
    r.getSpot().append("!");
    r.getName().append("!");
  }
};

template <>
struct Sample<SpotTableEntry> {
  using Codec = SpotTableEntryMarshaller;
  static SpotTableEntry Full() { return MakeSpotTableEntry("Orange", TintCurve{0, 50, 100}); }
  static void ChangeDeep(SpotTableEntry& r) {
    auto tint = r.getTint();
    tint.back() += 1;
    r.setTint(tint);
  }
  static void TouchCopies(const SpotTableEntry& r) {
    r.getTint().front() = 99;
    r.getSpot().append("!");
  }
};

template <>
struct Sample<InputColorParams> {
  using Codec = InputColorParamsMarshaller;
  static InputColorParams Full() {
    return MakeInput("rgb.icc", plenum::RENDERINGINTENT_SATURATION,
                     plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES,
                     ColorMap{Sample<ColorMapEntry>::Full(), ColorMapEntry()});
  }
  static void ChangeDeep(InputColorParams& r) {
    auto map = r.getColorMap();
    Sample<ColorMapEntry>::ChangeDeep(map.front());
    r.setColorMap(map);
  }
  static void TouchCopies(const InputColorParams& r) {
    auto map = r.getColorMap();
    map.front().setName("changed");
    map.pop_back();
    r.getProfilePath().append("!");
    Sample<ColorMapEntry>::TouchCopies(r.getColorMap().front());
  }
};

template <>
struct Sample<OverprintParams> {
  using Codec = OverprintParamsMarshaller;
  static OverprintParams Full() {
    return MakeOverprint(true, BLACKOVERPRINTVALUES_FORCE_OVER_PRINT, true, true);
  }
  static void ChangeDeep(OverprintParams& r) { r.setWhiteTextKnockout(!r.getWhiteTextKnockout()); }
  static void TouchCopies(const OverprintParams&) {}
};

template <>
struct Sample<PageColorParams> {
  using Codec = PageColorParamsMarshaller;
  static PageColorParams Full() {
    PageColorParams p;
    p.setOutputIntentPath("intent.icc");
    p.setRgb(Sample<InputColorParams>::Full());
    auto cmyk = Sample<InputColorParams>::Full();
    cmyk.setProfilePath("cmyk.icc");
    p.setCmyk(cmyk);
    p.setSpotMap(SpotMap{Sample<SpotMapEntry>::Full()});
    p.setSpotTable(SpotTable{Sample<SpotTableEntry>::Full()});
    p.setOverprint(Sample<OverprintParams>::Full());
    p.setIgnoreBlendSpace(true);
    return p;
  }
  static void ChangeDeep(PageColorParams& r) {
    auto cmyk = r.getCmyk();
    Sample<InputColorParams>::ChangeDeep(cmyk);
    r.setCmyk(cmyk);
  }
  static void TouchCopies(const PageColorParams& r) {
    r.getOutputIntentPath().append("!");
    Sample<InputColorParams>::TouchCopies(r.getRgb());
    Sample<InputColorParams>::TouchCopies(r.getCmyk());
    r.getSpotMap().front().setName("changed");
    auto table = r.getSpotTable();
    Sample<SpotTableEntry>::TouchCopies(table.front());
    table.front().setTint(TintCurve{});
    r.getOverprint().setOverprintSimulation(false);
  }
};

template <>
struct Sample<TrappingParams> {
  using Codec = TrappingParamsMarshaller;
  static TrappingParams Full() {
    TrappingParams t;
    t.setTrapWidth(0.5);
    t.setBlackWidth(1);
    t.setSmallTextTrapWidthScaling(2);
    t.setTrapJoinStyle(TRAPJOINSTYLE_BEVEL);
    t.setTrapEndStyle(TRAPENDSTYLE_OVERLAP);
    t.setStepLimit(4);
    t.setSlidingTrapLimit(8);
    t.setTrapColorScaling(-1);
    t.setSmallTextLimit(0.25);
    t.setThinStrokeLimit(1.5);
    t.setImageTrapPlacement(TRAPPLACEMENT_NORMAL);
    t.setImageToObjectTrapping(true);
    t.setImageToImageTrapping(true);
    t.setImageMaskTrapping(true);
    return t;
  }
  static void ChangeDeep(TrappingParams& r) { r.setImageMaskTrapping(!r.getImageMaskTrapping()); }
  static void TouchCopies(const TrappingParams&) {}
};

template <>
struct Sample<TrapRegion> {
  using Codec = TrapRegionMarshaller;
  static TrapRegion Full() {
    TrapRegion t;
    t.setTrappingEnabled(true);
    t.setTrapzone(Sample<Box>::Full());
    t.setTrappingParams(Sample<TrappingParams>::Full());
    return t;
  }
  static void ChangeDeep(TrapRegion& r) {
    auto zone = r.getTrapzone();
    Sample<Box>::ChangeDeep(zone);
    r.setTrapzone(zone);
  }
  static void TouchCopies(const TrapRegion& r) {
    Sample<Box>::TouchCopies(r.getTrapzone());
    r.getTrapzone().setMin(PairXY());
    r.getTrappingParams().setTrapWidth(99);
  }
};

template <>
struct Sample<PageRenderParams> {
  using Codec = PageRenderParamsMarshaller;
  static PageRenderParams Full() {
    PageRenderParams p;
    p.setTrapregionParams(Sample<TrapRegion>::Full());
    p.setStrokeAdjust(STROKEADJUST_AUTO);
    p.setMinLinewidth(-3);
    return p;
  }
  static void ChangeDeep(PageRenderParams& r) {
    auto region = r.getTrapregionParams();
    Sample<TrapRegion>::ChangeDeep(region);
    r.setTrapregionParams(region);
  }
  static void TouchCopies(const PageRenderParams& r) {
    Sample<TrapRegion>::TouchCopies(r.getTrapregionParams());
    r.getTrapregionParams().setTrappingEnabled(false);
  }
};

// ---- golden forms ---------------------------------------------------------------

// `value` prints as `text` and encodes as the bytes `hex`; those bytes decode,
// consuming all of them, to a record equal to `value` with the same text.
template <class R>
void ExpectGolden(const R& value, std::string_view text, std::string_view hex) {
  using Codec = typename Sample<R>::Codec;
  const Bytes golden = Hex(hex);
  EXPECT_EQ(value.toString(), text);
  EXPECT_EQ(Codec::SizeOf(value), static_cast<std::int32_t>(golden.size()));
  EXPECT_EQ(Encoded<Codec>(value), golden);
  std::size_t remaining = 1;
  const R back = Decoded<Codec>(golden, &remaining);
  EXPECT_EQ(remaining, 0u);
  EXPECT_TRUE(back == value);
  EXPECT_EQ(back.toString(), text);
}

}  // namespace tarn::iface::brix::samples
