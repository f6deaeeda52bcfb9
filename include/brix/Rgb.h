// SPDX-License-Identifier: Apache-2.0
// An RGB colour value; components are stored as given, with no range.
#pragma once

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT RgbImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT Rgb : public detail::RecordBase<Rgb, RgbImpl> {
 public:
  double getR() const;
  void setR(double value);
  double getG() const;
  void setG(double value);
  double getB() const;
  void setB(double value);
};

// 24 bytes: r, g, b.
// Threads: holds no state; any thread, with a stream of its own.
class RgbMarshaller : public detail::RecordMarshaller<Rgb> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::Rgb);
