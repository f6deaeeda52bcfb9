// SPDX-License-Identifier: Apache-2.0
// A CMYK colour value; components are stored as given, with no range.
#pragma once

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT CmykImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT Cmyk : public detail::RecordBase<Cmyk, CmykImpl> {
 public:
  double getC() const;
  void setC(double value);
  double getM() const;
  void setM(double value);
  double getY() const;
  void setY(double value);
  double getK() const;
  void setK(double value);
};

// 32 bytes: c, m, y, k.
// Threads: holds no state; any thread, with a stream of its own.
class CmykMarshaller : public detail::RecordMarshaller<Cmyk> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::Cmyk);
