// SPDX-License-Identifier: Apache-2.0
// PathParams: fields and accessors.
#include "brix/PathParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Backs PathParams with a clip box and a command list that are always present, and three optionals
// that start empty. Each optional has its own has, get, getOrDefault, set and clear methods, and
// none of these touches another optional, so a record can hold a stroke width without a stroke
// colour.
class PathParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PathParams";
  Box clipBox;
  PlotCommandList path;
  // Optional so that 0.0 can be told from not set: with 0.0 held, hasStrokeWidth() is true, since
  // it tests for presence and not for a nonzero value.
  std::optional<double> strokeWidth;
  std::optional<Cmyk> strokeColor;
  std::optional<Cmyk> fillColor;
  // The last three entries point to the optional itself and not to the value inside, so presence
  // can be read through them as well.
  static constexpr auto kFields =
      std::make_tuple(detail::field("clip_box", &PathParamsImpl::clipBox),
                      detail::field("path", &PathParamsImpl::path),
                      detail::field("stroke_width", &PathParamsImpl::strokeWidth),
                      detail::field("stroke_color", &PathParamsImpl::strokeColor),
                      detail::field("fill_color", &PathParamsImpl::fillColor));
};

namespace {
// Each Site belongs to the one getter it names, which passes it to detail::GetOptional. A getter
// for a new optional needs a Site of its own, or it would be reported under another method's name.
constexpr detail::Site kGetStrokeWidth{"src\\PathParams", 59,
                                       "tarn::iface::brix::PathParams::getStrokeWidth"};
constexpr detail::Site kGetStrokeColor{"src\\PathParams", 85,
                                       "tarn::iface::brix::PathParams::getStrokeColor"};
constexpr detail::Site kGetFillColor{"src\\PathParams", 111,
                                     "tarn::iface::brix::PathParams::getFillColor"};
}  // namespace

Box PathParams::getClipBox() const { return impl().clipBox; }
void PathParams::setClipBox(const Box& value) { impl().clipBox = value; }
PlotCommandList PathParams::getPath() const { return impl().path; }
void PathParams::setPath(const PlotCommandList& value) { impl().path = value; }

bool PathParams::hasStrokeWidth() const { return impl().strokeWidth.has_value(); }
double PathParams::getStrokeWidth() const {
  return detail::GetOptional(impl().strokeWidth, kGetStrokeWidth);
}
// The caller's fallback takes the place of the Site that getStrokeWidth() passes, and it is not
// kept in the record.
double PathParams::getOrDefaultStrokeWidth(double fallback) const {
  return detail::GetOptionalOr(impl().strokeWidth, fallback);
}
void PathParams::setStrokeWidth(double value) { detail::SetOptional(impl().strokeWidth, value); }
void PathParams::clearStrokeWidth() { impl().strokeWidth.reset(); }

bool PathParams::hasStrokeColor() const { return impl().strokeColor.has_value(); }
Cmyk PathParams::getStrokeColor() const {
  return detail::GetOptional(impl().strokeColor, kGetStrokeColor);
}
Cmyk PathParams::getOrDefaultStrokeColor(const Cmyk& fallback) const {
  return detail::GetOptionalOr(impl().strokeColor, fallback);
}
void PathParams::setStrokeColor(const Cmyk& value) {
  detail::SetOptional(impl().strokeColor, value);
}
void PathParams::clearStrokeColor() { impl().strokeColor.reset(); }

bool PathParams::hasFillColor() const { return impl().fillColor.has_value(); }
Cmyk PathParams::getFillColor() const {
  return detail::GetOptional(impl().fillColor, kGetFillColor);
}
Cmyk PathParams::getOrDefaultFillColor(const Cmyk& fallback) const {
  return detail::GetOptionalOr(impl().fillColor, fallback);
}
void PathParams::setFillColor(const Cmyk& value) { detail::SetOptional(impl().fillColor, value); }
// reset() on an empty optional does nothing, so callers need not ask hasFillColor() first.
void PathParams::clearFillColor() { impl().fillColor.reset(); }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PathParams);
