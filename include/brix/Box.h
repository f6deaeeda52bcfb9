// A rectangle given by two corners, stored exactly as set.
#pragma once

#include "brix/Export.h"
#include "brix/PairXY.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT BoxImpl;

class BRIX_EXPORT Box : public detail::RecordBase<Box, BoxImpl> {
 public:
  PairXY getMin() const;
  void setMin(const PairXY& value);
  PairXY getMax() const;
  void setMax(const PairXY& value);
};

// 32 bytes: min, max.
class BoxMarshaller : public detail::RecordMarshaller<Box> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::Box);
