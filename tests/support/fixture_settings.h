// SPDX-License-Identifier: Apache-2.0
// The full values of the settings records (global, job, frame): one each,
// FullX(), every field unlike its default.
//
// Header-only and free of the test framework (fixtures.h).
#pragma once

#include <cstdint>
#include <string>

#include "brix/CompressParams.h"
#include "brix/Enumerations.h"
#include "brix/FattenParams.h"
#include "brix/FrameColorParams.h"
#include "brix/FrameParams.h"
#include "brix/GlobalBandParams.h"
#include "brix/GlobalParams.h"
#include "brix/JobParams.h"
#include "brix/Limits.h"
#include "brix/Lists.h"
#include "brix/RenderParams.h"
#include "brix/TagParams.h"
#include "brix/TraceParams.h"
#include "fixture_makers.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix::testing {

// Builds the settings records from constants, inner records first: the global value takes in the
// trace, limits and band values, the job value the tag value, and the frame value the colour,
// render and compression values. The functions share no state, and each call returns a fresh
// record, so a caller may change its own freely. Only FullLimits takes a seed, because one global
// record holds two Limits that must differ. Numbers of neighbouring fields are mostly distinct, so
// a codec that mixes up two such fields fails a comparison after a round trip.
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

// Seed 1 gives 1024 and 4097, seed 2 gives 2048 and 8193, seed 3 gives 3072 and 12289. The added 1
// keeps the disk limit from being a plain multiple of the memory limit. The seed must stay below
// 524288, where 4096 * seed leaves the 32-bit range.
inline Limits FullLimits(std::int32_t seed) {
  Limits limits;
  limits.setMaxMem(1024 * seed);
  limits.setMaxDisk(4096 * seed + 1);
  return limits;
}

inline GlobalBandParams FullGlobalBandParams() {
  GlobalBandParams band;
  // The job value uses another marker type, MARKERTYPE_TARN, so the two fields of the same name
  // can be told apart.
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
  // Two different paths, so that a list comparison also covers the order and the number of
  // entries.
  global.setFontPath(FontPathList{"/opt/rip/fonts", "/usr/share/fonts/truetype"});
  global.setXcmm("lcms");
  global.setEnableGpu(2);
  global.setUseSystemFonts(true);
  // Different seeds keep the two Limits unequal; with the same seed, an exchange of the two fields
  // would go unseen.
  global.setDlLimits(FullLimits(1));
  global.setCacheLimits(FullLimits(2));
  global.setBandParams(FullGlobalBandParams());
  return global;
}

inline TagParams FullTagParams() {
  TagParams tags;
  tags.setTagByteBackground(1);
  // The tag values go beyond one unsigned byte on both sides: 300 is above 255 and -1 is below 0.
  // A codec that cut them to eight bits would turn 300 into 44 and -1 into 255.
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
  // The three coverages step down by 20, from 320 to 280, so each field can be recognised by its
  // value.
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
  // The six amounts run from 1 to 6 in the order text, line, fill, with x before y, so a wrong
  // value shows which field it came from.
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
  // Every pair in this record has unequal x and y: 841.5 by 595.25, 1200 by 600, and 300 by 150.
  // Swapped axes therefore change the value.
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
  // Brightness is negative and contrast positive, so a lost sign or an exchange of the two is
  // noticed.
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
