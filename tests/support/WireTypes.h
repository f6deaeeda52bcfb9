// SPDX-License-Identifier: Apache-2.0
// Every type that has a codec of its own, in one fixed order. The records
// fuzz target picks the type to decode by its index in this list, and the
// seed corpus tool writes each seed under the same index, so the list is the
// one place a new record or list is added. Append at the end: inserting in
// the middle renumbers the seeds of saved corpora.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <tuple>
#include <utility>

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
#include "brix/Marshallers.h"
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
#include "facet/facet.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix::fuzzing {

// A value type and the codec class that sizes, encodes and decodes it.
template <class T, class C>
struct Wire {
  using Type = T;
  using Codec = C;
  const char* name;
};

#define BRIX_WIRE(Name) \
  ::tarn::iface::brix::fuzzing::Wire<Name, Name##Marshaller> { #Name }

inline constexpr auto kWireTypes = std::make_tuple(
    // Primitives.
    Wire<bool, BoolMarshaller>{"Bool"}, Wire<std::int32_t, Int32Marshaller>{"Int32"},
    Wire<double, DoubleMarshaller>{"Double"}, Wire<std::string, StringMarshaller>{"String"},
    // Own enumerations and those of the sibling libraries.
    BRIX_WIRE(CacheMode), BRIX_WIRE(MarkerType), BRIX_WIRE(TrapJoinStyle), BRIX_WIRE(TrapEndStyle),
    BRIX_WIRE(TrapPlacement), BRIX_WIRE(TransferType), BRIX_WIRE(OutputFormat),
    BRIX_WIRE(StrokeAdjust), BRIX_WIRE(BlackOverPrintValues), BRIX_WIRE(PlotType),
    Wire<plenum::RenderingIntent, plenum::RenderingIntentMarshaller>{"RenderingIntent"},
    Wire<plenum::OverruleEmbeddedProfileIntent, plenum::OverruleEmbeddedProfileIntentMarshaller>{
        "OverruleEmbeddedProfileIntent"},
    Wire<plenum::BlackpointCompensation, plenum::BlackpointCompensationMarshaller>{
        "BlackpointCompensation"},
    Wire<plenum::ImageMoireReduction, plenum::ImageMoireReductionMarshaller>{"ImageMoireReduction"},
    Wire<facet::TextParams, facet::TextParamsMarshaller>{"TextParams"},
    // Records.
    BRIX_WIRE(PairXY), BRIX_WIRE(Box), BRIX_WIRE(Transformation), BRIX_WIRE(Rgb), BRIX_WIRE(Cmyk),
    BRIX_WIRE(ColorMapEntry), BRIX_WIRE(SpotMapEntry), BRIX_WIRE(SpotTableEntry),
    BRIX_WIRE(InputColorParams), BRIX_WIRE(OverprintParams), BRIX_WIRE(PageColorParams),
    BRIX_WIRE(TrappingParams), BRIX_WIRE(TrapRegion), BRIX_WIRE(PageRenderParams),
    BRIX_WIRE(PdfPageParams), BRIX_WIRE(InfoBarParams), BRIX_WIRE(PlotCommand),
    BRIX_WIRE(PathParams), BRIX_WIRE(PlacedObject), BRIX_WIRE(TraceParams), BRIX_WIRE(Limits),
    BRIX_WIRE(GlobalBandParams), BRIX_WIRE(GlobalParams), BRIX_WIRE(TagParams),
    BRIX_WIRE(JobParams), BRIX_WIRE(FrameColorParams), BRIX_WIRE(FattenParams),
    BRIX_WIRE(RenderParams), BRIX_WIRE(CompressParams), BRIX_WIRE(FrameParams),
    // Lists.
    BRIX_WIRE(ColorMap), BRIX_WIRE(SpotMap), BRIX_WIRE(SpotTable), BRIX_WIRE(TintCurve),
    BRIX_WIRE(FontPathList), BRIX_WIRE(InfoBarFields), BRIX_WIRE(PlotCommandList),
    BRIX_WIRE(PlacedObjectList));

#undef BRIX_WIRE

inline constexpr std::size_t kWireTypeCount = std::tuple_size_v<decltype(kWireTypes)>;
static_assert(kWireTypeCount <= 256, "the type is chosen by one byte");

// Calls `visit(wire)` for every entry, in order, with its index.
template <class F>
void ForEachWireType(F&& visit) {
  [&]<std::size_t... I>(std::index_sequence<I...>) { (visit(std::get<I>(kWireTypes), I), ...); }
  (std::make_index_sequence<kWireTypeCount>{});
}

// Calls `visit(wire)` for the entry at `index`; false when there is none.
template <class F>
bool VisitWireType(std::size_t index, F&& visit) {
  bool found = false;
  ForEachWireType([&](const auto& wire, std::size_t i) {
    if (i == index) {
      found = true;
      visit(wire);
    }
  });
  return found;
}

}  // namespace tarn::iface::brix::fuzzing
