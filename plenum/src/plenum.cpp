// SPDX-License-Identifier: Apache-2.0
// Text of the colour-management enumerations.
#include "plenum/plenum.h"

#include <array>
#include <string>
#include <string_view>

namespace tarn::iface::plenum {
namespace {

// Turns each of the four enumerations into text by using its number as an index into a table of
// names. Every operator passes its own table and its own fallback text to one shared helper, which
// does the range check for all of them. A table therefore has to list its names in numeric order
// from 0 without gaps, matching the enumerators in the header.
template <std::size_t N>
std::ostream& WriteName(std::ostream& out, std::int32_t number,
                        const std::array<std::string_view, N>& names, std::string_view unknown) {
  // The codec casts whatever 32-bit number arrives, so values outside the table do reach this
  // test. With N = 3, the number 2 is listed, while 3 and -1 select the fallback text.
  const bool listed = number >= 0 && static_cast<std::size_t>(number) < N;
  return out << std::string(listed ? names[static_cast<std::size_t>(number)] : unknown);
}

}  // namespace

std::ostream& operator<<(std::ostream& out, const RenderingIntent& value) {
  static constexpr std::array<std::string_view, 4> kNames{
      "RENDERINGINTENT_PERCEPTUAL", "RENDERINGINTENT_RELATIVE_COLORIMETRIC",
      "RENDERINGINTENT_SATURATION", "RENDERINGINTENT_ABSOLUTE_COLORIMETRIC"};
  return WriteName(out, value, kNames, "unknown RenderingIntent");
}

std::ostream& operator<<(std::ostream& out, const OverruleEmbeddedProfileIntent& value) {
  static constexpr std::array<std::string_view, 2> kNames{"OVERRULEEMBEDDEDPROFILEINTENT_NO",
                                                          "OVERRULEEMBEDDEDPROFILEINTENT_YES"};
  return WriteName(out, value, kNames, "unknown OverruleEmbeddedProfileIntent");
}

std::ostream& operator<<(std::ostream& out, const BlackpointCompensation& value) {
  static constexpr std::array<std::string_view, 3> kNames{
      "BLACKPOINTCOMPENSATION_OFF", "BLACKPOINTCOMPENSATION_ON", "BLACKPOINTCOMPENSATION_AUTO"};
  return WriteName(out, value, kNames, "unknown BlackpointCompensation");
}

std::ostream& operator<<(std::ostream& out, const ImageMoireReduction& value) {
  static constexpr std::array<std::string_view, 3> kNames{
      "IMAGEMOIREREDUCTION_OFF", "IMAGEMOIREREDUCTION_LOW", "IMAGEMOIREREDUCTION_HIGH"};
  return WriteName(out, value, kNames, "unknown ImageMoireReduction");
}

}  // namespace tarn::iface::plenum
