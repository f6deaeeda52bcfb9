// SPDX-License-Identifier: Apache-2.0
// FrameParams: fields and accessors.
#include "brix/FrameParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Bundles the colour, rendering and compression settings of a frame into one record. Each part is
// a whole record that is read and replaced as a unit through impl(); settings inside a part are
// reached through that part's own accessors.
class FrameParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "FrameParams";
  // The three parts have no absent state and start as their own types construct them.
  FrameColorParams colorParams;
  RenderParams renderParams;
  CompressParams compressParams;
  static constexpr auto kFields =
      std::make_tuple(detail::field("color_params", &FrameParamsImpl::colorParams),
                      detail::field("render_params", &FrameParamsImpl::renderParams),
                      detail::field("compress_params", &FrameParamsImpl::compressParams));
};

FrameColorParams FrameParams::getColorParams() const { return impl().colorParams; }
// To change one nested setting, get the part, alter it and pass it back here; that way the change
// is certain to reach this object.
void FrameParams::setColorParams(const FrameColorParams& value) { impl().colorParams = value; }
RenderParams FrameParams::getRenderParams() const { return impl().renderParams; }
void FrameParams::setRenderParams(const RenderParams& value) { impl().renderParams = value; }
CompressParams FrameParams::getCompressParams() const { return impl().compressParams; }
void FrameParams::setCompressParams(const CompressParams& value) { impl().compressParams = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::FrameParams);
