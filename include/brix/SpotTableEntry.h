// A spot colour name with its tint curve.
#pragma once

#include <string>
#include <vector>

#include "brix/Export.h"
#include "brix/Lists.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT SpotTableEntryImpl;

class BRIX_EXPORT SpotTableEntry : public detail::RecordBase<SpotTableEntry, SpotTableEntryImpl> {
 public:
  std::string getSpot() const;
  void setSpot(const std::string& value);
  TintCurve getTint() const;
  void setTint(const TintCurve& value);
};

// Spot (string), tint (int32 count, then each value as int32).
class SpotTableEntryMarshaller : public detail::RecordMarshaller<SpotTableEntry> {};

using SpotTable = std::vector<SpotTableEntry>;
class SpotTableMarshaller : public detail::ListMarshaller<SpotTable> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::SpotTableEntry);
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::SpotTable>;
