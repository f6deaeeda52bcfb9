// SPDX-License-Identifier: Apache-2.0
// A rectangle given by two corners, stored exactly as set.
#pragma once

#include "brix/Export.h"
#include "brix/PairXY.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT BoxImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT Box : public detail::RecordBase<Box, BoxImpl> {
 public:
  PairXY getMin() const;
  void setMin(const PairXY& value);
  PairXY getMax() const;
  void setMax(const PairXY& value);
};

// 32 bytes: min, max.
// Threads: holds no state; any thread, with a stream of its own.
class BoxMarshaller : public detail::RecordMarshaller<Box> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::Box);
