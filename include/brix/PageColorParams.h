// SPDX-License-Identifier: Apache-2.0
// The colour set-up of a page as a whole: an optional output intent path, the
// input-colour handling for RGB and for CMYK content, the spot colour map and
// spot table, the overprint settings and a blend-space flag.
#pragma once

#include <string>

#include "brix/Export.h"
#include "brix/InputColorParams.h"
#include "brix/OverprintParams.h"
#include "brix/SpotMapEntry.h"
#include "brix/SpotTableEntry.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PageColorParamsImpl;

class BRIX_EXPORT PageColorParams
    : public detail::RecordBase<PageColorParams, PageColorParamsImpl> {
 public:
  bool hasOutputIntentPath() const;
  std::string getOutputIntentPath() const;
  std::string getOrDefaultOutputIntentPath(const std::string& fallback) const;
  void setOutputIntentPath(const std::string& value);
  void clearOutputIntentPath();

  // Input-colour handling of RGB content (not an Rgb value).
  InputColorParams getRgb() const;
  void setRgb(const InputColorParams& value);
  // Input-colour handling of CMYK content (not a Cmyk value).
  InputColorParams getCmyk() const;
  void setCmyk(const InputColorParams& value);
  SpotMap getSpotMap() const;
  void setSpotMap(const SpotMap& value);
  SpotTable getSpotTable() const;
  void setSpotTable(const SpotTable& value);
  OverprintParams getOverprint() const;
  void setOverprint(const OverprintParams& value);
  bool getIgnoreBlendSpace() const;
  void setIgnoreBlendSpace(bool value);
};

// Presence byte and output intent path, rgb, cmyk, spot map, spot table,
// overprint (7 bytes), ignore blend space (bool).
// Threads: holds no state; any thread, with a stream of its own.
class PageColorParamsMarshaller : public detail::RecordMarshaller<PageColorParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PageColorParams);
