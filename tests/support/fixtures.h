// SPDX-License-Identifier: Apache-2.0
// The records the tests and benchmarks build: for every record a value with
// every field set unlike its default (every optional present, every list
// non-empty, nested records themselves full), so that one round trip
// exercises every field of a message, and the makers they are built with.
//
// Two kinds of full value, under two kinds of name:
//   Sample<R>::Full()   the one full value of R, whose text and bytes the
//                       record tests spell out as golden forms;
//   FullX(seed)         a family of full values that differ with `seed`, so
//                       that the elements of a list differ from one another;
//                       they make up the page content of a frame.
// The settings records (global, job, frame) have one full value each, FullX().
//
// Header-only and free of the test framework, so that any test program or
// benchmark can include it without a source of its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/CompressParams.h"
#include "brix/Enumerations.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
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
#include "plenum/plenum.h"
#include "wire_helpers.h"

namespace tarn::iface::brix::testing {

// ---- makers -------------------------------------------------------------------------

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

inline PlotCommand MakePlotCommand(PlotType type, double x, double y) {
  PlotCommand command;
  command.setType(type);
  command.setX(x);
  command.setY(y);
  return command;
}

// ---- one sample per geometry, colour and trapping record ----------------------------

// Specialised per record (the settings and page records at the end):
//   Codec           the record's marshaller;
//   Full()          every field unlike its default, optionals present, lists
//                   non-empty, nested records themselves full;
// and for the records here, which the mechanics tests change in depth:
//   ChangeDeep(r)   changes r in its most deeply nested reachable part (a
//                   nested record's field or a list element's field), by
//                   reading, changing and setting back each level;
//   TouchCopies(r)  changes, in place, every value r's getters hand out, down
//                   to the deepest level; r itself must stay as it was.
template <class R>
struct Sample;

// ChangeDeep of the nested record that `get` hands out and `set` takes.
template <class R, class Part>
void ChangeDeepIn(R& r, Part (R::*get)() const, void (R::*set)(const Part&)) {
  Part part = (r.*get)();
  Sample<Part>::ChangeDeep(part);
  (r.*set)(part);
}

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
  static void ChangeDeep(Box& r) { ChangeDeepIn(r, &Box::getMax, &Box::setMax); }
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
    ChangeDeepIn(r, &ColorMapEntry::getCmykColor, &ColorMapEntry::setCmykColor);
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
    ChangeDeepIn(r, &PageColorParams::getCmyk, &PageColorParams::setCmyk);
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
    ChangeDeepIn(r, &TrapRegion::getTrapzone, &TrapRegion::setTrapzone);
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
    ChangeDeepIn(r, &PageRenderParams::getTrapregionParams, &PageRenderParams::setTrapregionParams);
  }
  static void TouchCopies(const PageRenderParams& r) {
    Sample<TrapRegion>::TouchCopies(r.getTrapregionParams());
    r.getTrapregionParams().setTrappingEnabled(false);
  }
};

// ---- the settings records -----------------------------------------------------------

inline TraceParams FullTraceParams() {
  TraceParams trace;
  trace.setBandLevel(1);
  trace.setDocLevel(2);
  trace.setPageLevel(3);
  trace.setColorLevel(4);
  trace.setXobjectLevel(5);
  trace.setJobLevel(6);
  trace.setFrameLevel(7);
  trace.setMarkLevel(8);
  trace.setTransferLevel(9);
  trace.setAdobeLevel(10);
  trace.setMarkBox(MakeBox(1.5, -2.25, 300.75, 400.125));
  return trace;
}

inline Limits FullLimits(std::int32_t seed) {
  Limits limits;
  limits.setMaxMem(1024 * seed);
  limits.setMaxDisk(4096 * seed + 1);
  return limits;
}

inline GlobalBandParams FullGlobalBandParams() {
  GlobalBandParams band;
  band.setMarkerType(MARKERTYPE_TARN_RL_NEW);
  band.setHeight(128);
  band.setMaxWidth(8192);
  band.setNumColors(4);
  band.setTagged(true);
  band.setNumBands(64);
  band.setLossy(3);
  band.setTransferType(TRANSFERTYPE_FILE);
  return band;
}

inline GlobalParams FullGlobalParams() {
  GlobalParams global;
  global.setTraceParams(FullTraceParams());
  global.setRootDir("/opt/rip/root");
  global.setTmpDir("/var/tmp/rip");
  global.setFontPath(FontPathList{"/opt/rip/fonts", "/usr/share/fonts/truetype"});
  global.setXcmm("lcms");
  global.setEnableGpu(2);
  global.setUseSystemFonts(true);
  global.setDlLimits(FullLimits(1));
  global.setCacheLimits(FullLimits(2));
  global.setBandParams(FullGlobalBandParams());
  return global;
}

inline TagParams FullTagParams() {
  TagParams tags;
  tags.setTagByteBackground(1);
  tags.setTagByteText(300);
  tags.setTagByteStroke(-1);
  tags.setTagByteFill(4);
  tags.setTagByteImage(255);
  return tags;
}

inline JobParams FullJobParams() {
  JobParams job;
  job.setEmulateFonts(true);
  job.setMarkerType(MARKERTYPE_TARN);
  job.setTagParams(FullTagParams());
  job.setTagText(true);
  job.setCacheMode(CACHEMODE_AUTO);
  job.setTimeout(30000);
  job.setMultipleOutputProfiles(true);
  job.setOutputFormat(OUTPUTFORMAT_HT_MKRO);
  return job;
}

inline FrameColorParams FullFrameColorParams() {
  FrameColorParams color;
  color.setPrimePath("profiles/prime.icc");
  color.setPrimePathBw("profiles/prime_bw.icc");
  color.setProofPath("profiles/proof.icc");
  color.setProofRi(plenum::RENDERINGINTENT_ABSOLUTE_COLORIMETRIC);
  color.setOutputIntentPath("profiles/output_intent.icc");
  color.setInkCurvesPath("curves/ink.crv");
  color.setMaxTextCoverage(320);
  color.setMaxGraphicsCoverage(300);
  color.setMaxImageCoverage(280);
  color.setUsePdfTransferCurve(true);
  color.setBpcType(plenum::BLACKPOINTCOMPENSATION_AUTO);
  color.setBlackPreservation(true);
  color.setCMYKSaturationIntentICCCompliant(true);
  return color;
}

inline FattenParams FullFattenParams() {
  FattenParams fatten;
  fatten.setTextFattenX(1);
  fatten.setTextFattenY(2);
  fatten.setLineFattenX(3);
  fatten.setLineFattenY(4);
  fatten.setFillFattenX(5);
  fatten.setFillFattenY(6);
  fatten.setRoundLinewidth(true);
  return fatten;
}

inline RenderParams FullRenderParams() {
  RenderParams render;
  render.setSize(MakePair(841.5, 595.25));
  render.setResolution(MakePair(1200, 600));
  render.setLowResFlatten(true);
  render.setShadeResolution(MakePair(300, 150));
  render.setImageSmoothing(true);
  render.setImageMoireReduction(plenum::IMAGEMOIREREDUCTION_HIGH);
  render.setConvertTextToOutlines(true);
  render.setRasterizeRegionsHavingMultipleText(true);
  render.setGlobalRasterization(true);
  render.setFattenParams(FullFattenParams());
  render.setRenderLargeTextAsGraphics(72);
  render.setRenderThickLinesAsGraphics(12);
  return render;
}

inline CompressParams FullCompressParams() {
  CompressParams compress;
  compress.setBrightness(-5);
  compress.setContrast(7);
  compress.setLossy(2);
  compress.setHalftonePath("screens/am_175.hft");
  compress.setTransfercurvePath("curves/transfer.crv");
  return compress;
}

inline FrameParams FullFrameParams() {
  FrameParams frame;
  frame.setColorParams(FullFrameColorParams());
  frame.setRenderParams(FullRenderParams());
  frame.setCompressParams(FullCompressParams());
  return frame;
}

// ---- page content: every nested record and list filled ------------------------------
//
// `seed` varies the numbers and texts, so that the elements of a list differ
// from one another.

inline Rgb FullRgb(int seed) {
  return MakeRgb(0.125 * (seed % 8), 0.5, 1.0 - 0.0625 * (seed % 16));
}

inline Cmyk FullCmyk(int seed) {
  return MakeCmyk(0.1 * (seed % 10), 0.25, 0.75, 0.05 * (seed % 20));
}

inline ColorMapEntry FullColorMapEntry(int seed) {
  return MakeEntry(FullRgb(seed), FullCmyk(seed + 1), 0.5 + seed,
                   "Brand colour " + std::to_string(seed));
}

inline ColorMap FullColorMap(int seed, int entries = 3) {
  ColorMap map;
  for (int i = 0; i < entries; ++i) map.push_back(FullColorMapEntry(seed * 10 + i));
  return map;
}

inline InputColorParams FullInputColorParams(int seed) {
  return MakeInput("profiles/input_" + std::to_string(seed) + ".icc",
                   plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC,
                   plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES, FullColorMap(seed));
}

inline SpotMap FullSpotMap(int seed, int entries = 3) {
  SpotMap map;
  for (int i = 0; i < entries; ++i) {
    map.push_back(MakeSpotMapEntry("Spot " + std::to_string(seed * 10 + i),
                                   "PANTONE " + std::to_string(100 + seed + i) + " C"));
  }
  return map;
}

inline SpotTable FullSpotTable(int seed, int entries = 3) {
  SpotTable table;
  for (int i = 0; i < entries; ++i) {
    table.push_back(MakeSpotTableEntry("Spot " + std::to_string(seed * 10 + i),
                                       TintCurve{0, 10 + i, 50 + seed % 40, 100}));
  }
  return table;
}

inline PageColorParams FullPageColorParams(int seed) {
  PageColorParams color;
  color.setOutputIntentPath("profiles/page_intent_" + std::to_string(seed) + ".icc");
  color.setRgb(FullInputColorParams(seed));
  color.setCmyk(FullInputColorParams(seed + 1));
  color.setSpotMap(FullSpotMap(seed));
  color.setSpotTable(FullSpotTable(seed));
  color.setOverprint(Sample<OverprintParams>::Full());
  color.setIgnoreBlendSpace(true);
  return color;
}

// The trapping parameters are those of the sample: one value serves all.
inline PageRenderParams FullPageRenderParams(int seed) {
  TrapRegion region;
  region.setTrappingEnabled(true);
  region.setTrapzone(MakeBox(seed, seed, 500 + seed, 700 + seed));
  region.setTrappingParams(Sample<TrappingParams>::Full());
  PageRenderParams render;
  render.setTrapregionParams(region);
  render.setStrokeAdjust(STROKEADJUST_AUTO);
  render.setMinLinewidth(2 + seed % 5);
  return render;
}

inline PdfPageParams FullPdfPageParams(int seed) {
  PdfPageParams page;
  page.setPdfPath("jobs/job_" + std::to_string(seed) + ".pdf");
  page.setDocumentId("doc-" + std::to_string(seed * 7919));
  page.setPageNumber(1 + seed % 64);
  page.setClip(MakeBox(0, 0, 595.25, 841.5));
  page.setRenderParams(FullPageRenderParams(seed));
  page.setColorParams(FullPageColorParams(seed));
  return page;
}

inline InfoBarParams FullInfoBarParams(int seed) {
  InfoBarParams bar;
  bar.setSize(MakePair(100 + seed, 20));
  bar.setFields(InfoBarFields{"Job " + std::to_string(seed), "Page 1", "Cyan"});
  return bar;
}

// A closed polygon of `steps` steps: a move, draws, and a closing step; every
// step carries both coordinates.
inline PlotCommandList FullPlotCommandList(int seed, int steps) {
  PlotCommandList path;
  for (int i = 0; i < steps; ++i) {
    const PlotType type =
        i == 0 ? PLOTTYPE_MOVE_TO : (i == steps - 1 ? PLOTTYPE_CLOSE_PATH : PLOTTYPE_DRAW_TO);
    path.push_back(MakePlotCommand(type, seed + 1.5 * i, seed - 0.25 * i));
  }
  return path;
}

inline PathParams FullPathParams(int seed, int steps = 50) {
  PathParams path;
  path.setClipBox(MakeBox(-1, -1, 1000 + seed, 1000));
  path.setPath(FullPlotCommandList(seed, steps));
  path.setStrokeWidth(0.5 + 0.125 * (seed % 8));
  path.setStrokeColor(FullCmyk(seed));
  path.setFillColor(FullCmyk(seed + 3));
  return path;
}

inline facet::TextParams FullTextParams(int seed) {
  return facet::TextParams("Proof " + std::to_string(seed), "Helvetica-Bold", 9 + seed % 4);
}

inline Transformation FullTransformation(int seed) {
  Transformation ctm;
  ctm.setA(1);
  ctm.setB(0.125);
  ctm.setC(-0.125);
  ctm.setD(1);
  ctm.setTx(10.0 * seed);
  ctm.setTy(-20.0 * seed);
  return ctm;
}

// A placed object with all four descriptions: a PDF page (colour maps, spot
// map and table), an information bar, a path of `steps` plot commands with
// both colours, and a text.
inline PlacedObject FullPlacedObject(int seed, int steps = 50) {
  PlacedObject object;
  object.setCtm(FullTransformation(seed));
  object.setPdfPage(FullPdfPageParams(seed));
  object.setInfoBar(FullInfoBarParams(seed));
  object.setPath(FullPathParams(seed, steps));
  object.setText(FullTextParams(seed));
  return object;
}

// `n` full placed objects, each different from the others.
inline PlacedObjectList RichPlacedObjectList(int n, int steps = 50) {
  PlacedObjectList list;
  list.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) list.push_back(FullPlacedObject(i + 1, steps));
  return list;
}

// ---- the samples of the settings and page records -----------------------------------

// Their codec and full value, for the checks that take a record type.
#define BRIX_TESTING_SAMPLE(Record, full) \
  template <>                             \
  struct Sample<Record> {                 \
    using Codec = Record##Marshaller;     \
    static Record Full() { return full; } \
  }

BRIX_TESTING_SAMPLE(TraceParams, FullTraceParams());
BRIX_TESTING_SAMPLE(Limits, FullLimits(3));
BRIX_TESTING_SAMPLE(GlobalBandParams, FullGlobalBandParams());
BRIX_TESTING_SAMPLE(GlobalParams, FullGlobalParams());
BRIX_TESTING_SAMPLE(TagParams, FullTagParams());
BRIX_TESTING_SAMPLE(JobParams, FullJobParams());
BRIX_TESTING_SAMPLE(FrameColorParams, FullFrameColorParams());
BRIX_TESTING_SAMPLE(FattenParams, FullFattenParams());
BRIX_TESTING_SAMPLE(RenderParams, FullRenderParams());
BRIX_TESTING_SAMPLE(CompressParams, FullCompressParams());
BRIX_TESTING_SAMPLE(FrameParams, FullFrameParams());
BRIX_TESTING_SAMPLE(PdfPageParams, FullPdfPageParams(1));
BRIX_TESTING_SAMPLE(InfoBarParams, FullInfoBarParams(1));
BRIX_TESTING_SAMPLE(PlotCommand, MakePlotCommand(PLOTTYPE_DRAW_TO, 10, 20.5));
BRIX_TESTING_SAMPLE(PathParams, FullPathParams(1, 4));
BRIX_TESTING_SAMPLE(PlacedObject, FullPlacedObject(1, 4));

#undef BRIX_TESTING_SAMPLE

}  // namespace tarn::iface::brix::testing
