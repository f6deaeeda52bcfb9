// Every type that has a codec of its own, in one fixed order. The records
// fuzz target picks the type to decode by its index in this list, and the
// seed corpus tool writes each seed under the same index, so the list is the
// one place a new record or list is added. Append at the end: inserting in
// the middle renumbers the seeds of saved corpora.
#pragma once

#include <cstddef>
#include <string>
#include <tuple>
#include <utility>

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/ColorMapEntry.h"
#include "brix/Enumerations.h"
#include "brix/Lists.h"
#include "brix/Marshallers.h"
#include "brix/PairXY.h"
#include "brix/Rgb.h"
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
    BRIX_WIRE(PairXY), BRIX_WIRE(Box), BRIX_WIRE(Rgb), BRIX_WIRE(Cmyk), BRIX_WIRE(ColorMapEntry),
    // Lists.
    BRIX_WIRE(ColorMap), BRIX_WIRE(TintCurve), BRIX_WIRE(FontPathList), BRIX_WIRE(InfoBarFields));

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
