// SPDX-License-Identifier: Apache-2.0
// The six coefficients of a two-dimensional affine transformation. A default
// value is the all-zero matrix, not the identity: a sender that wants the
// identity sets A and D to 1.
#pragma once

#include "brix/Export.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT TransformationImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT Transformation : public detail::RecordBase<Transformation, TransformationImpl> {
 public:
  double getA() const;
  void setA(double value);
  double getB() const;
  void setB(double value);
  double getC() const;
  void setC(double value);
  double getD() const;
  void setD(double value);
  double getTx() const;
  void setTx(double value);
  double getTy() const;
  void setTy(double value);
};

// 48 bytes: a, b, c, d, tx, ty.
// Threads: holds no state; any thread, with a stream of its own.
class TransformationMarshaller : public detail::RecordMarshaller<Transformation> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::Transformation);
