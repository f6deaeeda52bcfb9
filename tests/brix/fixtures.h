// Shared test fixtures: records with every field set to a value unlike its
// default, every optional present and every list non-empty (nested records
// included), so that one round trip exercises every field of a message; and
// the small wire helpers the record tests share.
//
// Header-only and free of the test framework: every function is inline, so
// any test program or benchmark can include it without a source of its own.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/CompressParams.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/InfoBarParams.h"
#include "brix/InputColorParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/OverprintParams.h"
#include "brix/PageColorParams.h"
#include "brix/PageRenderParams.h"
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
#include "vesk/vesk.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {

using Bytes = std::vector<std::uint8_t>;

// ---- wire helpers ---------------------------------------------------------------

// Bytes from hex digits; spaces between them are ignored, so golden bytes
// can be grouped per field.
inline Bytes Hex(std::string_view digits) {
  // Returns 0 to 15 for a hex digit of either case and -1 for any other character; the loop relies
  // on that -1 to skip separators.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  Bytes bytes;
  // Holds the first digit of a pair until its partner arrives, and -1 while no digit is pending.
  // For "1F" it becomes 1, then the second digit gives 1 << 4 | 15 = 31 and the slot is emptied. A
  // space inside a pair leaves the pending digit in place, so "1 F" gives the same byte.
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
  // A digit left without a partner is an error rather than a dropped half byte: "ABC" pushes 0xAB
  // and then throws, so a mistyped golden string fails loudly instead of comparing against shorter
  // data.
  if (high >= 0) throw std::invalid_argument("odd number of hex digits");
  return bytes;
}

// Joins the parts in the order given; an empty part adds nothing, and no parts at all give an
// empty result.
inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What `Codec::Encode` writes for `value`.
template <class Codec, class V>
Bytes Encoded(const V& value) {
  // A fresh stream for each call means the result holds this one value's bytes and nothing written
  // earlier.
  auto stream = std::make_shared<kelpa::wirro::ByteStream>();
  Codec::Encode(stream, value, nullptr);
  return stream->Bytes();
}

// Decodes one value from `bytes`; `remaining` receives what was left unread.
template <class Codec>
auto Decoded(const Bytes& bytes, std::size_t* remaining = nullptr) {
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(bytes);
  auto value = Codec::Decode(stream, nullptr);
  // Set only once decoding has succeeded. If Decode throws, the caller's variable keeps its old
  // value, so a test that needs the position after a failure has to hold the stream itself.
  if (remaining != nullptr) *remaining = stream->Remaining();
  return value;
}

// ---- fatal reports --------------------------------------------------------------

// Collects every trace record and fatal report while it lives, and restores
// the default sink when it goes.
class CapturedReports {
 public:
  CapturedReports() {
    // The sink captures `this`, so the object has to stay at one address from here until the
    // destructor replaces the sink.
    kelpa::vesk::SetSink([this](const kelpa::vesk::Record& r) { records_.push_back(r); });
  }
  // An empty sink brings back the default, not whatever sink was installed before. Captures
  // therefore do not nest: when an inner one ends, an outer one stops receiving too.
  ~CapturedReports() { kelpa::vesk::SetSink({}); }
  // A copy would own a second vector while the sink kept filling the first, and its destructor
  // would end the capture early.
  CapturedReports(const CapturedReports&) = delete;
  CapturedReports& operator=(const CapturedReports&) = delete;

  // Refers to the live vector: records that arrive later show up in it, but they may also move its
  // elements, so do not keep a reference to one record across further calls that report.
  const std::vector<kelpa::vesk::Record>& records() const { return records_; }

 private:
  std::vector<kelpa::vesk::Record> records_;
};

// ---- records with every field set --------------------------------------------------

inline Box MakeBox(double x0, double y0, double x1, double y1) {
  // Takes the minimum corner first, then the maximum. The corners are neither compared nor
  // swapped, so the caller decides their order.
  PairXY min;
  min.setX(x0);
  min.setY(y0);
  PairXY max;
  max.setX(x1);
  max.setY(y1);
  Box box;
  box.setMin(min);
  box.setMax(max);
  return box;
}

inline PairXY MakePair(double x, double y) {
  PairXY pair;
  pair.setX(x);
  pair.setY(y);
  return pair;
}

inline TraceParams FullTraceParams() {
  TraceParams trace;
  // The ten levels run from 1 to 10 without a repeat, so two fields exchanged in a codec or a
  // printer change the result.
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
  // The coordinates are sums of powers of two, one of them negative, so they are exact as doubles
  // and compare equal without a tolerance.
  trace.setMarkBox(MakeBox(1.5, -2.25, 300.75, 400.125));
  return trace;
}

// Derives two unequal numbers from one seed: 1 gives 1024 and 4097, 2 gives 2048 and 8193. The
// seed must stay below 524288, where 4096 * seed would overflow a 32-bit int, and a seed of 0
// would leave the memory limit at zero.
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
  // Different seeds keep the two Limits records apart; with equal ones, a mix-up of the two fields
  // would pass unnoticed.
  global.setDlLimits(FullLimits(1));
  global.setCacheLimits(FullLimits(2));
  global.setBandParams(FullGlobalBandParams());
  return global;
}

inline TagParams FullTagParams() {
  TagParams tags;
  tags.setTagByteBackground(1);
  // Values outside 0 to 255 show that the fields carry whole integers: cut to one unsigned byte,
  // 300 would come back as 44 and -1 as 255.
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
  // Six different widths, so that an exchange of X and Y, or of text, line and fill, is visible.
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
  // Both resolutions differ between x and y, as the size does, so that swapped axes cannot cancel
  // out.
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

// ---- page content: every nested record and list filled -------------------------------
//
// `seed` varies the numbers and texts, so that the elements of a list differ
// from one another.

inline Rgb FullRgb(int seed) {
  // For seeds from 0 up, red runs from 0 to 0.875 and blue from 1 down to 0.0625, both exact in
  // binary. Seed 10 gives r = 0.125 * 2 = 0.25 and b = 1 - 0.0625 * 10 = 0.375. The colours repeat
  // after 16 seeds.
  Rgb rgb;
  rgb.setR(0.125 * (seed % 8));
  rgb.setG(0.5);
  rgb.setB(1.0 - 0.0625 * (seed % 16));
  return rgb;
}

// Unlike the RGB steps, multiples of 0.1 and 0.05 are mostly inexact in binary, so a round trip
// has to keep the full bit pattern to compare equal. Seed 11 gives c = 0.1 and k = 0.55, and the
// pattern repeats after 20 seeds.
inline Cmyk FullCmyk(int seed) {
  Cmyk cmyk;
  cmyk.setC(0.1 * (seed % 10));
  cmyk.setM(0.25);
  cmyk.setY(0.75);
  cmyk.setK(0.05 * (seed % 20));
  return cmyk;
}

inline ColorMapEntry FullColorMapEntry(int seed) {
  ColorMapEntry entry;
  entry.setRgbColor(FullRgb(seed));
  entry.setCmykColor(FullCmyk(seed + 1));
  entry.setTolerance(0.5 + seed);
  entry.setName("Brand colour " + std::to_string(seed));
  return entry;
}

inline ColorMap FullColorMap(int seed, int entries = 3) {
  ColorMap map;
  // Spreads each seed over its own block of ten: seed 1 gives entries 10, 11, 12 and seed 2 gives
  // 20, 21, 22. Beyond ten entries the blocks overlap, and neighbouring seeds begin to share
  // entries.
  for (int i = 0; i < entries; ++i) map.push_back(FullColorMapEntry(seed * 10 + i));
  return map;
}

inline InputColorParams FullInputColorParams(int seed) {
  InputColorParams input;
  input.setProfilePath("profiles/input_" + std::to_string(seed) + ".icc");
  input.setIntent(plenum::RENDERINGINTENT_RELATIVE_COLORIMETRIC);
  input.setOverrule(plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES);
  input.setColorMap(FullColorMap(seed));
  return input;
}

inline OverprintParams FullOverprintParams() {
  OverprintParams overprint;
  overprint.setOverprintSimulation(true);
  overprint.setBlackTextOverprint(BLACKOVERPRINTVALUES_FORCE_OVER_PRINT);
  overprint.setBlackLineartOverprint(true);
  overprint.setWhiteTextKnockout(true);
  return overprint;
}

inline SpotMap FullSpotMap(int seed, int entries = 3) {
  SpotMap map;
  for (int i = 0; i < entries; ++i) {
    SpotMapEntry entry;
    // The spot name follows the same numbering as FullSpotTable, so for one seed the map and the
    // table speak of the same spots. The second name moves by one per seed and is shared between
    // neighbours: seeds 1 and 2 both produce 102 and 103.
    entry.setSpot("Spot " + std::to_string(seed * 10 + i));
    entry.setName("PANTONE " + std::to_string(100 + seed + i) + " C");
    map.push_back(entry);
  }
  return map;
}

inline SpotTable FullSpotTable(int seed, int entries = 3) {
  SpotTable table;
  for (int i = 0; i < entries; ++i) {
    SpotTableEntry entry;
    entry.setSpot("Spot " + std::to_string(seed * 10 + i));
    // The curve rises from 0 to 100 as long as i stays below 40 and the seed is not negative,
    // since the third point lies between 50 and 89. Seed 3 with i = 2 gives 0, 12, 53, 100.
    entry.setTint(TintCurve{0, 10 + i, 50 + seed % 40, 100});
    table.push_back(entry);
  }
  return table;
}

inline PageColorParams FullPageColorParams(int seed) {
  PageColorParams color;
  color.setOutputIntentPath("profiles/page_intent_" + std::to_string(seed) + ".icc");
  color.setRgb(FullInputColorParams(seed));
  // The next seed gives the CMYK side another profile path and another colour map: for seed 1 the
  // RGB map has entries 10 to 12 and the CMYK map 20 to 22.
  color.setCmyk(FullInputColorParams(seed + 1));
  color.setSpotMap(FullSpotMap(seed));
  color.setSpotTable(FullSpotTable(seed));
  color.setOverprint(FullOverprintParams());
  color.setIgnoreBlendSpace(true);
  return color;
}

inline TrappingParams FullTrappingParams() {
  TrappingParams trapping;
  trapping.setTrapWidth(0.25);
  trapping.setBlackWidth(0.5);
  trapping.setSmallTextTrapWidthScaling(0.75);
  trapping.setTrapJoinStyle(TRAPJOINSTYLE_ROUND);
  trapping.setTrapEndStyle(TRAPENDSTYLE_OVERLAP);
  trapping.setStepLimit(10);
  trapping.setSlidingTrapLimit(70);
  trapping.setTrapColorScaling(1.5);
  trapping.setSmallTextLimit(8);
  trapping.setThinStrokeLimit(0.125);
  trapping.setImageTrapPlacement(TRAPPLACEMENT_NORMAL);
  trapping.setImageToObjectTrapping(true);
  trapping.setImageToImageTrapping(true);
  trapping.setImageMaskTrapping(true);
  return trapping;
}

inline PageRenderParams FullPageRenderParams(int seed) {
  TrapRegion region;
  region.setTrappingEnabled(true);
  // A zone of constant size, 500 by 700, shifted along the diagonal by the seed.
  region.setTrapzone(MakeBox(seed, seed, 500 + seed, 700 + seed));
  region.setTrappingParams(FullTrappingParams());
  PageRenderParams render;
  render.setTrapregionParams(region);
  render.setStrokeAdjust(STROKEADJUST_AUTO);
  render.setMinLinewidth(2 + seed % 5);
  return render;
}

inline PdfPageParams FullPdfPageParams(int seed) {
  PdfPageParams page;
  page.setPdfPath("jobs/job_" + std::to_string(seed) + ".pdf");
  // The product is an int, so the seed must not exceed 271181; the next one overflows.
  page.setDocumentId("doc-" + std::to_string(seed * 7919));
  // Stays within 1 to 64 for seeds from 0 up: seed 63 gives page 64 and seed 64 starts again at 1.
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

// Sets both coordinates whatever the type, so the optional x and y are present even on a closing
// step.
inline PlotCommand MakePlotCommand(PlotType type, double x, double y) {
  PlotCommand command;
  command.setType(type);
  command.setX(x);
  command.setY(y);
  return command;
}

// A closed polygon of `steps` steps: a move, draws, and a closing step; every
// step carries both coordinates.
inline PlotCommandList FullPlotCommandList(int seed, int steps) {
  PlotCommandList path;
  for (int i = 0; i < steps; ++i) {
    // The first step is tested before the last, so a path of one step is a lone move; two steps
    // give a move and a close, and zero or fewer give an empty list.
    const PlotType type =
        i == 0 ? PLOTTYPE_MOVE_TO : (i == steps - 1 ? PLOTTYPE_CLOSE_PATH : PLOTTYPE_DRAW_TO);
    // Seed 1 walks through (1, 1), (2.5, 0.75), (4, 0.5): x grows while y falls, so the two
    // coordinates part after the first step.
    path.push_back(MakePlotCommand(type, seed + 1.5 * i, seed - 0.25 * i));
  }
  return path;
}

// `steps` sets most of the encoded size. A command with both coordinates takes 22 bytes (type 4,
// then twice a flag and a double), so the default 50 steps make a list of 4 + 50 * 22 = 1104
// bytes.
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
  // B and C have opposite signs, so a transposed matrix does not compare equal.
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
  // Only the path depends on `steps`; the other parts follow from the seed alone.
  object.setPath(FullPathParams(seed, steps));
  object.setText(FullTextParams(seed));
  return object;
}

// `n` full placed objects, each different from the others.
inline PlacedObjectList RichPlacedObjectList(int n, int steps = 50) {
  PlacedObjectList list;
  // `n` must not be negative: the cast would turn it into a huge size and reserve would throw.
  list.reserve(static_cast<std::size_t>(n));
  // Seeds start at 1 because seed 0 would give a zero translation, which is also what a default
  // matrix holds.
  for (int i = 0; i < n; ++i) list.push_back(FullPlacedObject(i + 1, steps));
  return list;
}

}  // namespace tarn::iface::brix::testing
