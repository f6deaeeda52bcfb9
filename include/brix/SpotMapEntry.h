// SPDX-License-Identifier: Apache-2.0
// A pair of names: a spot colour and the name it maps to.
#pragma once

#include <string>
#include <vector>

#include "brix/Export.h"
#include "brix/detail/List.h"
#include "brix/detail/Record.h"

namespace tarn::iface::brix {

class BRIX_EXPORT SpotMapEntryImpl;

// Threads: a value; several threads may read one object at once, one alone may change it.
class BRIX_EXPORT SpotMapEntry : public detail::RecordBase<SpotMapEntry, SpotMapEntryImpl> {
 public:
  std::string getSpot() const;
  void setSpot(const std::string& value);
  std::string getName() const;
  void setName(const std::string& value);
};

// Spot (string), name (string).
// Threads: holds no state; any thread, with a stream of its own.
class SpotMapEntryMarshaller : public detail::RecordMarshaller<SpotMapEntry> {};

// Threads: as std::vector; several threads may read one list at once, one alone may change it.
using SpotMap = std::vector<SpotMapEntry>;
// Threads: holds no state; any thread, with a stream of its own.
class SpotMapMarshaller : public detail::ListMarshaller<SpotMap> {};

}  // namespace tarn::iface::brix

BRIX_EXTERN_RECORD(tarn::iface::brix::SpotMapEntry);
extern template class tarn::iface::brix::detail::ListMarshaller<tarn::iface::brix::SpotMap>;
