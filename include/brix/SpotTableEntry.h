// SPDX-License-Identifier: Apache-2.0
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

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT SpotTableEntry : public detail::RecordBase<SpotTableEntry, SpotTableEntryImpl> {
 public:
  std::string getSpot() const;
  void setSpot(const std::string& value);
  TintCurve getTint() const;
  void setTint(const TintCurve& value);
};

// Spot (string), tint (int32 count, then each value as int32).
// Threads: holds no state; any thread, with a stream of its own.
class SpotTableEntryMarshaller : public detail::RecordMarshaller<SpotTableEntry> {};

// Threads: as std::vector; several threads may read one list at once, one alone may change it.
using SpotTable = std::vector<SpotTableEntry>;
// Threads: holds no state; any thread, with a stream of its own.
class SpotTableMarshaller : public detail::ListMarshaller<SpotTable> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::SpotTableEntry);
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::SpotTable>;
