// SPDX-License-Identifier: Apache-2.0
// How input colours of one colour space are handled: a profile path (only
// text, never opened here), a rendering intent, whether an embedded profile's
// intent is overruled, and a colour map.
#pragma once

#include <string>

#include "brix/ColorMapEntry.h"
#include "brix/Export.h"
#include "brix/detail/Record.h"
#include "plenum/plenum.h"

namespace tarn::iface::brix {

class BRIX_EXPORT InputColorParamsImpl;

class BRIX_EXPORT InputColorParams
    : public detail::RecordBase<InputColorParams, InputColorParamsImpl> {
 public:
  std::string getProfilePath() const;
  void setProfilePath(const std::string& value);
  plenum::RenderingIntent getIntent() const;
  void setIntent(plenum::RenderingIntent value);
  plenum::OverruleEmbeddedProfileIntent getOverrule() const;
  void setOverrule(plenum::OverruleEmbeddedProfileIntent value);
  ColorMap getColorMap() const;
  void setColorMap(const ColorMap& value);
};

// Profile path (string), intent, overrule (the plenum codecs), colour map.
// Threads: holds no state; any thread, with a stream of its own.
class InputColorParamsMarshaller : public detail::RecordMarshaller<InputColorParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::InputColorParams);
