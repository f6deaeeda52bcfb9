// SPDX-License-Identifier: Apache-2.0
// PageRenderParams: fields and accessors.
#include "brix/PageRenderParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Backs PageRenderParams with a nested TrapRegion, an enum and an integer. strokeAdjust starts at
// its OFF value and minLinewidth at 0, while trapregionParams starts as whatever the default
// constructor of TrapRegion builds.
class PageRenderParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "PageRenderParams";
  TrapRegion trapregionParams;
  StrokeAdjust strokeAdjust = STROKEADJUST_OFF;
  std::int32_t minLinewidth = 0;
  // The strings are the snake_case forms of the member names. The member is spelt trapregionParams
  // with a small r, so its string is trapregion_params, not trap_region_params.
  static constexpr auto kFields =
      std::make_tuple(detail::field("trapregion_params", &PageRenderParamsImpl::trapregionParams),
                      detail::field("stroke_adjust", &PageRenderParamsImpl::strokeAdjust),
                      detail::field("min_linewidth", &PageRenderParamsImpl::minLinewidth));
};

TrapRegion PageRenderParams::getTrapregionParams() const { return impl().trapregionParams; }
void PageRenderParams::setTrapregionParams(const TrapRegion& value) {
  impl().trapregionParams = value;
}
StrokeAdjust PageRenderParams::getStrokeAdjust() const { return impl().strokeAdjust; }
void PageRenderParams::setStrokeAdjust(StrokeAdjust value) { impl().strokeAdjust = value; }
std::int32_t PageRenderParams::getMinLinewidth() const { return impl().minLinewidth; }
// No range is checked: negative numbers are stored like any other.
void PageRenderParams::setMinLinewidth(std::int32_t value) { impl().minLinewidth = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::PageRenderParams);
