// SPDX-License-Identifier: Apache-2.0
// RenderParams: fields and accessors.
#include "brix/RenderParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Collects the render settings: three PairXY records, five switches, one plenum enum, a nested
// FattenParams and two integers. The switches start false and the integers at 0. Each setter
// changes its own member only, so no combination of settings is adjusted or refused here.
class RenderParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "RenderParams";
  // size, resolution and shadeResolution share the type PairXY, whose two doubles start at 0.0. An
  // unset resolution therefore reads as 0.0 by 0.0, and there is no has method to tell it from one
  // that was set to that.
  PairXY size;
  PairXY resolution;
  bool lowResFlatten = false;
  PairXY shadeResolution;
  bool imageSmoothing = false;
  // The empty braces value-initialise the enum, which gives it the value 0 without naming an
  // enumerator.
  plenum::ImageMoireReduction imageMoireReduction = plenum::ImageMoireReduction{};
  bool convertTextToOutlines = false;
  bool rasterizeRegionsHavingMultipleText = false;
  bool globalRasterization = false;
  FattenParams fattenParams;
  // An integer although the name reads like a switch, as with renderThickLinesAsGraphics below.
  // The getters return the stored number itself, so values other than 0 and 1 are kept.
  std::int32_t renderLargeTextAsGraphics = 0;
  std::int32_t renderThickLinesAsGraphics = 0;
  // Twelve entries for twelve members, in declaration order. A new setting needs its entry added
  // by hand, as the compiler does not compare the tuple with the members.
  static constexpr auto kFields = std::make_tuple(
      detail::field("size", &RenderParamsImpl::size),
      detail::field("resolution", &RenderParamsImpl::resolution),
      detail::field("low_res_flatten", &RenderParamsImpl::lowResFlatten),
      detail::field("shade_resolution", &RenderParamsImpl::shadeResolution),
      detail::field("image_smoothing", &RenderParamsImpl::imageSmoothing),
      detail::field("image_moire_reduction", &RenderParamsImpl::imageMoireReduction),
      detail::field("convert_text_to_outlines", &RenderParamsImpl::convertTextToOutlines),
      detail::field("rasterize_regions_having_multiple_text",
                    &RenderParamsImpl::rasterizeRegionsHavingMultipleText),
      detail::field("global_rasterization", &RenderParamsImpl::globalRasterization),
      detail::field("fatten_params", &RenderParamsImpl::fattenParams),
      detail::field("render_large_text_as_graphics", &RenderParamsImpl::renderLargeTextAsGraphics),
      detail::field("render_thick_lines_as_graphics",
                    &RenderParamsImpl::renderThickLinesAsGraphics));
};

PairXY RenderParams::getSize() const { return impl().size; }
void RenderParams::setSize(const PairXY& value) { impl().size = value; }
PairXY RenderParams::getResolution() const { return impl().resolution; }
// Replaces both numbers together: for 600 by 1200, fill a PairXY with setX(600) and setY(1200) and
// pass it in.
void RenderParams::setResolution(const PairXY& value) { impl().resolution = value; }
bool RenderParams::getLowResFlatten() const { return impl().lowResFlatten; }
void RenderParams::setLowResFlatten(bool value) { impl().lowResFlatten = value; }
PairXY RenderParams::getShadeResolution() const { return impl().shadeResolution; }
void RenderParams::setShadeResolution(const PairXY& value) { impl().shadeResolution = value; }
bool RenderParams::getImageSmoothing() const { return impl().imageSmoothing; }
void RenderParams::setImageSmoothing(bool value) { impl().imageSmoothing = value; }
plenum::ImageMoireReduction RenderParams::getImageMoireReduction() const {
  return impl().imageMoireReduction;
}
void RenderParams::setImageMoireReduction(plenum::ImageMoireReduction value) {
  impl().imageMoireReduction = value;
}
bool RenderParams::getConvertTextToOutlines() const { return impl().convertTextToOutlines; }
void RenderParams::setConvertTextToOutlines(bool value) { impl().convertTextToOutlines = value; }
bool RenderParams::getRasterizeRegionsHavingMultipleText() const {
  return impl().rasterizeRegionsHavingMultipleText;
}
// Independent of setGlobalRasterization(): setting either one leaves the other as it was.
void RenderParams::setRasterizeRegionsHavingMultipleText(bool value) {
  impl().rasterizeRegionsHavingMultipleText = value;
}
bool RenderParams::getGlobalRasterization() const { return impl().globalRasterization; }
void RenderParams::setGlobalRasterization(bool value) { impl().globalRasterization = value; }
FattenParams RenderParams::getFattenParams() const { return impl().fattenParams; }
void RenderParams::setFattenParams(const FattenParams& value) { impl().fattenParams = value; }
std::int32_t RenderParams::getRenderLargeTextAsGraphics() const {
  return impl().renderLargeTextAsGraphics;
}
void RenderParams::setRenderLargeTextAsGraphics(std::int32_t value) {
  impl().renderLargeTextAsGraphics = value;
}
std::int32_t RenderParams::getRenderThickLinesAsGraphics() const {
  return impl().renderThickLinesAsGraphics;
}
void RenderParams::setRenderThickLinesAsGraphics(std::int32_t value) {
  impl().renderThickLinesAsGraphics = value;
}

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::RenderParams);
