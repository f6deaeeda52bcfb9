// SPDX-License-Identifier: Apache-2.0
// One step of a vector path: move, draw or close, with coordinates that are
// each optional whatever the step.
#pragma once

#include <vector>

#include "brix/Enumerations.h"
#include "brix/Export.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PlotCommandImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT PlotCommand : public detail::RecordBase<PlotCommand, PlotCommandImpl> {
 public:
  PlotType getType() const;
  void setType(PlotType value);

  bool hasX() const;
  double getX() const;
  double getOrDefaultX(double fallback) const;
  void setX(double value);
  void clearX();

  bool hasY() const;
  double getY() const;
  double getOrDefaultY(double fallback) const;
  void setY(double value);
  void clearY();
};

// Type (int32); presence byte and x (double); presence byte and y (double).
// Threads: holds no state; any thread, with a stream of its own.
class PlotCommandMarshaller : public detail::RecordMarshaller<PlotCommand> {};

// Threads: as std::vector; several threads may read one list at once, one alone may change it.
using PlotCommandList = std::vector<PlotCommand>;
// Threads: holds no state; any thread, with a stream of its own.
class PlotCommandListMarshaller : public detail::ListMarshaller<PlotCommandList> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PlotCommand);
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::PlotCommandList>;
