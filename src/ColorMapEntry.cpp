// SPDX-License-Identifier: Apache-2.0
// ColorMapEntry: fields and accessors.
#include "brix/ColorMapEntry.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

class ColorMapEntryImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "ColorMapEntry";
  std::optional<Rgb> rgbColor;
  std::optional<Cmyk> cmykColor;
  double tolerance = 0.0;
  std::string name;
  static constexpr auto kFields =
      std::make_tuple(detail::field("rgb_color", &ColorMapEntryImpl::rgbColor),
                      detail::field("cmyk_color", &ColorMapEntryImpl::cmykColor),
                      detail::field("tolerance", &ColorMapEntryImpl::tolerance),
                      detail::field("name", &ColorMapEntryImpl::name));
};

namespace {
// Goes to GetOptional from getRgbColor alone. The text spells out that getter's qualified name, so
// a rename has to be repeated here.
constexpr detail::Site kGetRgbColor{"src\\ColorMapEntry", 39,
                                    "tarn::iface::brix::ColorMapEntry::getRgbColor"};
constexpr detail::Site kGetCmykColor{"src\\ColorMapEntry", 65,
                                     "tarn::iface::brix::ColorMapEntry::getCmykColor"};
}  // namespace

bool ColorMapEntry::hasRgbColor() const { return impl().rgbColor.has_value(); }
Rgb ColorMapEntry::getRgbColor() const {
  return detail::GetOptional(impl().rgbColor, kGetRgbColor);
}
// Hands over the caller's fallback in place of a Site, so an absent colour is an expected case
// here.
Rgb ColorMapEntry::getOrDefaultRgbColor(const Rgb& fallback) const {
  return detail::GetOptionalOr(impl().rgbColor, fallback);
}
void ColorMapEntry::setRgbColor(const Rgb& value) { detail::SetOptional(impl().rgbColor, value); }
// Empties the optional, after which hasRgbColor returns false.
void ColorMapEntry::clearRgbColor() { impl().rgbColor.reset(); }

bool ColorMapEntry::hasCmykColor() const { return impl().cmykColor.has_value(); }
Cmyk ColorMapEntry::getCmykColor() const {
  return detail::GetOptional(impl().cmykColor, kGetCmykColor);
}
Cmyk ColorMapEntry::getOrDefaultCmykColor(const Cmyk& fallback) const {
  return detail::GetOptionalOr(impl().cmykColor, fallback);
}
void ColorMapEntry::setCmykColor(const Cmyk& value) {
  detail::SetOptional(impl().cmykColor, value);
}
void ColorMapEntry::clearCmykColor() { impl().cmykColor.reset(); }

double ColorMapEntry::getTolerance() const { return impl().tolerance; }
void ColorMapEntry::setTolerance(double value) { impl().tolerance = value; }
std::string ColorMapEntry::getName() const { return impl().name; }
void ColorMapEntry::setName(const std::string& value) { impl().name = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::ColorMapEntry);
// ColorMap has no Impl class here; the list macro takes the place of the record macro for it.
BRIX_DEFINE_LIST(tarn::iface::brix::ColorMap);
