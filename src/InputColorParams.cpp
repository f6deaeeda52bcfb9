// SPDX-License-Identifier: Apache-2.0
// InputColorParams: fields and accessors.
#include "brix/InputColorParams.h"

#include "detail/RecordAlgorithms.h"

namespace tarn::iface::brix {

// Holds the state behind InputColorParams: the accessors below go through impl() to one member
// each, and kFields pairs the same four members with their string names. The class is defined in
// this source, so the accessors that reach into it are defined here as well.
class InputColorParamsImpl final : public detail::ImplBase {
 public:
  static constexpr const char* kName = "InputColorParams";
  std::string profilePath;
  // Starts from the raw value 0 by cast and not from a named enumerator, so a record whose setter
  // was never called reports whichever meaning plenum gives to 0.
  plenum::RenderingIntent intent = static_cast<plenum::RenderingIntent>(0);
  plenum::OverruleEmbeddedProfileIntent overrule =
      static_cast<plenum::OverruleEmbeddedProfileIntent>(0);
  ColorMap colorMap;
  // Has to follow the member declarations, since the initialiser of a static member can only name
  // members that are already declared.
  static constexpr auto kFields =
      std::make_tuple(detail::field("profile_path", &InputColorParamsImpl::profilePath),
                      detail::field("intent", &InputColorParamsImpl::intent),
                      detail::field("overrule", &InputColorParamsImpl::overrule),
                      detail::field("color_map", &InputColorParamsImpl::colorMap));
};

std::string InputColorParams::getProfilePath() const { return impl().profilePath; }
void InputColorParams::setProfilePath(const std::string& value) { impl().profilePath = value; }
plenum::RenderingIntent InputColorParams::getIntent() const { return impl().intent; }
void InputColorParams::setIntent(plenum::RenderingIntent value) { impl().intent = value; }
plenum::OverruleEmbeddedProfileIntent InputColorParams::getOverrule() const {
  return impl().overrule;
}
void InputColorParams::setOverrule(plenum::OverruleEmbeddedProfileIntent value) {
  impl().overrule = value;
}
ColorMap InputColorParams::getColorMap() const { return impl().colorMap; }
void InputColorParams::setColorMap(const ColorMap& value) { impl().colorMap = value; }

}  // namespace tarn::iface::brix

BRIX_DEFINE_RECORD(tarn::iface::brix::InputColorParams);
