// SPDX-License-Identifier: Apache-2.0
// The text conversions of the interface: ToString for every value type and
// FromString for the own enumerations, each written once and compiled here
// for exactly the types the interface offers.
#include <cstddef>
#include <cstdint>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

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
#include "brix/IBitmapSurfaceManager.h"
#include "brix/IBitmapSurfaceProvider.h"
#include "brix/IDistributedRip.h"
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
#include "brix/ToString.h"
#include "brix/TraceParams.h"
#include "brix/Transformation.h"
#include "brix/TrapRegion.h"
#include "brix/TrappingParams.h"
#include "vesk/vesk.h"

namespace tarn::iface::brix {

// Turns a value into text through its stream operator, so a type can be instantiated below only if
// an operator<< for it is visible, which is what the many record headers are included for.
template <class T>
std::string ToString(const T& value) {
  // A new stream takes the global locale when it is made, so the classic one has to be set before
  // the value is written. With a grouping locale 1234567 could come out as 1,234,567; here it is
  // 1234567.
  std::ostringstream out;
  // The global locale may group digits or use another decimal point; the
  // text of a value must not depend on it.
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

// Finds the enumerator whose name equals the text. T appears only in the return type and cannot be
// deduced, so callers name it, as in FromString<PlotType>(text).
template <class T>
T FromString(const std::string& text) {
  // Stops an instantiation for another type with a readable message.
  static_assert(detail::OwnEnum<T>, "FromString converts to an own enumeration only");
  using Traits = detail::EnumTraits<T>;
  // The position of a name is the number of its enumerator: a match at index 2 gives the
  // enumerator with number 2. So kNames must follow the enumerators' numbers from 0 without a gap.
  // The comparison is exact, so case and surrounding spaces count.
  for (std::size_t number = 0; number < Traits::kNames.size(); ++number) {
    if (Traits::kNames[number] == text) return static_cast<T>(number);
  }
  // The user's text is an argument of the constant format, never a format.
  vesk_sds_log("src\\brix_toString", Traits::kFromStringLine, "tarn::iface::brix::FromString",
               "BRIX", vesk_sds_fatal(1, 11504, Traits::kNotAFormat, text.c_str()));
  // Reached when no name matched and the log call returned. The result is then the enumerator
  // numbered 0, the same as for a match with the first name, so the return value alone does not
  // tell the two apart.
  return static_cast<T>(0);
}

// Primitives and text.
template std::string ToString(const unsigned char&);
// The template bodies stand in this source file, so a type needs a line here for other source
// files to link against its conversion.
template std::string ToString(const std::int32_t&);
template std::string ToString(const std::int64_t&);
// The stream keeps its default precision of six significant digits: 1234567.0 becomes 1.23457e+06,
// so the text does not always give back the same double.
template std::string ToString(const double&);
// Without boolalpha a flag is written as 1 or 0, not as a word.
template std::string ToString(const bool&);
// The text is written as it is, without quotes, spaces included.
template std::string ToString(const std::string&);

// References to remote objects.
template std::string ToString(const std::shared_ptr<IDistributedRip>&);
template std::string ToString(const std::shared_ptr<IBitmapSurfaceManager>&);
template std::string ToString(const std::shared_ptr<IBitmapSurfaceProvider>&);

// Value records.
template std::string ToString(const PairXY&);
// A new record needs its header included above and a line in this list; the order of the lines
// does not matter.
template std::string ToString(const Box&);
template std::string ToString(const Transformation&);
template std::string ToString(const Rgb&);
template std::string ToString(const Cmyk&);
template std::string ToString(const ColorMapEntry&);
template std::string ToString(const SpotMapEntry&);
template std::string ToString(const SpotTableEntry&);
template std::string ToString(const InputColorParams&);
template std::string ToString(const OverprintParams&);
template std::string ToString(const PageColorParams&);
template std::string ToString(const TrappingParams&);
template std::string ToString(const TrapRegion&);
template std::string ToString(const PageRenderParams&);
template std::string ToString(const PdfPageParams&);
template std::string ToString(const InfoBarParams&);
template std::string ToString(const PlotCommand&);
template std::string ToString(const PathParams&);
template std::string ToString(const PlacedObject&);
template std::string ToString(const TraceParams&);
template std::string ToString(const Limits&);
template std::string ToString(const GlobalBandParams&);
template std::string ToString(const GlobalParams&);
template std::string ToString(const TagParams&);
template std::string ToString(const JobParams&);
template std::string ToString(const FrameColorParams&);
template std::string ToString(const FattenParams&);
template std::string ToString(const RenderParams&);
template std::string ToString(const CompressParams&);
template std::string ToString(const FrameParams&);

// Lists.
template std::string ToString(const TintCurve&);
// A type may be explicitly instantiated only once in a program, so a list name that is an alias of
// a type already listed cannot have a line of its own.
template std::string ToString(const FontPathList&);
template std::string ToString(const InfoBarFields&);
template std::string ToString(const ColorMap&);
template std::string ToString(const SpotMap&);
template std::string ToString(const SpotTable&);
template std::string ToString(const PlotCommandList&);
template std::string ToString(const PlacedObjectList&);

// Own enumerations, both ways.
template std::string ToString(const CacheMode&);
// The ten enumerations here are the same ten as in the FromString list below; a new one needs a
// line in both to be converted both ways.
template std::string ToString(const MarkerType&);
template std::string ToString(const TrapJoinStyle&);
template std::string ToString(const TrapEndStyle&);
template std::string ToString(const TrapPlacement&);
template std::string ToString(const TransferType&);
template std::string ToString(const OutputFormat&);
template std::string ToString(const StrokeAdjust&);
template std::string ToString(const BlackOverPrintValues&);
template std::string ToString(const PlotType&);

template CacheMode FromString<CacheMode>(const std::string&);
// The static_assert in FromString is checked for each of these lines, so a type that is not an own
// enumeration fails to compile here, not at a caller.
template MarkerType FromString<MarkerType>(const std::string&);
template TrapJoinStyle FromString<TrapJoinStyle>(const std::string&);
template TrapEndStyle FromString<TrapEndStyle>(const std::string&);
template TrapPlacement FromString<TrapPlacement>(const std::string&);
template TransferType FromString<TransferType>(const std::string&);
template OutputFormat FromString<OutputFormat>(const std::string&);
template StrokeAdjust FromString<StrokeAdjust>(const std::string&);
template BlackOverPrintValues FromString<BlackOverPrintValues>(const std::string&);
template PlotType FromString<PlotType>(const std::string&);

}  // namespace tarn::iface::brix
