// SPDX-License-Identifier: Apache-2.0
// The makers the test records are built with: one call per small record,
// every field given.
//
// Header-only and free of the test framework (fixtures.h).
#pragma once

#include <optional>
#include <string>

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/Enumerations.h"
#include "brix/InputColorParams.h"
#include "brix/Lists.h"
#include "brix/OverprintParams.h"
#include "brix/PairXY.h"
#include "brix/PlotCommand.h"
#include "brix/Rgb.h"
#include "brix/SpotMapEntry.h"
#include "brix/SpotTableEntry.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix::testing {

// Turns plain arguments into filled records: each maker default-constructs a record, hands its
// arguments to the setters and returns the record by value. The makers keep no state and check
// nothing themselves, so unusual numbers reach the setters as they were given. MakeBox gets its
// corners from MakePair, and MakeEntry is the one maker that may leave a setter uncalled.
inline PairXY MakePair(double x, double y) {
  PairXY p;
  p.setX(x);
  p.setY(y);
  return p;
}

// The corners are passed on as given, not sorted: MakeBox(1, 2, -3, 0.5) hands (1, 2) to setMin
// and (-3, 0.5) to setMax, although that max lies below that min on both axes.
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
  // An empty optional skips the setter, so the entry keeps the colour state it was constructed
  // with. A present colour is set even when all its channels are zero.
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

}  // namespace tarn::iface::brix::testing
