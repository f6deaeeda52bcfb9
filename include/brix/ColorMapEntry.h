// SPDX-License-Identifier: Apache-2.0
// A named colour entry: an RGB value, a CMYK value, both or neither, and a
// tolerance.
#pragma once

#include <string>
#include <vector>

#include "brix/Cmyk.h"
#include "brix/Export.h"
#include "brix/Rgb.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT ColorMapEntryImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT ColorMapEntry : public detail::RecordBase<ColorMapEntry, ColorMapEntryImpl> {
 public:
  bool hasRgbColor() const;
  Rgb getRgbColor() const;
  Rgb getOrDefaultRgbColor(const Rgb& fallback) const;
  void setRgbColor(const Rgb& value);
  void clearRgbColor();

  bool hasCmykColor() const;
  Cmyk getCmykColor() const;
  Cmyk getOrDefaultCmykColor(const Cmyk& fallback) const;
  void setCmykColor(const Cmyk& value);
  void clearCmykColor();

  double getTolerance() const;
  void setTolerance(double value);
  std::string getName() const;
  void setName(const std::string& value);
};

// Presence byte and Rgb, presence byte and Cmyk, tolerance, name.
// Threads: holds no state; any thread, with a stream of its own.
class ColorMapEntryMarshaller : public detail::RecordMarshaller<ColorMapEntry> {};

// Threads: as std::vector; several threads may read one list at once, one alone may change it.
using ColorMap = std::vector<ColorMapEntry>;
// Threads: holds no state; any thread, with a stream of its own.
class ColorMapMarshaller : public detail::ListMarshaller<ColorMap> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::ColorMapEntry);
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::ColorMap>;
