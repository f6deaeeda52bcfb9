// SPDX-License-Identifier: Apache-2.0
// The page content of a frame, every nested record and list filled:
// FullX(seed), a family of full values that differ with `seed`, so that
// the elements of a list differ from one another.
//
// Header-only and free of the test framework (fixtures.h).
#pragma once

#include <cstddef>
#include <string>

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/Enumerations.h"
#include "brix/InfoBarParams.h"
#include "brix/InputColorParams.h"
#include "brix/Lists.h"
#include "brix/PageColorParams.h"
#include "brix/PageRenderParams.h"
#include "brix/PathParams.h"
#include "brix/PdfPageParams.h"
#include "brix/PlacedObject.h"
#include "brix/PlotCommand.h"
#include "brix/Rgb.h"
#include "brix/Transformation.h"
#include "brix/TrapRegion.h"
#include "facet/TextParams.h"
#include "fixture_makers.h"
#include "fixture_samples.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix::testing {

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

}  // namespace tarn::iface::brix::testing
