// SPDX-License-Identifier: Apache-2.0
// One sample per geometry, colour and trapping record, Sample<R>: its
// codec, its full value, and the changes the mechanics tests make in depth.
// The settings and page records get their samples in fixtures.h.
//
// Header-only and free of the test framework (fixtures.h).
#pragma once

#include <string>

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
#include "fixture_makers.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix::testing {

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
  // The getter's type returns Part by value, so this is a separate copy; the change reaches r only
  // through the set call at the end. Part is deduced from both member pointers, so getter and
  // setter must name the same record type.
  Part part = (r.*get)();
  // Recursion happens here: Sample<Part> may call ChangeDeepIn again for its own nested record.
  // Part therefore needs a specialisation that has ChangeDeep, which the samples made by the macro
  // in fixtures.h do not.
  Sample<Part>::ChangeDeep(part);
  (r.*set)(part);
}

template <>
struct Sample<PairXY> {
  using Codec = PairXYMarshaller;
  static PairXY Full() { return MakePair(1.5, -2); }
  // On the full value, y goes from -2 to -1 and x stays 1.5.
  static void ChangeDeep(PairXY& r) { r.setY(r.getY() + 1); }
  static void TouchCopies(const PairXY&) {}
};

template <>
struct Sample<Box> {
  using Codec = BoxMarshaller;
  // Min is (1, 2) and max is (-3, 0.5), so the box is inverted, and its four numbers all differ: a
  // mix-up of corners or axes changes the value.
  static Box Full() { return MakeBox(1, 2, -3, 0.5); }
  // The change lands in max.y, two levels down: 0.5 becomes 1.5 on the full value, and the other
  // three numbers stay.
  static void ChangeDeep(Box& r) { ChangeDeepIn(r, &Box::getMax, &Box::setMax); }
  static void TouchCopies(const Box& r) {
    // The setters act on what the getters return, and nothing is set back. If a getter handed out
    // shared state, 99 would show up in r.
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
  // On the full value, ty goes from -1 to 0.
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
  // On the full value, k goes from 2 to 3; the deep changes of the records that hold a Cmyk end in
  // this step.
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
    // Only the CMYK colour changes, k from 2 to 3 on the full value; the RGB colour, tolerance and
    // name stay equal.
    ChangeDeepIn(r, &ColorMapEntry::getCmykColor, &ColorMapEntry::setCmykColor);
  }
  static void TouchCopies(const ColorMapEntry& r) {
    r.getRgbColor().setR(99);
    r.getCmykColor().setC(99);
    // The fallback getters are tried as well as the plain ones, since they are separate ways to
    // get at the colour. Full() sets both colours, so both are present there.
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
    // The curve must not be empty, as back() needs an element. The full curve 0, 50, 100 becomes
    // 0, 50, 101, with its length unchanged.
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
    // The second entry is default-constructed, so the list holds a full entry and one on which no
    // setter was called. It also leaves an entry in the map after TouchCopies pops one from its
    // copy.
    return MakeInput("rgb.icc", plenum::RENDERINGINTENT_SATURATION,
                     plenum::OVERRULEEMBEDDEDPROFILEINTENT_YES,
                     ColorMap{Sample<ColorMapEntry>::Full(), ColorMapEntry()});
  }
  static void ChangeDeep(InputColorParams& r) {
    auto map = r.getColorMap();
    // The map must have a first entry, and that entry is changed inside the local copy. Without
    // the setColorMap call after it, r would keep its old map.
    Sample<ColorMapEntry>::ChangeDeep(map.front());
    r.setColorMap(map);
  }
  static void TouchCopies(const InputColorParams& r) {
    // Renaming the first entry and dropping the last one tests both the elements and the length:
    // the copy shrinks from two entries to one, while r must still hold two.
    auto map = r.getColorMap();
    map.front().setName("changed");
    map.pop_back();
    r.getProfilePath().append("!");
    // The map is fetched again, because the local one has already been changed. A temporary map
    // lives until the end of this statement, so the reference to its first entry stays valid
    // during the call.
    Sample<ColorMapEntry>::TouchCopies(r.getColorMap().front());
  }
};

template <>
struct Sample<OverprintParams> {
  using Codec = OverprintParamsMarshaller;
  static OverprintParams Full() {
    return MakeOverprint(true, BLACKOVERPRINTVALUES_FORCE_OVER_PRINT, true, true);
  }
  // Flipping, rather than setting a fixed value, makes the result differ whatever r held before; a
  // second call would restore it.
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
    // Only the profile path tells the two inputs apart, "rgb.icc" against "cmyk.icc", so a mix-up
    // of the RGB and CMYK fields changes the value.
    cmyk.setProfilePath("cmyk.icc");
    p.setCmyk(cmyk);
    p.setSpotMap(SpotMap{Sample<SpotMapEntry>::Full()});
    p.setSpotTable(SpotTable{Sample<SpotTableEntry>::Full()});
    p.setOverprint(Sample<OverprintParams>::Full());
    p.setIgnoreBlendSpace(true);
    return p;
  }
  static void ChangeDeep(PageColorParams& r) {
    // The longest chain here: the CMYK input, the first entry of its colour map, that entry's CMYK
    // colour, then k from 2 to 3. Each level is set back on the way out, so one missing step would
    // lose the change.
    ChangeDeepIn(r, &PageColorParams::getCmyk, &PageColorParams::setCmyk);
  }
  static void TouchCopies(const PageColorParams& r) {
    r.getOutputIntentPath().append("!");
    Sample<InputColorParams>::TouchCopies(r.getRgb());
    Sample<InputColorParams>::TouchCopies(r.getCmyk());
    r.getSpotMap().front().setName("changed");
    auto table = r.getSpotTable();
    Sample<SpotTableEntry>::TouchCopies(table.front());
    // This must come after TouchCopies, which calls front() on the tint curve; with the curve
    // already emptied, that call would have no element to reach.
    table.front().setTint(TintCurve{});
    r.getOverprint().setOverprintSimulation(false);
  }
};

template <>
struct Sample<TrappingParams> {
  using Codec = TrappingParamsMarshaller;
  static TrappingParams Full() {
    TrappingParams t;
    // The eight numeric settings all have different values, among them the negative -1 and the
    // fraction 0.25, so two of them exchanged in a message do not compare equal.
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
    // The path goes through the trap zone, not the trapping parameters, because the box holds a
    // further record: region, box, max, and y from 0.5 to 1.5.
    ChangeDeepIn(r, &TrapRegion::getTrapzone, &TrapRegion::setTrapzone);
  }
  static void TouchCopies(const TrapRegion& r) {
    Sample<Box>::TouchCopies(r.getTrapzone());
    // Here a whole nested record is replaced in the copy, where the call before changes single
    // fields of it.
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
    // The negative width has a round trip carry the sign as well as the size.
    p.setMinLinewidth(-3);
    return p;
  }
  static void ChangeDeep(PageRenderParams& r) {
    // This adds one level to the chain of TrapRegion: render parameters, region, box, max, and
    // again y from 0.5 to 1.5.
    ChangeDeepIn(r, &PageRenderParams::getTrapregionParams, &PageRenderParams::setTrapregionParams);
  }
  static void TouchCopies(const PageRenderParams& r) {
    Sample<TrapRegion>::TouchCopies(r.getTrapregionParams());
    r.getTrapregionParams().setTrappingEnabled(false);
  }
};

}  // namespace tarn::iface::brix::testing
