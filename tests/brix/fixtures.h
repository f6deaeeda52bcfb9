// Shared test fixtures: records with every field set to a value unlike its
// default, every optional present and every list non-empty (nested records
// included), so that one round trip exercises every field of a message; and
// the small wire helpers the record tests share.
//
// Header-only and free of the test framework: every function is inline, so
// any test program or benchmark can include it without a source of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "brix/CompressParams.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/RenderParams.h"
#include "brix/TagParams.h"
#include "brix/TraceParams.h"
#include "plenum/plenum.h"
#include "vesk/vesk.h"
#include "wirro/ByteStream.h"

namespace tarn::iface::brix::testing {

using Bytes = std::vector<std::uint8_t>;

// ---- wire helpers ---------------------------------------------------------------

// Bytes from hex digits; spaces between them are ignored, so golden bytes
// can be grouped per field.
inline Bytes Hex(std::string_view digits) {
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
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

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What `Codec::Encode` writes for `value`.
template <class Codec, class V>
Bytes Encoded(const V& value) {
  auto stream = std::make_shared<kelpa::wirro::ByteStream>();
  Codec::Encode(stream, value, nullptr);
  return stream->Bytes();
}

// Decodes one value from `bytes`; `remaining` receives what was left unread.
template <class Codec>
auto Decoded(const Bytes& bytes, std::size_t* remaining = nullptr) {
  auto stream = std::make_shared<kelpa::wirro::ByteStream>(bytes);
  auto value = Codec::Decode(stream, nullptr);
  if (remaining != nullptr) *remaining = stream->Remaining();
  return value;
}

// ---- fatal reports --------------------------------------------------------------

// Collects every trace record and fatal report while it lives, and restores
// the default sink when it goes.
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

// ---- records with every field set --------------------------------------------------

inline Box MakeBox(double x0, double y0, double x1, double y1) {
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

}  // namespace tarn::iface::brix::testing
