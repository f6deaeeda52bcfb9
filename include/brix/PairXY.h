// SPDX-License-Identifier: Apache-2.0
// A pair of real numbers: a point, a size or a resolution.
#pragma once

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT PairXYImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT PairXY : public detail::RecordBase<PairXY, PairXYImpl> {
 public:
  double getX() const;
  void setX(double value);
  double getY() const;
  void setY(double value);
};

// 16 bytes: x, y.
// Threads: holds no state; any thread, with a stream of its own.
class PairXYMarshaller : public detail::RecordMarshaller<PairXY> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::PairXY);
