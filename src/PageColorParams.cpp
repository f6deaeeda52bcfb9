// SPDX-License-Identifier: Apache-2.0
// PageColorParams: fields and accessors.
#include "brix/PageColorParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Groups the colour settings of a page: two InputColorParams records, the spot map and table, a
// nested OverprintParams and one flag. Only outputIntentPath is optional, so it alone has has,
// getOrDefault and clear methods; the other members always hold a value and have just a getter and
// a setter.
class PageColorParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PageColorParams";
  // Without a value no path is set, which is not the same as holding a string of length 0:
  // hasOutputIntentPath() is false for the first and true for the second.
  std::optional<std::string> outputIntentPath;
  // rgb and cmyk share one type, so mixing them up in the accessors or in kFields would still
  // compile.
  InputColorParams rgb;
  InputColorParams cmyk;
  SpotMap spotMap;
  SpotTable spotTable;
  OverprintParams overprint;
  bool ignoreBlendSpace = false;
  static constexpr auto kFields =
      std::make_tuple(detail::field("output_intent_path", &PageColorParamsImpl::outputIntentPath),
                      detail::field("rgb", &PageColorParamsImpl::rgb),
                      detail::field("cmyk", &PageColorParamsImpl::cmyk),
                      detail::field("spot_map", &PageColorParamsImpl::spotMap),
                      detail::field("spot_table", &PageColorParamsImpl::spotTable),
                      detail::field("overprint", &PageColorParamsImpl::overprint),
                      detail::field("ignore_blend_space", &PageColorParamsImpl::ignoreBlendSpace));
};

namespace {
// Identifies getOutputIntentPath() to detail::GetOptional, which receives it along with the
// optional. The qualified name is a literal, so it does not follow a rename of the method.
constexpr detail::Site kGetOutputIntentPath{
    "src\\PageColorParams", 39, "tarn::iface::brix::PageColorParams::getOutputIntentPath"};
}  // namespace

bool PageColorParams::hasOutputIntentPath() const { return impl().outputIntentPath.has_value(); }
std::string PageColorParams::getOutputIntentPath() const {
  return detail::GetOptional(impl().outputIntentPath, kGetOutputIntentPath);
}
// Passes the caller's fallback where getOutputIntentPath() passes a Site; the fallback is not
// stored in the record.
std::string PageColorParams::getOrDefaultOutputIntentPath(const std::string& fallback) const {
  return detail::GetOptionalOr(impl().outputIntentPath, fallback);
}
void PageColorParams::setOutputIntentPath(const std::string& value) {
  detail::SetOptional(impl().outputIntentPath, value);
}
// Afterwards hasOutputIntentPath() is false; clearing a path that is not set changes nothing.
void PageColorParams::clearOutputIntentPath() { impl().outputIntentPath.reset(); }

InputColorParams PageColorParams::getRgb() const { return impl().rgb; }
void PageColorParams::setRgb(const InputColorParams& value) { impl().rgb = value; }
InputColorParams PageColorParams::getCmyk() const { return impl().cmyk; }
void PageColorParams::setCmyk(const InputColorParams& value) { impl().cmyk = value; }
SpotMap PageColorParams::getSpotMap() const { return impl().spotMap; }
void PageColorParams::setSpotMap(const SpotMap& value) { impl().spotMap = value; }
SpotTable PageColorParams::getSpotTable() const { return impl().spotTable; }
void PageColorParams::setSpotTable(const SpotTable& value) { impl().spotTable = value; }
OverprintParams PageColorParams::getOverprint() const { return impl().overprint; }
void PageColorParams::setOverprint(const OverprintParams& value) { impl().overprint = value; }
bool PageColorParams::getIgnoreBlendSpace() const { return impl().ignoreBlendSpace; }
void PageColorParams::setIgnoreBlendSpace(bool value) { impl().ignoreBlendSpace = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PageColorParams);
