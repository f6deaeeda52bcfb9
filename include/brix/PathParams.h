// SPDX-License-Identifier: Apache-2.0
// A vector path to place: its clip, its steps, and optionally a stroke width,
// a stroke colour and a fill colour.
#pragma once

#include "brix/Box.h"
#include "brix/Cmyk.h"
#include "brix/Export.h"
#include "brix/PlotCommand.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PathParamsImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT PathParams : public detail::RecordBase<PathParams, PathParamsImpl> {
 public:
  Box getClipBox() const;
  void setClipBox(const Box& value);
  PlotCommandList getPath() const;
  void setPath(const PlotCommandList& value);

  bool hasStrokeWidth() const;
  double getStrokeWidth() const;
  double getOrDefaultStrokeWidth(double fallback) const;
  void setStrokeWidth(double value);
  void clearStrokeWidth();

  bool hasStrokeColor() const;
  Cmyk getStrokeColor() const;
  Cmyk getOrDefaultStrokeColor(const Cmyk& fallback) const;
  void setStrokeColor(const Cmyk& value);
  void clearStrokeColor();

  bool hasFillColor() const;
  Cmyk getFillColor() const;
  Cmyk getOrDefaultFillColor(const Cmyk& fallback) const;
  void setFillColor(const Cmyk& value);
  void clearFillColor();
};

// Clip box (32 bytes), path (int32 count, then each step); presence byte and
// stroke width (double), stroke colour (32 bytes), fill colour (32 bytes).
// Threads: holds no state; any thread, with a stream of its own.
class PathParamsMarshaller : public detail::RecordMarshaller<PathParams> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PathParams);
